#!/bin/sh
# Builds bench/baseline/text_baseline.f90 with gfortran and times it on an
# MMp-like text of about 100 MB shaped like the one bench/text_bench.cpp
# generates (2900 records: identifier, three codes, 2900 values "%.9f").
# The CMake build never needs gfortran; this script does.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gfortran -O2 -o "$work/text_baseline" "$here/text_baseline.f90"
python3 - "$work/mmp.txt" <<'PY'
import random, sys
n = 2900
rnd = random.Random(1)
with open(sys.argv[1], 'w', newline='') as f:
    f.write('%d\n%d\n' % (n, 500000))
    for i in range(n):
        row = ' '.join('%.9f' % ((1.0 if i == j else 0.0) + rnd.uniform(-0.05, 0.05)) for j in range(n))
        f.write('IND%06d %d %d %d %s\r\n' % (i + 1, 1 + i % 2, 1 + i % 3 // 2, 1 + i % 4, row))
PY
cat "$work/mmp.txt" > /dev/null  # warm the page cache
"$work/text_baseline" "$work/mmp.txt" "$work/out.txt"
