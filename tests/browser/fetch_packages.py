#!/usr/bin/env python3
"""Fetches npm packages into <cache>/node_modules/<name>, checked against pinned digests.

The page scripts the browser check serves come from the npm registry; what arrives runs in the
browser, so a tarball is unpacked only when its SHA-512 matches the digest pinned here. A package
already in the cache is taken when it was unpacked from a tarball of the digest pinned now (the
digest it was checked against is kept beside it); the cache is the build folder's, not a folder
other users can write to.
Usage: fetch_packages.py <cache folder>
Exit 0 when every package is in place, 77 when one cannot be fetched, 1 when one does not match.
"""
import base64
import hashlib
import io
import os
import shutil
import sys
import tarfile
import tempfile
import urllib.request

REGISTRY = os.environ.get("NPM_REGISTRY", "https://registry.npmjs.org").rstrip("/")

# name, version, the registry's sha512 integrity for the tarball
PACKAGES = [
    ("mermaid", "10.9.1",
     "Mx45Obds5W1UkW1nv/7dHRsbfMM1aOKA2+Pxs/IGHNonygDHwmng8xTHyS9z4KWVi0rbko8gjiBmuwwXQ7tiNA=="),
    ("mathjax", "3.2.2",
     "Bt+SSVU8eBG27zChVewOicYs7Xsdt40qm4+UpHyX7k0/O9NliPc+x77k1/FEsPsjKPZGJvtRZM1vO+geW0OhGw=="),
    ("wavedrom", "3.5.0",
     "UFStUpq8cbyd1KCYd9HnLpCEy1ZQtzDX72GHZTICQVZVL04JSz7+PG1DxcaSxMAEpdmW4gqGnOzs3zPrKFVO8Q=="),
]


# Written into a package's folder once its tarball matched: the digest it was checked against.
STAMP = ".pinned-sha512"


def checked_digest(folder):
    try:
        with open(os.path.join(folder, STAMP), encoding="ascii") as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


def unpack(data, folder):
    """Unpacks the tarball's `package/` tree into folder, refusing any member that would land
    outside it or that is not a plain file or folder."""
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        for member in tar.getmembers():
            parts = member.name.split("/", 1)
            if len(parts) < 2 or not parts[1]:
                continue
            rel = os.path.normpath(parts[1])
            if rel.startswith("..") or os.path.isabs(rel):
                raise ValueError(f"member leaves the package: {member.name}")
            target = os.path.join(folder, rel)
            if member.isdir():
                os.makedirs(target, exist_ok=True)
            elif member.isfile():
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with tar.extractfile(member) as src, open(target, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            # links, devices and the like are not needed by the bundles and are skipped


def main():
    if len(sys.argv) != 2:
        print("usage: fetch_packages.py <cache folder>", file=sys.stderr)
        return 2
    modules = os.path.join(sys.argv[1], "node_modules")
    for name, version, integrity in PACKAGES:
        folder = os.path.join(modules, name)
        if checked_digest(folder) == integrity:
            continue
        url = f"{REGISTRY}/{name}/-/{name}-{version}.tgz"
        try:
            with urllib.request.urlopen(url, timeout=60) as response:
                data = response.read()
        except OSError as e:
            print(f"fetch_packages: cannot fetch {url}: {e}", file=sys.stderr)
            return 77
        digest = base64.b64encode(hashlib.sha512(data).digest()).decode()
        if digest != integrity:
            print(f"fetch_packages: {name}@{version} does not match its pinned digest", file=sys.stderr)
            return 1
        # Unpacked beside its place and renamed in, so a check running at the same time sees
        # either no package or a whole one.
        os.makedirs(modules, exist_ok=True)
        partial = tempfile.mkdtemp(dir=modules, prefix=f".{name}.")
        try:
            unpack(data, partial)
            with open(os.path.join(partial, STAMP), "w", encoding="ascii") as f:
                f.write(integrity + "\n")
            if os.path.lexists(folder) and checked_digest(folder) != integrity:
                shutil.rmtree(folder, ignore_errors=True)
            try:
                os.rename(partial, folder)
            except OSError:
                if checked_digest(folder) != integrity:
                    raise
        finally:
            shutil.rmtree(partial, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
