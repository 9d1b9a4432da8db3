"""Every relative link of README.md, docs/*.md and bench/README.md points at
a file that exists, and a link to a section (`page.md#section`, `#section`)
at a heading that exists in that page. Links in code are not links.

    check_doc_links.py SOURCE_DIR
Prints each broken link with its page and line; exit status 1 when any.
"""

import glob
import os
import re
import sys

def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def prose_lines(text):
    """(line number, line) outside fenced blocks, inline code blanked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, marks
    other than - and _ dropped, each blank a hyphen."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    text = read(path)
    seen, out = {}, set()
    fenced = False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        m = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            a = anchor(m.group(1))
            count = seen.get(a, 0)
            seen[a] = count + 1
            out.add(a if count == 0 else f"{a}-{count}")
    return out


def broken_links(page):
    """(line, target, why) of every relative link of `page` that leads nowhere."""
    out = []
    text = read(page)
    base = os.path.dirname(os.path.abspath(page))
    for number, line in prose_lines(text):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # a URL: not a file of this tree
            path, _, section = target.partition("#")
            where = os.path.normpath(os.path.join(base, path)) if path else os.path.abspath(page)
            if not os.path.exists(where):
                out.append((number, target, "no such file"))
            elif section and where.endswith(".md") and section not in anchors(where):
                out.append((number, target, "no such section"))
    return out


def pages(source):
    return ([os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
            + [os.path.join(source, "bench", "README.md")])


def main():
    source = sys.argv[1]
    bad = 0
    for page in pages(source):
        for number, target, why in broken_links(page):
            print(f"{os.path.relpath(page, source)} line {number}: {target}: {why}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
