#!/usr/bin/env python3
"""Times inkpress side by side with the C parser it is built on, and prints both and the ratio.

Usage: versus_cmark.py <bri-vane binary> [--corpus DIR] [--page NAME] [--rounds N]
                       [--only big,page,pages] [--instructions] [--work DIR]

The work, each as one process per input:
  big    the corpus's files concatenated sixteen times (about 52 MB for the Node.js documents)
  page   one page of it (--page, default errors.md)
  pages  every page, one process each (the sum of their times)
against `cmark-gfm --unsafe -e table` on the same input, its HTML written to a file as inkpress
writes its page. Targets: big <= 1.2, page and pages <= 1.3.

Corpus: the Node.js API documents (/usr/share/doc/nodejs/api, Debian package nodejs-doc; gzipped
ones are unpacked into the work folder), or any folder of .md files. Needs cmark-gfm and
/usr/bin/time; --instructions needs valgrind.

Times are the median and the best of interleaved rounds (each tool once per round, in turn), so
that a busy machine slows both alike; on a busy machine the best is the steadier figure. Peak
memory is /usr/bin/time's "Maximum resident set size", in a pass of its own.

--instructions counts the instructions each run executes (valgrind's callgrind, user space only:
the kernel's work on page faults is left out), which a busy machine does not disturb. Under
callgrind the 52 MB file takes minutes.
"""
import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

NODE_DOCS = "/usr/share/doc/nodejs/api"
WORK = ("big", "page", "pages")


def fail(msg):
    print(f"versus_cmark.py: {msg}", file=sys.stderr)
    sys.exit(2)


def corpus_files(corpus, work):
    """The corpus's Markdown files, sorted; gzipped ones unpacked into the work folder."""
    folder = os.path.join(work, "corpus")
    os.makedirs(folder, exist_ok=True)
    names = sorted(n for n in os.listdir(corpus) if n.endswith((".md", ".md.gz")))
    files = []
    for name in names:
        src = os.path.join(corpus, name)
        dst = os.path.join(folder, name[:-3] if name.endswith(".gz") else name)
        if not os.path.exists(dst):
            if name.endswith(".gz"):
                with gzip.open(src, "rb") as f, open(dst, "wb") as g:
                    shutil.copyfileobj(f, g)
            else:
                shutil.copyfile(src, dst)
        files.append(dst)
    return sorted(set(files))


class Tool:
    def __init__(self, name, command, to_stdout):
        self.name, self.command, self.to_stdout = name, command, to_stdout

    def _run(self, inp, out_dir, prefix=()):
        cmd = list(prefix) + self.command(inp, out_dir)
        out = open(os.path.join(out_dir, self.name + ".html"), "wb") if self.to_stdout else None
        try:
            proc = subprocess.run(cmd, stdout=out or subprocess.DEVNULL, stderr=subprocess.PIPE)
        finally:
            if out:
                out.close()
        if proc.returncode != 0:
            fail(f"failed ({proc.returncode}): {' '.join(cmd)}\n{proc.stderr.decode(errors='replace')}")
        return proc.stderr

    def seconds(self, inputs, out_dir):
        start = time.perf_counter()
        for inp in inputs:
            self._run(inp, out_dir)
        return time.perf_counter() - start

    def peak_kib(self, inputs, out_dir):
        peak = 0
        for inp in inputs:
            err = self._run(inp, out_dir, ["/usr/bin/time", "-v"])
            m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", err)
            peak = max(peak, int(m.group(1)) if m else 0)
        return peak

    def instructions(self, inputs, out_dir):
        total = 0
        for inp in inputs:
            err = self._run(inp, out_dir, ["valgrind", "--tool=callgrind",
                                           "--callgrind-out-file=/dev/null"])
            m = re.search(rb"Collected : (\d+)", err)
            if not m:
                fail("no instruction count in callgrind's report")
            total += int(m.group(1))
        return total


