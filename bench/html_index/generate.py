#!/usr/bin/env python3
"""Generates a documentation folder for the html-index benchmark.

generate.py <folder> <documents>: that many documents in 1 or 2 versions each (about 1.5 files a
document, 500 to 4,000 bytes of text each), and config_bench.yaml listing every document by its
older version; one entry in twenty names a file that is gone.
"""
import os
import random
import sys

WORDS = ("index version guide manual release build deploy module config schema table field "
         "record value option command output input report chapter section page note").split()


def text(rng, size):
    out, n = [], 0
    while n < size:
        w = rng.choice(WORDS)
        out.append(w)
        n += len(w) + 1
    return " ".join(out) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if sys.argv[1:2] in (["-h"], ["--help"]) else 2)
    folder, docs = sys.argv[1], int(sys.argv[2])
    rng = random.Random(42)
    os.makedirs(folder, exist_ok=True)
    cfg = ['document_title: "Bench"', 'document_description: "Generated"',
           'download_link: "package.zip"', ""]
    for i in range(1, docs + 1):
        versions = rng.randint(1, 2)
        for v in range(1, versions + 1):
            name = f"doc{i:06d}_v1.{v}.md"
            with open(os.path.join(folder, name), "w") as f:
                f.write(text(rng, rng.randint(500, 4000)))
        listed = f"gone{i:06d}.md" if i % 20 == 0 else f"doc{i:06d}_v1.1.md"
        cfg += [f'document{i}_title: "Document {i}"', f'document{i}_file: "{listed}"',
                f'document{i}_description: "Description of document {i}"']
    with open(os.path.join(folder, "config_bench.yaml"), "w") as f:
        f.write("\n".join(cfg) + "\n")


if __name__ == "__main__":
    main()
