#!/usr/bin/env bash
# Every snippet of README.md and docs/*.md, as written, against an installed tree: cmake
# --install into a prefix, the R and Python packages installed as the README
# says, then the snippets in order from a copy of the demo cohort's files.
#   readme_snippets_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work/run/results" "$work/rlib"
# The runs' solver times are measured here, small and quick, not in $HOME.
export XDG_CACHE_HOME="$work/cache" VDX_SOLVER_CALIBRATION="100 300"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.txt"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
cp -r "$src/python" "$work/python-source"
"$work/venv/bin/pip" install --no-index --no-cache-dir "$work/python-source" > "$work/pip.txt" 2>&1 ||
  { cat "$work/pip.txt" >&2; exit 1; }
# R CMD INSTALL compiles in the tree it is given: a copy, so that tests
# running side by side do not build in the same source tree.
cp -r "$src/R" "$work/r-source" && rm -f "$work/r-source/src/"*.o "$work/r-source/src/"*.so
R CMD INSTALL --no-test-load -l "$work/rlib" "$work/r-source" > "$work/r-install.txt" 2>&1 ||
  { cat "$work/r-install.txt" >&2; exit 1; }
# The run directory looks like a checkout's top: the demo cohort's files, the
# examples, and a parameter file params.txt for the demo cohort (extension
# run01, results in results/) as the README's snippets name it.
cp "$src"/examples/demo/* "$work/run/"
cp -r "$src/examples" "$work/run/examples"
sed '1s/^clust /run01 /' "$work/run/demo_clusters_params.txt" > "$work/run/params.txt"
grep -q '^run01 ' "$work/run/params.txt"
# The quick start's PLINK fileset study.bed/.bim/.fam: 200 individuals of
# random genotypes and case-control status, made by Debian's plink1.9.
plink1.9 --dummy 200 3000 0.02 --seed 5 --make-bed --out "$work/run/study" > "$work/plink.txt" 2>&1 ||
  { cat "$work/plink.txt" >&2; exit 1; }
rm -f "$work/run/study.log"
export PREFIX=$work/prefix
export PATH=$PREFIX/bin:$work/venv/bin:$PATH
export R_LIBS=$work/rlib
unset LD_LIBRARY_PATH PKG_CONFIG_PATH VDX_COMMAND
/usr/bin/python3 "$src/tests/packages/run_readme_snippets.py" "$src/README.md" "$work/run" "$work/venv/bin/python"
