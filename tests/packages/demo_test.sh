#!/usr/bin/env bash
# scripts/demo (what `make demo` runs after the build) on a PATH without any
# vardelmotrix: its R matching reaches the command just built, the matched
# sets it writes are whole, and it ends by saying how to put the command on
# the PATH.
#   demo_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
# The runs' solver times are measured here, small and quick, not in $HOME.
export XDG_CACHE_HOME="$work/cache" VDX_SOLVER_CALIBRATION="100 300"
unset VARDELMOTRIX VDX_COMMAND
path=
IFS=: read -ra dirs <<< "$PATH"
for d in "${dirs[@]}"; do
  [[ -n $d && ! -e $d/vardelmotrix ]] && path=${path:+$path:}$d
done
export PATH=$path
! command -v vardelmotrix > /dev/null
timeout 240 bash "$src/scripts/demo" "$build" "$work/demo" > "$work/demo.txt" 2>&1 ||
  { cat "$work/demo.txt" >&2; exit 1; }
show() { echo "--- demo output" >&2; cat "$work/demo.txt" >&2; exit 1; }
grep -qx "full_matched_set.R: matched sets by vardelmotrix match" "$work/demo.txt" || show
grep -q "nearest neighbour" "$work/demo.txt" && show
grep -qF "demo: the command is $(cd "$build" && pwd)/app/vardelmotrix" "$work/demo.txt" || show
grep -qF 'make install PREFIX=$HOME/.local && export PATH="$HOME/.local/bin:$PATH"' "$work/demo.txt" || show
# Every individual of the distance matrix in one set or unmatched, and every
# set one case with controls or one control with cases.
/usr/bin/python3 - "$work/demo/results" <<'PY'
import collections, sys
d = sys.argv[1]
matrix = open(f"{d}/distance_match.matrix", encoding="latin-1").read().splitlines()
people = matrix[0].split() + [l.split()[0] for l in matrix[1:] if l]
status = {l[:6].strip(): int(l.split()[2]) for l in open(f"{d}/significant_eigenvector_match.txt", encoding="latin-1")}
sets = [l.split() for l in open(f"{d}/fullmatch_match.txt", encoding="latin-1")]
assert sorted(i for i, _ in sets) == sorted(people), "not everyone of the matrix once"
members = collections.defaultdict(list)
for i, s in sets:
    if s != "NA":
        members[s].append(status[i])
assert members, "no matched set"
for s, codes in members.items():
    cases, controls = codes.count(2), codes.count(1)
    assert cases >= 1 and controls >= 1 and min(cases, controls) == 1, (s, cases, controls)
print(f"demo: {len(members)} matched sets of {len(sets)} individuals")
PY
