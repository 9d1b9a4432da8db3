#!/usr/bin/env python3
"""Checks what the R examples made of the demo-like files:
   check_example_products.py DIR EXT"""
import collections
import sys

d, ext = sys.argv[1], sys.argv[2]
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)

status = {}
for line in open("%s/minimum_distance_%s.txt" % (d, ext)):
    status[line[:6]] = int(line[9:11])

# fullmatch_: "identifier set" per line; every individual of the matrix once,
# every set with at least one case and one control.
with open("%s/distance_%s.matrix" % (d, ext)) as f:
    header = f.readline().split()
    rows = [line.split()[0] for line in f]
sets = collections.defaultdict(list)
seen = []
for line in open("%s/fullmatch_%s.txt" % (d, ext)):
    ident, label = line.split()
    seen.append(ident)
    sets[label].append(ident)
check(sorted(seen) == sorted(header + rows), "fullmatch lists every individual of the matrix exactly once")
for label, members in sets.items():
    kinds = {status[m] for m in members}
    check(kinds == {1, 2}, "matched set %s holds a case and a control: %s" % (label, members))

# exclude_dist_: the excluded identifiers, then the extension.
excluded = [line.rstrip("\r\n") for line in open("%s/exclude_dist_%s.txt" % (d, ext))]
check(excluded and excluded[-1] == ext, "the exclusion list ends with the extension %r: %r" % (ext, excluded[-1:]))
check("ID0060" in excluded, "the planted far individual ID0060 is excluded")
check(len(excluded) - 1 <= 3, "only a few individuals are excluded: %r" % excluded)

for name in ("clusters_%s.png" % ext, "eigengaps_%s.png" % ext):
    with open("%s/%s" % (d, name), "rb") as f:
        head = f.read(8)
        size = len(head) + len(f.read())
    check(head == b"\x89PNG\r\n\x1a\n" and size > 2000, "%s is a PNG picture" % name)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
