#!/usr/bin/env bash
# The R examples on demo-like result files: the matching and outlier scripts
# run through the three-line scripts the library generates, the plot script
# on its own; their products must exist and make sense.
#   examples_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
ext="ab   "   # a short extension: file names hold its trailing blanks
python3 "$src/tests/host/demo_like_output.py" "$work" ab
cp "$src"/examples/R/*.R "$work"/
cd "$work"
# The scripts as write_matching_r_ and write_minimum_distance_r_ write them.
printf 'data=read.table("distance_%s.matrix",check.names=FALSE,na.strings=character(0))\r\nsource("full_matched_set.R")\r\nwrite.table(matches,file="fullmatch_%s.txt",col.names=FALSE,quote=FALSE,sep=" ")\r\n' \
  "$ext" "$ext" > "full_matching_$ext.R"
printf 'data=read.table("minimum_distance_%s.txt",header=FALSE,colClasses=c(V1="character"),na.strings=character(0))\r\nsource("case_control_distance.R")\r\nwrite.table(c(exclude,"%s"),file="exclude_dist_%s.txt",row.names=FALSE,col.names=FALSE,quote=FALSE)\r\n' \
  "$ext" "$ext" "$ext" > "case_control_distance_$ext.R"

Rscript "full_matching_$ext.R"
Rscript "case_control_distance_$ext.R"
Rscript plot_clusters.R ab .

python3 "$src/tests/host/check_example_products.py" "$work" "$ext"
