from setuptools import find_packages, setup

setup(
    name='wrenfold',
    version="0.1.0",
    description="Wrenfold CLI Application",
    packages=find_packages(),
    include_package_data=True,
    install_requires=["click>=8.0", "PyYAML>=6.0"],
    entry_points={
        "console_scripts": [
            "wren-cli=wrenfold.cli:main",
        ],
    },
)
