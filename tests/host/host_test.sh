#!/usr/bin/env bash
# One real host running one analysis on a small simulated cohort.
#   host_test.sh KIND CHOICE CLI LIBRARY HOST SOURCE_DIR WORK_DIR
# KIND is c, python or r; HOST the C host program (unused for the others).
set -euo pipefail
kind=$1 choice=$2 cli=$3 lib=$4 host=$5 src=$6 work=$7
rm -rf "$work" && mkdir -p "$work/out"
cd "$work"
"$cli" simulate -n 90 -s 3000 -k 3 --fst 0.1 --exclude 2 --seed 11 --out . --name cohort \
  --ext host --results out/ --min-cluster 10 > simulate.txt

set +e
case $kind in
  c) "$host" cohort_params.txt "$choice" > host.out 2> host.err ;;
  python) python3 "$src/tests/host/host.py" "$lib" cohort_params.txt "$choice" > host.out 2> host.err ;;
  r) Rscript "$src/tests/host/host.R" "$lib" cohort_params.txt "$choice" > host.out 2> host.err ;;
  *) echo "unknown host kind $kind" >&2; exit 64 ;;
esac
rc=$?
set -e
cat host.err >&2
if [[ $rc -ne 0 ]]; then
  echo "the $kind host ended with status $rc" >&2
  exit 1
fi
if [[ $kind == r ]] && grep -q "not portable" host.err; then
  echo "the R host's .Fortran call warned about portability" >&2
  exit 1
fi
python3 "$src/tests/host/check_host_run.py" "$work" "$kind" "$choice"

# R then takes the real result files on through the generated scripts and
# the examples, as a user would.
if [[ $kind == r ]]; then
  "$cli" rscripts cohort_params.txt > /dev/null
  cp "$src"/examples/R/*.R out/
  cd out
  if [[ $choice == C ]]; then
    Rscript "case_control_distance_host .R"
    test "$(tail -1 "exclude_dist_host .txt")" = "host "
    Rscript plot_clusters.R host . > /dev/null
    test -s "clusters_host .png" && test -s "eigengaps_host .png"
  else
    Rscript "full_matching_host .R"
    # Everyone of the matrix is in one matched set: the rows and the header.
    test "$(wc -l < "fullmatch_host .txt")" -eq \
      $(($(wc -l < "distance_host .matrix") - 1 + $(head -1 "distance_host .matrix" | wc -w)))
  fi
fi
