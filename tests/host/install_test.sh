#!/usr/bin/env bash
# cmake --install puts the library, the header, the pkg-config file and the
# command under a prefix; a C host then builds against it with pkg-config
# alone, and the installed command finds its library.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.txt"
libdir=$(find "$work/prefix" -name vardelmotrix.pc -printf '%h\n' | head -1)
test -n "$libdir" || { echo "no vardelmotrix.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$libdir
test "$(pkg-config --modversion vardelmotrix)" != ""
test -f "$work/prefix/include/vardelmotrix.h"
test -f "$work/prefix/include/vardelmotrix_events.h"
test -f "$work/prefix/include/vardelmotrix_state.h"
test -f "$work/prefix/include/vardelmotrix_ward.h"
test -f "$work/prefix/include/vardelmotrix_source.h"
cc -std=c11 -Wall -Werror "$src/tests/host/host.c" $(pkg-config --cflags --libs vardelmotrix) -o "$work/host"
# The installed command runs from the prefix without any library path set.
env -u LD_LIBRARY_PATH "$work/prefix/bin/vardelmotrix" --help | head -1 | grep -q "^vardelmotrix: "
# Without arguments the host only says how to call it: it loads and links.
usage=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir vardelmotrix) "$work/host" 2>&1 || true)
test "$usage" = "usage: vdx_host_c PARAMS CHOICE"
echo "installed and usable under $work/prefix"
# The R scripts the generated scripts source, and the report's package.
for f in full_matched_set.R case_control_distance.R plot_clusters.R; do
  cmp "$src/examples/R/$f" "$work/prefix/share/vardelmotrix/R/$f"
done
test -f "$work/prefix/share/vardelmotrix/python/vardelmotrix/report.py"
# Relative rpaths only: the tree works wherever it is moved.
lib=$(find "$work/prefix" -name 'libvardelmotrix.so.*.*' | head -1)
readelf -d "$lib" | grep -q 'R.*PATH.*\[\$ORIGIN\]'
readelf -d "$work/prefix/bin/vardelmotrix" | grep -q 'R.*PATH.*\[\$ORIGIN/\.\./lib'
mv "$work/prefix" "$work/moved"
mkdir -p "$work/r/out"
printf 'inst\n"out/"\n"x.mmp"\n"x.txt"\n6\n10\n1\n-1\n-1\n' > "$work/r/params.txt"
(cd "$work/r" && env -u LD_LIBRARY_PATH "$work/moved/bin/vardelmotrix" rscripts params.txt > rscripts.txt)
cmp "$src/examples/R/full_matched_set.R" "$work/r/out/full_matched_set.R"
cmp "$src/examples/R/case_control_distance.R" "$work/r/out/case_control_distance.R"
mv "$work/moved" "$work/prefix"
echo "moved tree: the command found its library and its R scripts"