def compare(label, inputs, tools, args, out_dir):
    ink, cmark = tools
    times = {t.name: [] for t in tools}
    for _ in range(args.rounds):
        for t in tools:
            times[t.name].append(t.seconds(inputs, out_dir))
    print(f"\n{label} ({len(inputs)} process{'es' if len(inputs) > 1 else ''} each):")
    for t in tools:
        ts = times[t.name]
        print(f"  {t.name:10s} median {statistics.median(ts):8.3f} s   best {min(ts):8.3f} s")
    med = statistics.median(times[ink.name]) / statistics.median(times[cmark.name])
    best = min(times[ink.name]) / min(times[cmark.name])
    print(f"  ratio      median {med:8.2f}     best {best:8.2f}")
    if label.startswith("big"):
        peaks = [t.peak_kib(inputs, out_dir) for t in tools]
        print(f"  peak       {ink.name} {peaks[0] / 1024:.1f} MB   {cmark.name} {peaks[1] / 1024:.1f} MB"
              f"   ratio {peaks[0] / max(peaks[1], 1):.2f}")
    if args.instructions:
        counts = [t.instructions(inputs, out_dir) for t in tools]
        print(f"  instructions {ink.name} {counts[0]:,}   {cmark.name} {counts[1]:,}"
              f"   ratio {counts[0] / counts[1]:.2f}")


def main():
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="\n\n".join(__doc__.split("\n\n")[2:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary", help="the bri-vane binary")
    ap.add_argument("--corpus", help=f"folder of .md files (default {NODE_DOCS})")
    ap.add_argument("--page", default="errors.md", help="the small page (default errors.md)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of each (default 5)")
    ap.add_argument("--only", help="comma-separated: big, page, pages (default all)")
    ap.add_argument("--instructions", action="store_true",
                    help="also count instructions under callgrind")
    ap.add_argument("--work", help="folder for inputs and outputs (default a temporary one)")
    args = ap.parse_args()
    only = args.only.split(",") if args.only else list(WORK)
    for w in only:
        if w not in WORK:
            fail(f"--only: unknown work {w!r} (big, page, pages)")
    if args.rounds < 1:
        fail("--rounds must be at least 1")
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        fail(f"not an executable: {args.binary}")
    if not shutil.which("cmark-gfm"):
        fail("cmark-gfm is not installed (Debian package cmark-gfm)")
    if args.instructions and not shutil.which("valgrind"):
        fail("--instructions needs valgrind")
    corpus = args.corpus or NODE_DOCS
    if not os.path.isdir(corpus):
        fail(f"no corpus folder {corpus} (install nodejs-doc or give --corpus)")

    work = args.work or tempfile.mkdtemp(prefix="inkpress-vs-cmark-")
    os.makedirs(work, exist_ok=True)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)
    try:
        files = corpus_files(corpus, work)
        if not files:
            fail(f"no .md files in {corpus}")
        tools = (Tool("inkpress", lambda f, o: [binary, "inkpress", "-o", o, "-f", f], False),
                 Tool("cmark-gfm", lambda f, o: ["cmark-gfm", "--unsafe", "-e", "table", f], True))
        load = os.getloadavg()[0]
        print(f"corpus: {corpus}: {len(files)} files; {args.rounds} rounds; "
              f"{os.cpu_count()} cores, load {load:.2f}"
              + ("  (busy: wall-clock ratios are unsteady)" if load > 1 else ""))
        if "big" in only:
            big = os.path.join(work, "x16.md")
            with open(big, "wb") as out:
                for _ in range(16):
                    for f in files:
                        with open(f, "rb") as g:
                            shutil.copyfileobj(g, out)
            compare(f"big: {os.path.getsize(big) / 1e6:.1f} MB file", [big], tools, args, out_dir)
        if "page" in only:
            page = [f for f in files if os.path.basename(f) == args.page]
            if not page:
                fail(f"no page {args.page} in the corpus")
            compare(f"page: {args.page}, {os.path.getsize(page[0]) / 1e3:.0f} KB", page, tools,
                    args, out_dir)
        if "pages" in only:
            compare("pages: every page", files, tools, args, out_dir)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
