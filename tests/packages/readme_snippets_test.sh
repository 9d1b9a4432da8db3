#!/usr/bin/env bash
# Every snippet of README.md and docs/*.md, as written, against an installed
# tree: cmake --install into a prefix, then the snippets in order from a
# directory that looks like a checkout's top, the R and Python packages'
# install commands among them. Nothing reaches a network: the snippets run in a network
# namespace of their own where the system allows one, else with every proxy
# pointing at a closed port. HOME is the work directory's own.
#   readme_snippets_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work/run/results" "$work/rlib" "$work/home"
# The runs' solver times are measured here, small and quick, not in $HOME.
export XDG_CACHE_HOME="$work/cache" VDX_SOLVER_CALIBRATION="100 300"
export HOME=$work/home
cmake --install "$build" --prefix "$work/prefix" > "$work/install.txt"
# The run directory looks like a checkout's top: the demo cohort's files, the
# examples, the two packages' sources (the R one without objects of an
# earlier build) and the formats they compile their readers from, and a parameter file params.txt for the demo cohort
# (extension run01, results in results/) as the README's snippets name it.
cp "$src"/examples/demo/* "$work/run/"
cp -r "$src/examples" "$src/python" "$src/R" "$work/run/"
mkdir -p "$work/run/src" && cp -r "$src/src/formats" "$work/run/src/"
rm -rf "$work/run/R/src/"*.o "$work/run/R/src/"*.so "$work/run/python/build" "$work/run/python/"*.egg-info
sed '1s/^clust /run01 /' "$work/run/demo_clusters_params.txt" > "$work/run/params.txt"
grep -q '^run01 ' "$work/run/params.txt"
# The quick start's PLINK fileset study.bed/.bim/.fam: 200 individuals of
# random genotypes and case-control status, made by Debian's plink1.9.
plink1.9 --dummy 200 3000 0.02 --seed 5 --make-bed --out "$work/run/study" > "$work/plink.txt" 2>&1 ||
  { cat "$work/plink.txt" >&2; exit 1; }
rm -f "$work/run/study.log"
export PREFIX=$work/prefix
export PATH=$PREFIX/bin:$PATH
# `R CMD INSTALL R` installs into the first library R searches: this one.
export R_LIBS=$work/rlib
unset LD_LIBRARY_PATH PKG_CONFIG_PATH VDX_COMMAND VARDELMOTRIX PYTHONPATH
# The README's python blocks run with the virtual environment its Python
# install commands make.
snippets=(/usr/bin/python3 "$src/tests/packages/run_readme_snippets.py" "$src/README.md" "$work/run"
          "$work/run/vdx-env/bin/python")
if unshare -n true 2> /dev/null; then
  echo "snippets run without a network (a network namespace of their own)"
  exec unshare -n "${snippets[@]}"
fi
echo "snippets run with every proxy at a closed port"
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 \
  HTTPS_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY=
exec "${snippets[@]}"
