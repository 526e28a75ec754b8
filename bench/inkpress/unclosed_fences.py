#!/usr/bin/env python3
"""Fence openers that nothing closes: inkpress against cmark-gfm from 100 KB to 1 MB.

Usage: unclosed_fences.py <bri-vane binary> [--rounds N] [--work <folder>]

Each input repeats one line pattern up to the size:
  openers    "```foo"            one fence opener after another (142,857 in 1 MB)
  items      "- ```js"           every list item opens a fence that its item ends
  mid-line   "x ```" + blank     an opener after text, which only the plain pattern reads

Times are medians of interleaved rounds of /usr/bin/time -v (elapsed wall clock); the peak is the
largest "Maximum resident set size" seen. Target: the same order as cmark-gfm at every size
(inkpress / cmark-gfm below 2.0), and time growing no faster than the text (1 MB / 100 KB near
10, not 100).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile

FORMS = {"openers": "```foo\n", "items": "- ```js\n", "mid-line": "x ```\n\n"}
SIZES_KB = [100, 200, 500, 1000]


def timed(cmd, out_path):
    """Elapsed seconds and peak KiB of one run, from /usr/bin/time -v."""
    with open(out_path, "wb") as out:
        proc = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=out, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    err = proc.stderr.decode(errors="replace")
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", err)
    seconds = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    return seconds, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    if not shutil.which("cmark-gfm"):
        raise SystemExit("cmark-gfm is needed (Debian package cmark-gfm)")
    work = args.work or tempfile.mkdtemp(prefix="inkpress-unclosed-")
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)

    print(f"{'input':10s} {'size':>7s}   {'inkpress':>17s}   {'cmark-gfm':>17s}   {'ratio':>5s}")
    for form, line in FORMS.items():
        first = {}
        for kb in SIZES_KB:
            path = os.path.join(work, f"{form}-{kb}k.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(line * (kb * 1000 // len(line)))
            tools = {
                "inkpress": [binary, "inkpress", "-o", out_dir, "-f", path],
                "cmark-gfm": ["cmark-gfm", "--unsafe", "-e", "table", path],
            }
            secs = {name: [] for name in tools}
            peak = {name: 0 for name in tools}
            for _ in range(args.rounds):
                for name, cmd in tools.items():
                    s, p = timed(cmd, os.path.join(out_dir, name + ".out"))
                    secs[name].append(s)
                    peak[name] = max(peak[name], p)
            med = {name: statistics.median(v) for name, v in secs.items()}
            first.setdefault("inkpress", med["inkpress"])
            first.setdefault("cmark-gfm", med["cmark-gfm"])
            ratio = med["inkpress"] / max(med["cmark-gfm"], 1e-3)
            print(f"{form:10s} {kb:5d} KB   {med['inkpress']:6.3f} s {peak['inkpress'] / 1024:5.1f} MiB"
                  f"   {med['cmark-gfm']:6.3f} s {peak['cmark-gfm'] / 1024:5.1f} MiB   {ratio:5.2f}")
            if kb == SIZES_KB[-1]:
                grow = {n: med[n] / max(first[n], 1e-3) for n in med}
                print(f"{'':10s} growth {SIZES_KB[0]} KB -> {kb} KB: inkpress x{grow['inkpress']:.1f}, "
                      f"cmark-gfm x{grow['cmark-gfm']:.1f}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
