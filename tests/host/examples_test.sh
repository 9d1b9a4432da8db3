#!/usr/bin/env bash
# The R examples on demo-like result files: the matching and outlier scripts
# run through the three-line scripts that `vardelmotrix rscripts` writes
# (the library's write_matching_r_ and write_minimum_distance_r_), the plot
# script on its own; their products must exist and make sense.
#   examples_test.sh SOURCE_DIR SCRATCH_DIR CLI
set -euo pipefail
src=$1
work=$2
cli=$3
rm -rf "$work" && mkdir -p "$work"
ext="ab   "   # a short extension: file names hold its trailing blanks
python3 "$src/tests/host/demo_like_output.py" "$work" ab
cp "$src"/examples/R/*.R "$work"/
cd "$work"
# The parameter file of the run these results belong to; rscripts reads its
# extension and output directory.
printf 'ab\n"./"\n"demo.mmp"\n"none.txt"\n6\n20\n1\n-1\n-1\n' > params.txt
"$cli" rscripts params.txt > rscripts.out
test -s "full_matching_$ext.R" && test -s "case_control_distance_$ext.R"

Rscript "full_matching_$ext.R"
Rscript "case_control_distance_$ext.R"
Rscript plot_clusters.R ab .

python3 "$src/tests/host/check_example_products.py" "$work" "$ext"
