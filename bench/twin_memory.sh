#!/usr/bin/env bash
# Peak memory of the twin pass on a large twin file, next to the record-by-record
# pass on the same bytes. The pass reads a twin file twice (the batch numbers and the
# pairs a fitted law needs, then the groups) and holds one group at a time, so its
# peak must not grow with the file; a stream is copied to an unnamed temporary file
# first and must give the same records and the same peak.
#
#   bench/twin_memory.sh CLI [SOURCE] [MEGABYTES]
#
# SOURCE is a twin file without a 0 0 0 line (default ../shared/data's HKLF 5 file,
# 7,197 records in groups of three). Its groups are repeated to MEGABYTES (default
# 400) in a temporary folder; every fourth copy has its domain-1 records removed, so
# that those groups are decided through a law fitted from the file. The outputs of the
# file by name and through a pipe are compared with cmp.
set -eu
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
source=${2:-$here/../../shared/data/P-4_NotDetwinned_12.hkl}
megabytes=${3:-400}
work=$(mktemp -d "${TMPDIR:-/tmp}/zen_twin_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
in=$work/twin.hkl
# Every copy ends with its line end (the source may lack one after its last record).
sed -e '$a\' "$source" >"$work/source"
source=$work/source
# A copy of the source whose groups lose their domain-1 record (the record with
# batch 1 closes each group; the group's last negative record, made positive, then
# closes it).
awk '{ b = substr($0, 29, 4) + 0
       if (b == 1) { if (last != "") printf "%s%4d%s\n", substr(last, 1, 28), -(substr(last, 29, 4) + 0), substr(last, 33); last = "" }
       else { if (last != "") print last; last = $0 } }' "$source" >"$work/lone"
: >"$in"
copy=0
while [ "$(stat -c %s "$in")" -lt $((megabytes * 1024 * 1024)) ]; do
    if [ $((copy % 4)) -eq 3 ]; then cat "$work/lone" >>"$in"; else cat "$source" >>"$in"; fi
    copy=$((copy + 1))
done
echo "input: $(stat -c %s "$in") bytes, $(wc -l <"$in") records"
cell="--cell 9.3551 9.3551 9.3670 90 90 90 --wave 0.71073 --psimax 38 --sg P-4 --quiet"

# One run: peak resident memory (KiB) and wall seconds, from GNU time.
measure() {
    /usr/bin/time -q -f "%M %e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || [ $? -eq 4 ] || { cat "$work/err" >&2; exit 1; }
    cat "$work/time"
}
echo "by name:      $(measure "$cli" restrict "$in" "$work/named.hkl" $cell) (KiB, s)"
echo "through pipe: $(measure sh -c "cat '$in' | '$cli' restrict /dev/stdin '$work/piped.hkl' --in-type hkl --out-type hkl $cell") (KiB, s)"
grep -h "twin law\|groups kept" "$work/err" || true
echo "--hklf 4:     $(measure "$cli" restrict "$in" "$work/plain.hkl" --hklf 4 $cell) (KiB, s)"
cmp "$work/named.hkl" "$work/piped.hkl" && echo "by name and through a pipe: the same $(stat -c %s "$work/named.hkl") bytes"
