#!/usr/bin/env bash
# R CMD INSTALL of the package into a library of its own, then its testthat
# tests against the built command.
#   r_package_test.sh SOURCE_DIR CLI WORK_DIR
set -euo pipefail
src=$1 cli=$2 work=$3
rm -rf "$work" && mkdir -p "$work/lib"
# R CMD INSTALL compiles in the tree it is given: a copy, so that tests
# running side by side do not build in the same source tree, beside the
# formats it compiles its reader from, as in a checkout.
mkdir -p "$work/source/src"
cp -r "$src/R" "$work/source/R" && rm -f "$work/source/R/src/"*.o "$work/source/R/src/"*.so
cp -r "$src/src/formats" "$work/source/src/formats"
R CMD INSTALL --no-test-load -l "$work/lib" "$work/source/R" > "$work/install.txt" 2>&1 ||
  { cat "$work/install.txt" >&2; exit 1; }
cd "$work"
# The runs' solver times are measured here, small and quick, not in $HOME.
export XDG_CACHE_HOME="$work/cache" VDX_SOLVER_CALIBRATION="100 300"
VDX_COMMAND=$cli R_LIBS="$work/lib" Rscript -e '
library(testthat)
library(vardelmotrix)
res <- as.data.frame(test_dir(file.path(commandArgs(TRUE)[1], "R", "tests", "testthat"), reporter = "summary",
                              stop_on_failure = TRUE))
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(res$nb) - sum(res$failed) - sum(res$skipped),
            sum(res$failed), sum(res$skipped)))
' "$src"
