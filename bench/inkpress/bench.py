#!/usr/bin/env python3
"""Times inkpress against the converters a user would pick instead, and prints the target ratios.

Usage: bench.py <bri-vane binary> [--baseline <older bri-vane>] [--corpus <folder of .md>]
                [--rounds N] [--work <folder>]

Corpus: the Node.js API documents (/usr/share/doc/nodejs/api, Debian package nodejs-doc) when
present, else the generated notes of gen_corpus.py. Needs the Debian packages cmark-gfm, pandoc
and python3-markdown (a missing tool is reported and left out) and /usr/bin/time.

Times are medians of interleaved rounds (every tool once per round, in turn), so that a busy
machine slows all of them alike. Peak memory is the "Maximum resident set size" of /usr/bin/time -v,
taken in a separate pass (the wrapper's own start-up would otherwise be timed too).

Targets:
  per file, one process each:  inkpress / cmark-gfm --unsafe -e table        <= 1.3
  16x file / sixteen 1x runs (inkpress)                                        <= 1.0
  16x file: inkpress / cmark-gfm                                               <= 1.2
  16x file peak: inkpress / cmark-gfm                                          <= 1.2
The peak was once held to the baseline's; that baseline read most of the Node.js documents as code,
which never reaches the parser, so its tree (and peak) was a fraction of a correct conversion's.
  folder in one process: Python-Markdown / inkpress                            >= 40
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_DOCS = "/usr/share/doc/nodejs/api"
PY_EXTENSIONS = ["fenced_code", "tables", "toc", "md_in_html", "sane_lists", "nl2br"]


def run(cmd, stdin=None, stdout=None, cwd=None):
    """Wall time of one child process; fails loudly when the child fails."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, input=stdin, stdout=stdout or subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, cwd=cwd)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    return elapsed


