#!/usr/bin/env python3
"""Writes a corpus of technical Markdown files for the inkpress benchmark.

Usage: gen_corpus.py <folder> [files=60] [kib_per_file=60]
The files mix what real exported notes hold: headings, paragraphs with inline code, bold and
links, fenced code, tables, lists, formulas, Mermaid blocks and Notion property lines. The
content is fixed by a seed, so runs compare like with like.
"""
import os
import random
import sys

WORDS = ("cache build deploy parser token module thread socket buffer index query schema "
         "kernel driver latency worker queue stream commit branch merge release config "
         "handler request response timeout retry vector matrix tensor gradient").split()


def sentence(rng):
    out = []
    for _ in range(rng.randint(8, 20)):
        r = rng.random()
        w = rng.choice(WORDS)
        if r < 0.08:
            out.append(f"`{w}_{rng.randint(1, 99)}()`")
        elif r < 0.12:
            out.append(f"**{w}**")
        elif r < 0.14:
            out.append(f"[{w}](https://example.invalid/{w})")
        elif r < 0.16:
            out.append(f"${w[0]}_{{{rng.randint(1, 9)}}} < {rng.randint(2, 50)}$")
        else:
            out.append(w)
    return " ".join(out).capitalize() + "."


def code_block(rng):
    lang = rng.choice(["python", "bash", "cpp", "json", ""])
    lines = []
    for i in range(rng.randint(5, 25)):
        w = rng.choice(WORDS)
        lines.append(f"    if ({w} < {i} && {w}_ok) {{ return \"<{w}>\"; }}  # $cost")
    return f"```{lang}\n" + "\n".join(lines) + "\n```"


def table(rng):
    cols = rng.randint(3, 5)
    head = "| " + " | ".join(rng.choice(WORDS).title() for _ in range(cols)) + " |"
    sep = "|" + "---|" * cols
    rows = ["| " + " | ".join(f"`{rng.choice(WORDS)}`" if rng.random() < 0.3 else
                              str(rng.randint(0, 9999)) for _ in range(cols)) + " |"
            for _ in range(rng.randint(3, 12))]
    return "\n".join([head, sep] + rows)


def document(rng, n, size):
    parts = [f"# Design note {n}", "Created: 2024-01-05", "Status: Draft",
             "Tags: backend, notes", f"**Author:** Writer {n}", f"**Version:** `v1.{n}.0`", ""]
    total = 0
    section = 0
    while total < size:
        section += 1
        block = [f"## Section {section}: {rng.choice(WORDS)} and {rng.choice(WORDS)}", ""]
        for _ in range(rng.randint(2, 4)):
            block += [" ".join(sentence(rng) for _ in range(rng.randint(2, 5))), ""]
        r = rng.random()
        if r < 0.35:
            block += [code_block(rng), ""]
        elif r < 0.55:
            block += [table(rng), ""]
        elif r < 0.7:
            block += [f"{i + 1}. {sentence(rng)}" for i in range(rng.randint(3, 6))] + [""]
            block += [f"- {sentence(rng)}" for _ in range(rng.randint(2, 5))] + [""]
        elif r < 0.8:
            block += ["$$", r"\sum_{i=1}^{n} x_i^2 = \frac{n(n+1)(2n+1)}{6}", "$$", ""]
        elif r < 0.85:
            block += ["```mermaid", "graph TD", "  A[Start] --> B{Check}", "  B -->|ok| C[Done]",
                      "```", ""]
        else:
            block += [f"### Detail {section}", "", sentence(rng), ""]
        text = "\n".join(block) + "\n"
        total += len(text.encode())
        parts.append(text)
    return "\n".join(parts)


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) > 1 else 2)
    folder = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    kib = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20240105)
    for n in range(files):
        with open(os.path.join(folder, f"note_{n:02d}.md"), "w", encoding="utf-8") as f:
            f.write(document(rng, n, kib * 1024))


if __name__ == "__main__":
    main()
