#!/usr/bin/env bash
# Runs two builds of zenvoral-cli on the same cases and compares, byte for byte, the
# output files, standard output, standard error and exit status.
#
#   bench/compare_outputs.sh OLD_CLI NEW_CLI [DATA_DIR] [EXTRA_INPUT...]
#
# DATA_DIR defaults to ../shared/data next to the repository. Every *.hkl there
# (and each extra input) is restricted with several parameter sets, both output
# layouts and both input layouts, and a few generated sets are written. Prints one
# line per differing case and a summary; exits 1 when anything differs.
set -u
old=$1 new=$2
here=$(cd "$(dirname "$0")/.." && pwd)
data=${3:-$here/../shared/data}
shift $(( $# >= 3 ? 3 : 2 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=0 diffs=0

run_case() {  # name, then the arguments after the binary (OUT stands for the output path)
    local name=$1; shift
    local side
    for side in old new; do
        local bin=${!side} dir=$work/$side
        mkdir -p "$dir"
        local args=()
        for a in "$@"; do args+=("${a//OUT/$dir/out}"); done
        rm -f "$dir"/out*
        "$bin" "${args[@]}" --quiet >"$dir/stdout" 2>"$dir/stderr"
        echo $? >"$dir/rc"
        # Messages that name the output file name it in this side's own folder.
        sed -i "s#$dir/#OUTDIR/#g" "$dir/stdout" "$dir/stderr"
    done
    cases=$((cases + 1))
    local what=""
    for f in stdout stderr rc; do cmp -s "$work/old/$f" "$work/new/$f" || what+=" $f"; done
    local o
    for o in "$work"/old/out* "$work"/new/out*; do
        [ -e "$o" ] || continue
        local b; b=$(basename "$o")
        cmp -s "$work/old/$b" "$work/new/$b" 2>/dev/null || { what+=" $b"; break; }
    done
    if [ -n "$what" ]; then
        diffs=$((diffs + 1))
        echo "DIFFERS ($what ): $name"
        head -c 300 "$work/old/stdout"; head -c 300 "$work/new/stdout"
    fi
}

params=(
  "--psimax 40"
  "--psimax 90"
  "--psimax 38 --uvw 0 1 0 --wave 0.71073"
  "--psimax 40 --hkl 1 1 0"
  "--psimax 25 --hkl 0 0 1 --wave 0.4"
  "--psimax 130 --uvw 1 0 0"
  "--psimax 60 --cell 7.1 8.3 9.7 71.3 83.9 101.2 --uvw 1 2 3"
  "--psimax 40 --cell 6.2 7.9 11.4 95.5 104.1 88.7 --hkl 2 -1 1 --wave 0.56"
  "--psimax 33.333 --cell 14.2642 12.1427 19.6653 90 99.335 90 --wave 0.71073"
  "--psimax 180"
)
inputs=("$data"/*.hkl "$@")
for input in "${inputs[@]}"; do
    [ -f "$input" ] || continue
    for p in "${params[@]}"; do
        # shellcheck disable=SC2086
        for out in OUT.hkl OUT.abs; do
            run_case "$(basename "$input") $p -> ${out#OUT}" restrict "$input" "$out" $p
            run_case "$(basename "$input") as F list $p -> ${out#OUT}" restrict "$input" "$out" --in-type abs $p
        done
    done
done
for g in "--cell 30 30 30 90 90 90 --wave 0.4 --psimax 40" \
         "--cell 20 20 20 90 90 90 --psimax 90" \
         "--cell 7.1 8.3 9.7 71.3 83.9 101.2 --psimax 40 --uvw 1 2 3" \
         "--cell 6.2 7.9 11.4 95.5 104.1 88.7 --hkl 2 -1 1 --wave 0.56 --psimax 55" \
         "--cell 5.641087 5.641087 5.641087 90 90 90 --psimax 180 --wave 0.3" \
         "--cell 9 9 9 90 90 90 --psimax 89.99 --wave 0.71073" \
         "--cell 16.193 16.193 11.2421 90 90 120 --psimax 120 --hkl 1 -2 3 --wave 0.56087" \
         "--cell 8.4 10.2 12.9 90 104.5 90 --psimax 135 --uvw 2 1 -1" \
         "--cell 12.5 13.1 14.7 88.2 79.9 102.3 --psimax 0.5 --hkl 1 1 1 --wave 0.3" \
         "--cell 60 7 9 90 97 90 --psimax 40 --uvw 0 1 0 --wave 0.7" \
         "--cell 29.1 31.3 33.7 71.3 83.9 101.2 --psimax 0.5 --uvw 1 2 3 --wave 0.05"; do
    for out in OUT.hkl OUT.abs; do
        # shellcheck disable=SC2086
        run_case "generate $g -> ${out#OUT}" generate "$out" $g
    done
done
echo "$cases cases, $diffs differing"
[ "$diffs" -eq 0 ]
