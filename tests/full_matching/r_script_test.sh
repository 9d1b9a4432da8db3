#!/usr/bin/env bash
# examples/R/full_matched_set.R through the script a run's rscripts writes:
# with the command given it reports "vardelmotrix match" and writes exactly
# the sets of `vardelmotrix match`; without it, it reports the way it fell
# back to.
#   r_script_test.sh VARDELMOTRIX SOURCE_DIR SCRATCH_DIR
set -euo pipefail
cli=$1
src=$2
work=$3
rm -rf "$work" && mkdir -p "$work/out"
cd "$work"
"$cli" simulate -n 70 -s 2000 --seed 3 --name cohort --ext rm001 --results out/ > /dev/null
"$cli" run --quiet cohort_params.txt M
"$cli" rscripts cohort_params.txt > /dev/null
"$cli" match --quiet cohort_params.txt -o direct.txt
cp "$src/examples/R/full_matched_set.R" out/
cd out

VARDELMOTRIX="$cli" Rscript full_matching_rm001.R 2> by_command.err
grep -qx "full_matched_set.R: matched sets by vardelmotrix match" by_command.err ||
  { echo "FAILED: the script did not use the command:"; cat by_command.err; exit 1; }
if ! diff <(sort fullmatch_rm001.txt) <(sort ../direct.txt) > /dev/null; then
  echo "FAILED: the script's sets differ from vardelmotrix match"
  diff <(sort fullmatch_rm001.txt) <(sort ../direct.txt) | head
  exit 1
fi

# The sets are the strata of a conditional logistic regression, as the
# README shows: every case's set holds its controls.
Rscript -e '
library(survival)
sets <- read.table("fullmatch_rm001.txt", col.names = c("id", "set"), colClasses = "character")
ind <- read.table("significant_eigenvector_rm001.txt")
d <- merge(data.frame(id = ind$V1, dx = ind$V3), sets, by = "id")
set.seed(1)
d$genotype <- rbinom(nrow(d), 2, 0.3)
fit <- clogit(I(dx == 2) ~ genotype + strata(set), data = d)
stopifnot(nrow(d) == nrow(ind), fit$n == nrow(d), fit$nevent == sum(d$dx == 2), is.finite(coef(fit)))
'

# Without the command (none on this PATH): optmatch or the nearest-neighbour
# rule, and the message says which.
env -u VARDELMOTRIX PATH=/usr/bin:/bin Rscript full_matching_rm001.R 2> fallback.err
grep -Eqx "full_matched_set.R: matched sets by (optmatch|nearest neighbour \(not an optimal full matching\))" \
  fallback.err || { echo "FAILED: the fallback is not named:"; cat fallback.err; exit 1; }
[ "$(wc -l < fullmatch_rm001.txt)" = "$(wc -l < ../direct.txt)" ] ||
  { echo "FAILED: the fallback does not list every individual"; exit 1; }
echo "full_matched_set.R: the command's sets, and a named fallback"
