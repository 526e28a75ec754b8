#!/usr/bin/env python3
"""How inkpress's time and memory grow with the size of inputs made to be hard, next to cmark-gfm.

Usage: growth.py <bri-vane binary> [--baseline <older bri-vane>] [--sizes 100,250,500,1000]
                 [--rounds 3] [--timeout 120] [--case NAME ...]

Each case is one Markdown file written at each size (KB). Every size is converted once per round
by inkpress (one process, `-f`), by the baseline when given, and by `cmark-gfm --unsafe -e table`;
times are medians of interleaved rounds, peak memory is the "Maximum resident set size" of
/usr/bin/time -v. A run that exceeds the time-out is shown as ">N s" and not run again for larger
sizes. Each case ends with the growth of inkpress's time from the smallest size to the largest
next to the growth of the size: the two agree for linear work.

Cases:
  headings    one heading repeated ("# same"): each repeat needs the next free id
  marked-open a markdown="1" element, then lines that begin an unclosed <div (no ">" after them)
  marked-gt   the same, with one ">" at the very end, so every unclosed tag reaches it
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

MARKED_HEAD = '<div markdown="1">\n*x*\n</div>\n\n'


def repeat_to(size, head, unit, tail=""):
    n = max(1, (size - len(head) - len(tail)) // len(unit))
    return head + unit * n + tail


CASES = {
    "headings": lambda size: repeat_to(size, "", "# same\n\n"),
    "marked-open": lambda size: repeat_to(size, MARKED_HEAD, '<div class="a"\n'),
    "marked-gt": lambda size: repeat_to(size, MARKED_HEAD, '<div class="a"\n', ">\n"),
}


def timed(cmd, timeout):
    """(seconds, peak KiB) of one run, or (None, None) past the time-out."""
    start = time.perf_counter()
    try:
        proc = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None
    elapsed = time.perf_counter() - start
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    return elapsed, int(m.group(1)) if m else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--baseline")
    ap.add_argument("--sizes", default="100,250,500,1000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--case", action="append", choices=sorted(CASES))
    args = ap.parse_args()
    sizes = [int(s) * 1000 for s in args.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="inkpress-growth-")
    out = os.path.join(work, "out")
    tools = [("inkpress", os.path.abspath(args.binary))]
    if args.baseline:
        tools.append(("baseline", os.path.abspath(args.baseline)))

    def command(tool, path):
        if tool == "cmark-gfm":
            return ["cmark-gfm", "--unsafe", "-e", "table", path]
        return [dict(tools)[tool], "inkpress", "-o", out, "-f", path]

    names = [t for t, _ in tools] + ["cmark-gfm"]
    print(f"{args.rounds} rounds, time-out {args.timeout:.0f} s; time in s, peak in MB")
    for case in args.case or sorted(CASES):
        print(f"\n{case}:")
        print(f"  {'KB':>6} " + " ".join(f"{n:>22}" for n in names))
        given_up = set()
        first = {}
        for size in sizes:
            path = os.path.join(work, f"{case}-{size}.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(CASES[case](size))
            times = {n: [] for n in names}
            peaks = {n: 0 for n in names}
            for _ in range(args.rounds):
                for n in names:
                    if n in given_up:
                        continue
                    t, peak = timed(command(n, path), args.timeout)
                    if t is None:
                        given_up.add(n)
                        continue
                    times[n].append(t)
                    peaks[n] = max(peaks[n], peak)
            cells = []
            for n in names:
                if times[n] and n not in given_up:
                    t = statistics.median(times[n])
                    first.setdefault(n, (size, t))
                    cells.append(f"{t:9.3f} s {peaks[n] / 1024:7.1f} MB")
                else:
                    given_up.add(n)
                    cells.append(f"{'>' + format(args.timeout, '.0f') + ' s':>22}")
            print(f"  {size // 1000:>6} " + " ".join(f"{c:>22}" for c in cells))
            os.remove(path)
        if "inkpress" in first and "inkpress" not in given_up and len(sizes) > 1:
            s0, t0 = first["inkpress"]
            t1 = statistics.median(times["inkpress"])
            print(f"  inkpress: time x{t1 / t0:.1f} for x{sizes[-1] / s0:.0f} the size")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
