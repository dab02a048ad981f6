#!/usr/bin/env bash
# The Debian package on this machine: install it, use what it installed, remove it.
#   test_deb.sh BUILD_DIR SHARED_DATA_DIR
# Installs BUILD_DIR/zenvoral_*.deb with apt-get (its dependencies come along), runs
# the installed zenvoral-cli (--version, restrict on a fixture and, when SHARED_DATA_DIR
# holds it, on a real reflection file, each compared byte for byte with the build
# tree's command; a map picture through the installed picture module), imports the
# Python module from a folder outside the source tree, renders both manual pages, then
# purges the package and checks that none of its files is left. Needs root (or sudo).
set -euo pipefail

build=$(cd "$1" && pwd)
data=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

debs=("$build"/zenvoral_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "test-deb: expected one zenvoral_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() {  # check NAME COMMAND...: runs the command, counts and reports its result
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name"
        passes=$((passes + 1))
    else
        echo "FAILED: $name" >&2
        failures=$((failures + 1))
    fi
}

# An earlier install of the same version would make apt-get keep it: it goes first.
if dpkg-query -W -f='${Status}' zenvoral 2>/dev/null | grep -q installed; then
    echo "== removing the zenvoral installed before"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q zenvoral
fi
echo "== installing $deb"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
# The package's files as dpkg knows them (directories it shares with others aside).
dpkg-query -L zenvoral | while read -r f; do [ -d "$f" ] || echo "$f"; done > "$work/files"

check "the installed zenvoral-cli --version is $version" \
    test "$(/usr/bin/zenvoral-cli --version)" = "zenvoral-cli $version"
check "the installed zenvoral --version answers without a display" \
    test "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/zenvoral --version)" = "zenvoral $version"

restrict_same() {  # restrict_same INPUT: the installed command writes what the build tree's writes
    local input=$1 args=(--cell 7.7727 8.7216 10.8637 90 102.983 90 --wave 0.71073 --psimax 38 --uvw 0 1 0 --quiet)
    (cd "$work" && /usr/bin/zenvoral-cli restrict "$input" installed.hkl "${args[@]}" > installed.txt) &&
        (cd "$work" && "$build/cli/zenvoral-cli" restrict "$input" built.hkl "${args[@]}" > built.txt) &&
        cmp "$work/installed.hkl" "$work/built.hkl" && cmp "$work/installed.txt" "$work/built.txt" &&
        grep -q "PROGRAM COMPLETED" "$work/installed.txt"
}
check "restrict on a fixture, as the build tree's command" restrict_same "$src/tests/fixtures/sucrose_excerpt.hkl"
if [ -n "$data" ] && [ -f "$data/sucrose.hkl" ]; then
    check "restrict on $data/sucrose.hkl, as the build tree's command" restrict_same "$data/sucrose.hkl"
else
    echo "skipped: restrict on a real reflection file (no ${data:-shared data folder}/sucrose.hkl)"
fi
check "a map picture through the installed picture module" bash -c \
    "cd '$work' && /usr/bin/zenvoral-cli map --cell 7.77 8.72 10.86 90 102.98 90 --wave 0.71073 --sg P21 --step 10 --out map.png >/dev/null && test -s map.png"
# Debian's interpreter, the one the module is built for (not one a PATH puts first).
check "the Python module imports from outside the tree, with the package's version" \
    test "$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c 'import zenvoral; print(zenvoral.__file__.startswith("/usr/lib/python3/dist-packages/"), zenvoral.__version__)')" = "True $version"
for page in zenvoral-cli zenvoral; do
    check "man $page renders without a warning" \
        bash -c "out=\$(MANWIDTH=80 man --warnings $page 2>&1 >/dev/null) && [ -z \"\$out\" ] && man -w $page | grep -q '^/usr/share/man/man1/$page.1.gz$'"
done

echo "== removing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q zenvoral
check "the package is gone" bash -c "! dpkg-query -W -f='\${Status}' zenvoral 2>/dev/null | grep -q installed"
left=$(while read -r f; do [ -e "$f" ] && echo "$f"; done < "$work/files" || true)
check "no file of the package is left ($(wc -l < "$work/files") were installed)" test -z "$left"
[ -z "$left" ] || echo "$left" >&2

echo "test-deb: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
