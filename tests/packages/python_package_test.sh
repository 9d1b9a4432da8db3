#!/usr/bin/env bash
# `pip install ./python` into a fresh virtual environment, without a network
# (--no-index), then the package's tests against the built command.
#   python_package_test.sh SOURCE_DIR CLI WORK_DIR
set -euo pipefail
src=$1 cli=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
# Debian's Python: numpy, pandas, matplotlib and pytest come from its packages.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# pip builds in the tree it is given: a copy of the package beside the
# formats it compiles its reader from, as in a checkout.
mkdir -p "$work/source/src"
cp -r "$src/python" "$work/source/python" && cp -r "$src/src/formats" "$work/source/src/formats"
"$work/venv/bin/pip" install --no-index --no-cache-dir "$work/source/python" > "$work/pip.txt" 2>&1 ||
  { cat "$work/pip.txt" >&2; exit 1; }
cd "$work"
# The runs' solver times are measured here, small and quick, not in $HOME.
export XDG_CACHE_HOME="$work/cache" VDX_SOLVER_CALIBRATION="100 300"
# The installed package, not the source tree, is the one imported.
"$work/venv/bin/python" -c 'import vardelmotrix, sys; assert "/venv/" in vardelmotrix.__file__, vardelmotrix.__file__'
VDX_COMMAND=$cli "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
