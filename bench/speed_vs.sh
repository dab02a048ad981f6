#!/usr/bin/env bash
# Whole-command timings of zenvoral-cli next to `cat` on the same bytes and next to
# another build of zenvoral-cli (today's code, for instance). Each pair of commands
# runs in turn, A B A B ..., after one warm-up, with GNU time's accounting of each
# run; the medians of wall time, CPU time and peak memory are printed with the
# median of the pair-by-pair wall-time ratios A/B (robust when the machine drifts).
#
#   bench/speed_vs.sh NEW_CLI [OLD_CLI] [RUNS]
#
# The input is a million F-squared records made from bench/data/sucrose_1200.hkl (its
# data lines repeated; 29 MB) in a temporary folder, removed at the end. Restrict runs
# once with the program's choice of threads and once with --threads 1 (when the build
# has the option). Outputs of the two builds are compared with cmp after the timings.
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

# One run of a command line: "wall cpu kb". Wall time from the clock in nanoseconds
# (GNU time's own is in hundredths), CPU time and peak memory from GNU time.
measure() {
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f '%U %S %M' -o "$work/t" sh -c "$1 >/dev/null 2>&1" || true
    t1=$(date +%s%N)
    awk -v ns=$((t1 - t0)) -v o="$overhead" '{ printf "%.4f %.3f %s\n", ns / 1e9 - o, $1 + $2, $3 }' "$work/t"
}

# The cost of starting a measured command at all (the shell, GNU time, the clock),
# taken off every wall time below.
overhead=0
calibrate() {
    : >"$work/o"
    for _ in $(seq 9); do measure ":" | cut -d' ' -f1 >>"$work/o"; done
    overhead=$(median <"$work/o")
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair LABEL "COMMAND A" "COMMAND B"
pair() {
    : >"$work/a" && : >"$work/b" && : >"$work/r"
    measure "$2" >/dev/null && measure "$3" >/dev/null
    for _ in $(seq "$runs"); do
        a=$(measure "$2") && b=$(measure "$3")
        echo "$a" >>"$work/a" && echo "$b" >>"$work/b"
        awk -v x="${a%% *}" -v y="${b%% *}" 'BEGIN { if (y > 0) print x / y }' >>"$work/r"
    done
    printf '%-58s A wall %6.4f s cpu %6.3f s peak %6d KB | B wall %6.4f s cpu %6.3f s | A/B wall %.3f\n' "$1" \
        "$(cut -d' ' -f1 "$work/a" | median)" "$(cut -d' ' -f2 "$work/a" | median)" \
        "$(cut -d' ' -f3 "$work/a" | median)" "$(cut -d' ' -f1 "$work/b" | median)" \
        "$(cut -d' ' -f2 "$work/b" | median)" "$(median <"$work/r")"
}

calibrate
one_thread=""
if "$new" restrict --help 2>/dev/null | grep -q -- --threads; then one_thread="--threads 1"; fi
echo "medians of $runs pairs; A = $new; start-up of a measured command ($overhead s) taken off"
for psimax in 40 90; do
    args="restrict $in $work/new.hkl $cell --psimax $psimax --quiet"
    pair "restrict 1M, Psi max $psimax; B = cat" "$new $args" "cat $in > $work/cat.out"
    # The output replaces OUTPUT only once it is on the disk (synced, then renamed):
    # the copy with the same guarantee.
    pair "restrict 1M, Psi max $psimax; B = cat, sync, rename" "$new $args" \
        "cat $in > $work/copy.tmp && sync $work/copy.tmp && mv $work/copy.tmp $work/copy.out"
    if [ -n "$one_thread" ]; then
        pair "restrict 1M, Psi max $psimax, one thread; B = cat" "$new $args $one_thread" "cat $in > $work/cat.out"
    fi
    if [ -n "$old" ]; then
        pair "restrict 1M, Psi max $psimax; B = $(basename "$old")" "$new $args" \
            "$old restrict $in $work/old.hkl $cell --psimax $psimax --quiet"
        cmp "$work/new.hkl" "$work/old.hkl" && echo "  outputs identical"
    fi
done
if [ -n "$old" ]; then
    gen="--cell 30 30 30 90 90 90 --wave 0.4 --psimax 40 --quiet"
    pair "generate 30 A cubic, lambda 0.4, Psi max 40; B = $(basename "$old")" "$new generate $work/gnew.hkl $gen" \
        "$old generate $work/gold.hkl $gen"
    cmp "$work/gnew.hkl" "$work/gold.hkl" && echo "  outputs identical"
fi
