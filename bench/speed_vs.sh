#!/usr/bin/env bash
# Whole-command timings of zenvoral-cli next to `cat` on the same bytes and next to
# another build of zenvoral-cli (today's code, for instance), with farm-bench --vs:
# each pair runs in turn and the ratio is taken pair by pair (quote the medians).
#
#   bench/speed_vs.sh NEW_CLI [OLD_CLI] [RUNS]
#
# The input is a million F-squared records made from bench/data/sucrose_1200.hkl (its
# data lines repeated; 29 MB) in a temporary folder, removed at the end. Outputs of
# the two builds are compared with cmp after the timings.
set -eu
new=$1
old=${2:-}
runs=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/million.hkl
grep -v '^   0   0   0' "$here/data/sucrose_1200.hkl" >"$work/lines"
: >"$in"
while [ "$(wc -l <"$in")" -lt 1000000 ]; do cat "$work/lines" >>"$in"; done
head -n 1000000 "$in" >"$work/m" && mv "$work/m" "$in"
cell="--cell 7.7727 8.7216 10.8637 90 102.983 90 --wave 0.71073"

for psimax in 40 90; do
    echo "== restrict, 1,000,000 records, Psi max $psimax: A = new, B = cat"
    # shellcheck disable=SC2086
    farm-bench -n "$runs" --vs "sh -c 'cat $in > $work/cat.out'" -- \
        "$new" restrict "$in" "$work/new.hkl" $cell --psimax "$psimax" --quiet
    if [ -n "$old" ]; then
        echo "== restrict, 1,000,000 records, Psi max $psimax: A = new, B = old"
        # shellcheck disable=SC2086
        farm-bench -n "$runs" --vs "$old restrict $in $work/old.hkl $cell --psimax $psimax --quiet" -- \
            "$new" restrict "$in" "$work/new.hkl" $cell --psimax "$psimax" --quiet
        cmp "$work/new.hkl" "$work/old.hkl" && echo "outputs identical"
    fi
done
if [ -n "$old" ]; then
    gen="--cell 30 30 30 90 90 90 --wave 0.4 --psimax 40 --quiet"
    echo "== generate, 30 A cubic cell, lambda 0.4, Psi max 40 (14.0 M candidates): A = new, B = old"
    # shellcheck disable=SC2086
    farm-bench -n "$runs" --vs "$old generate $work/gold.hkl $gen" -- "$new" generate "$work/gnew.hkl" $gen
    cmp "$work/gnew.hkl" "$work/gold.hkl" && echo "outputs identical"
fi
