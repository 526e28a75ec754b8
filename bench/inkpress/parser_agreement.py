#!/usr/bin/env python3
"""Compares, page by page, what a reader sees of the code in inkpress's pages with cmark-gfm's
rendering of the same Markdown files.

Usage: parser_agreement.py <bri-vane binary> <folder of .md files> [--verbose]

Each file is converted in a process of its own (inkpress -f) and by cmark-gfm --unsafe -e table.
From both, in page order, the text of every code block, heading, emphasis, inline code span,
table cell and block quote is taken (the table of contents and comments left out, white space
evened out, a code block's last line end dropped), and the two lists are compared. Prints the
pages whose lists differ, with the first differing pieces when --verbose is given.

Expected differences: Mermaid and WaveDrom blocks become diagrams, formulas become TeX between
their renderer's delimiters, Notion property lines outside code are emptied, and code spans in
raw HTML blocks and table rows are read as written.
"""
import difflib
import os
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

KEPT = {"pre", "h1", "h2", "h3", "h4", "h5", "h6", "em", "strong", "code", "td", "th",
        "blockquote"}


class ReaderView(HTMLParser):
    """The pieces of a page a reader sees as code or as its frame, in page order."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.open, self.items, self.skip = [], {}, [], 0

    def handle_starttag(self, tag, attrs):
        if tag == "div" and dict(attrs).get("class") == "toc":
            self.skip += 1
            self.stack.append("toc")
            return
        self.stack.append(tag)
        if tag in KEPT and not (tag == "code" and "pre" in self.stack[:-1]):
            self.open[len(self.stack)] = [tag, ""]

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i] == tag or (self.stack[i] == "toc" and tag == "div"):
                while len(self.stack) > i:
                    depth = len(self.stack)
                    if self.stack.pop() == "toc":
                        self.skip -= 1
                    if depth in self.open:
                        name, text = self.open.pop(depth)
                        if not self.skip:
                            text = text.rstrip("\n") if name == "pre" else " ".join(text.split())
                            self.items.append((name, text))
                return

    def handle_data(self, data):
        if not self.skip:
            for piece in self.open.values():
                piece[1] += data


def view(html):
    r = ReaderView()
    r.feed(html)
    r.close()
    return r.items


def inkpress_body(binary, src):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([binary, "inkpress", "-f", src, "-o", out], cwd=out,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pages = [p for p in os.listdir(out) if p.endswith(".html")]
        if not pages:
            return None
        page = open(os.path.join(out, pages[0]), encoding="utf-8").read()
    return page[page.index("<article>"):page.rindex("</article>")]


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    binary, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    verbose = "--verbose" in sys.argv[3:]
    files = sorted(f for f in os.listdir(folder) if f.endswith(".md"))
    differ = 0
    for name in files:
        src = os.path.join(folder, name)
        body = inkpress_body(binary, src)
        if body is None:
            print(f"{name}: no page")
            continue
        ref = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table", src],
                             capture_output=True).stdout.decode("utf-8", "replace")
        mine, theirs = view(body), view(ref)
        if mine == theirs:
            continue
        differ += 1
        print(name)
        if verbose:
            ops = difflib.SequenceMatcher(a=theirs, b=mine, autojunk=False).get_opcodes()
            for op, i1, i2, j1, j2 in [o for o in ops if o[0] != "equal"][:2]:
                print("   cmark-gfm:", [(k, t[:80]) for k, t in theirs[i1:i2]][:3])
                print("   inkpress: ", [(k, t[:80]) for k, t in mine[j1:j2]][:3])
    print(f"{differ} of {len(files)} pages differ from cmark-gfm")


if __name__ == "__main__":
    main()
