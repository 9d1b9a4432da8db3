#!/usr/bin/env bash
# `vardelmotrix report` on a clustering and a matching run of a small cohort;
# each page is then opened in headless Chromium: it loads, every image
# decodes, and a screenshot is not blank.
#   report_page_test.sh SOURCE_DIR CLI WORK_DIR
set -euo pipefail
src=$1 cli=$2 work=$3
rm -rf "$work" && mkdir -p "$work/out"
cd "$work"
"$cli" simulate -n 120 -s 3000 -k 4 --fst 0.08 --outliers 2 --exclude 2 --seed 5 --out . --name cohort \
  --ext rep --results out/ --min-cluster 10 > simulate.txt
for choice in C M; do
  "$cli" run --quiet cohort_params.txt "$choice"
  # The matched sets, so that the page shows their sizes too.
  if [[ $choice == M ]]; then "$cli" match cohort_params.txt > match.txt; fi
  "$cli" report cohort_params.txt --png --out "page_$choice.html" > "report_$choice.txt"
  grep -q "page_$choice.html" "report_$choice.txt"
  /usr/bin/python3 "$src/tests/packages/check_report_page.py" "page_$choice.html" "$choice"
done
