#!/usr/bin/env python3
"""Times inkpress against the converters a user would pick instead, on a generated corpus.

Usage: bench.py <bri-vane binary> [work folder]
Needs the Debian packages cmark-gfm, pandoc and python3-markdown (a missing one is reported
and left out). Every tool converts each corpus file in its own process, as a user would run it;
inkpress also converts one file holding the whole corpus. Prints the times and the ratios that
the targets are stated in:
  inkpress / cmark-gfm            at most 2
  Python-Markdown / inkpress      at least 10
  pandoc / inkpress               at least 10
  whole-corpus file / per-file    at most 1.5
  peak memory                     below 10 x input + 20 MB
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_timed(cmd, cwd):
    """Wall time and peak resident size (KiB) of one child process."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return elapsed, usage.ru_maxrss


def per_file(make_cmd, files, cwd):
    total, peak = 0.0, 0
    for f in files:
        t, rss = run_timed(make_cmd(f), cwd)
        total += t
        peak = max(peak, rss)
    return total, peak


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="inkpress-bench-")
    corpus = os.path.join(work, "corpus")
    out = os.path.join(work, "out")
    shutil.rmtree(corpus, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), corpus], check=True)
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus))
    size = sum(os.path.getsize(f) for f in files)
    whole = os.path.join(work, "whole.md")
    with open(whole, "w", encoding="utf-8") as w:
        for f in files:
            with open(f, encoding="utf-8") as r:
                w.write(r.read() + "\n\n")
    os.makedirs(out, exist_ok=True)
    env_cmd = lambda f: [binary, "inkpress", "-o", out, "-f", f]
    print(f"corpus: {len(files)} files, {size / 1e6:.2f} MB")

    tools = {}
    tools["inkpress"] = per_file(env_cmd, files, work)
    if shutil.which("cmark-gfm"):
        tools["cmark-gfm"] = per_file(
            lambda f: ["cmark-gfm", "--unsafe", "--hardbreaks", "-e", "table", f], files, work)
    if os.path.exists("/usr/bin/python3") and subprocess.run(
            ["/usr/bin/python3", "-c", "import markdown"], capture_output=True).returncode == 0:
        tools["Python-Markdown"] = per_file(
            lambda f: ["/usr/bin/python3", "-m", "markdown", "-x", "fenced_code", "-x", "tables",
                       "-x", "toc", "-x", "md_in_html", "-x", "sane_lists", "-x", "nl2br", f],
            files, work)
    if shutil.which("pandoc"):
        tools["pandoc"] = per_file(lambda f: ["pandoc", "-f", "gfm", "-t", "html", f], files, work)
    whole_t, whole_rss = run_timed(env_cmd(whole), work)

    for name, (t, rss) in tools.items():
        print(f"{name:16s} per file total {t:8.3f} s   peak {rss / 1024:7.1f} MB")
    print(f"{'inkpress whole':16s} one file      {whole_t:8.3f} s   peak {whole_rss / 1024:7.1f} MB")
    ink_t = tools["inkpress"][0]
    print()
    if "cmark-gfm" in tools:
        print(f"inkpress / cmark-gfm          {ink_t / tools['cmark-gfm'][0]:6.2f}   (target <= 2)")
    if "Python-Markdown" in tools:
        print(f"Python-Markdown / inkpress    {tools['Python-Markdown'][0] / ink_t:6.2f}   (target >= 10)")
    if "pandoc" in tools:
        print(f"pandoc / inkpress             {tools['pandoc'][0] / ink_t:6.2f}   (target >= 10)")
    print(f"whole file / per-file total   {whole_t / ink_t:6.2f}   (target <= 1.5)")
    limit_whole = (10 * os.path.getsize(whole) + 20e6) / 1e6
    limit_file = (10 * max(os.path.getsize(f) for f in files) + 20e6) / 1e6
    print(f"peak memory whole file        {whole_rss * 1024 / 1e6:6.1f} MB (limit {limit_whole:.1f} MB)")
    print(f"peak memory per file          {tools['inkpress'][1] * 1024 / 1e6:6.1f} MB (limit {limit_file:.1f} MB)")


if __name__ == "__main__":
    main()