def peak_kib(cmd, stdin=None, stdout=None, cwd=None):
    """Maximum resident set size of the command, as /usr/bin/time -v reports it."""
    proc = subprocess.run(["/usr/bin/time", "-v"] + cmd, input=stdin,
                          stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    return int(m.group(1)) if m else 0


class Tool:
    """A way of converting: a command per input, where its output goes, and what it took."""

    def __init__(self, name, make, to_stdout=False, stdin=None, cwd=None):
        self.name, self.make, self.to_stdout, self.stdin, self.cwd = name, make, to_stdout, stdin, cwd
        self.rounds = []  # total seconds per round
        self.per_input = {}  # input -> list of seconds
        self.peak = 0

    def once(self, inp, out_file, measure_peak=False):
        cmd = self.make(inp)
        stdin = self.stdin(inp) if self.stdin else None
        if self.to_stdout:
            with open(out_file, "wb") as f:
                return self._go(cmd, stdin, f, measure_peak)
        return self._go(cmd, stdin, None, measure_peak)

    def _go(self, cmd, stdin, stdout, measure_peak):
        return (peak_kib if measure_peak else run)(cmd, stdin, stdout, self.cwd)


def measure(tools, inputs, rounds, out_dir):
    for _ in range(rounds):
        for tool in tools:
            total = 0.0
            for inp in inputs:
                t = tool.once(inp, os.path.join(out_dir, tool.name + ".out"))
                tool.per_input.setdefault(inp, []).append(t)
                total += t
            tool.rounds.append(total)
    for tool in tools:
        tool.peak = max(tool.once(inp, os.path.join(out_dir, tool.name + ".out"), True)
                        for inp in inputs)


def median(tool):
    return statistics.median(tool.rounds)


def line(label, value, target):
    print(f"  {label:52s} {value:8.2f}   (target {target})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--baseline")
    ap.add_argument("--corpus")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    work = args.work or tempfile.mkdtemp(prefix="inkpress-bench-")
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)

    corpus = args.corpus
    if not corpus:
        if os.path.isdir(NODE_DOCS):
            corpus = NODE_DOCS
        else:
            corpus = os.path.join(work, "corpus")
            subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), corpus], check=True)
    # A private copy: inkpress scans a folder, and the names of its pages follow the inputs'.
    folder = os.path.join(work, "folder")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name in sorted(os.listdir(corpus)):
        if name.endswith(".md"):
            shutil.copy(os.path.join(corpus, name), folder)
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
    one = os.path.join(work, "one.md")
    x16 = os.path.join(work, "x16.md")
    text = "".join(open(f, encoding="utf-8").read() + "\n\n" for f in files)
    with open(one, "w", encoding="utf-8") as f:
        f.write(text)
    with open(x16, "w", encoding="utf-8") as f:
        f.write(text * 16)
    print(f"corpus: {corpus}: {len(files)} files, {len(text.encode()) / 1e6:.2f} MB; "
          f"16x file {os.path.getsize(x16) / 1e6:.1f} MB; {args.rounds} rounds; "
          f"{os.cpu_count()} cores")

    cmark = Tool("cmark-gfm", lambda f: ["cmark-gfm", "--unsafe", "-e", "table", f], to_stdout=True)
    have = {t: shutil.which(t) is not None for t in ("cmark-gfm", "pandoc")}
    have_pymd = subprocess.run(["/usr/bin/python3", "-c", "import markdown"],
                               capture_output=True).returncode == 0
    for name, ok in list(have.items()) + [("python3-markdown", have_pymd)]:
        if not ok:
            print(f"  ({name} missing: left out)")

    # --- one process per file
    print("\nPer file, one process each:")
    tools = [Tool("inkpress", lambda f: [binary, "inkpress", "-o", out, "-f", f])]
    tools += [cmark] if have["cmark-gfm"] else []
    if have["pandoc"]:
        tools.append(Tool("pandoc", lambda f: ["pandoc", "-f", "gfm", "-t", "html", f],
                          to_stdout=True))
    measure(tools, files, args.rounds, out)
    for t in tools:
        print(f"  {t.name:16s} {median(t):8.3f} s   peak {t.peak / 1024:7.1f} MB")
    ink = tools[0]
    if have["cmark-gfm"]:
        ratios = sorted(statistics.median(ink.per_input[f]) / statistics.median(cmark.per_input[f])
                        for f in files)
        line("inkpress / cmark-gfm", median(ink) / median(cmark), "<= 1.3")
        print(f"  {'':52s} per file {ratios[0]:.2f}-{ratios[-1]:.2f}, "
              f"median {statistics.median(ratios):.2f}")
    if have["pandoc"]:
        line("pandoc / inkpress", median(tools[-1]) / median(ink), "for information")

    # --- one large file
    print("\nOne file of the whole corpus (1x) and of sixteen copies (16x):")
    big = [Tool("inkpress 1x", lambda f: [binary, "inkpress", "-o", out, "-f", one]),
           Tool("inkpress 16x", lambda f: [binary, "inkpress", "-o", out, "-f", x16])]
    if have["cmark-gfm"]:
        big += [Tool("cmark-gfm 1x", lambda f: ["cmark-gfm", "--unsafe", "-e", "table", one],
                     to_stdout=True),
                Tool("cmark-gfm 16x", lambda f: ["cmark-gfm", "--unsafe", "-e", "table", x16],
                     to_stdout=True)]
    if args.baseline:
        base = os.path.abspath(args.baseline)
        big.append(Tool("baseline 16x", lambda f: [base, "inkpress", "-o", out, "-f", x16]))
    measure(big, ["-"], max(3, args.rounds // 2 + 1), out)
    for t in big:
        print(f"  {t.name:16s} {median(t):8.3f} s   peak {t.peak / 1024:7.1f} MB")
    by = {t.name: t for t in big}
    line("inkpress 16x / sixteen 1x", median(by["inkpress 16x"]) / (16 * median(by["inkpress 1x"])),
         "<= 1.0")
    if have["cmark-gfm"]:
        line("cmark-gfm 16x / sixteen 1x",
             median(by["cmark-gfm 16x"]) / (16 * median(by["cmark-gfm 1x"])), "for information")
        line("inkpress 16x / cmark-gfm 16x", median(by["inkpress 16x"]) / median(by["cmark-gfm 16x"]),
             "<= 1.2")
        line("peak 16x: inkpress / cmark-gfm (MB ratio)",
             by["inkpress 16x"].peak / by["cmark-gfm 16x"].peak, "<= 1.2")
    if args.baseline:
        line("inkpress 16x / baseline 16x", median(by["inkpress 16x"]) / median(by["baseline 16x"]),
             "for information")
        line("peak 16x / baseline peak 16x (MB ratio)", by["inkpress 16x"].peak / by["baseline 16x"].peak,
             "for information")

    # --- a folder in one process
    print("\nA folder converted in one process:")
    answer = (" ".join(str(i + 1) for i in range(len(files))) + "\n").encode()
    folder_tools = [Tool("inkpress folder",
                         lambda f: [binary, "inkpress", "-o", os.path.join(out, "folder")],
                         stdin=lambda f: answer, cwd=folder)]
    if have_pymd:
        script = ("import markdown, os, sys\n"
                  f"md = markdown.Markdown(extensions={PY_EXTENSIONS!r})\n"
                  "for f in sys.argv[2:]:\n"
                  "    md.reset()\n"
                  "    html = md.convert(open(f, encoding='utf-8').read())\n"
                  "    name = os.path.join(sys.argv[1], os.path.basename(f)[:-3] + '.html')\n"
                  "    open(name, 'w', encoding='utf-8').write(html)\n")
        os.makedirs(os.path.join(out, "pymd"), exist_ok=True)
        folder_tools.append(Tool("Python-Markdown",
                                 lambda f: ["/usr/bin/python3", "-c", script,
                                            os.path.join(out, "pymd")] + files))
    measure(folder_tools, ["-"], max(3, args.rounds // 2 + 1), out)
    for t in folder_tools:
        print(f"  {t.name:16s} {median(t):8.3f} s   peak {t.peak / 1024:7.1f} MB")
    if have_pymd:
        line("Python-Markdown / inkpress folder", median(folder_tools[1]) / median(folder_tools[0]),
             ">= 40")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
