#!/usr/bin/env bash
# Starts the desktop program in a real X window (Xvfb), takes a screenshot of its
# dialog, checks that the dialog is on the screen and drawn, then closes it with
# Escape and checks that the program ends with status 0.
#   window_check.sh PROGRAM SCREENSHOT.png
set -euo pipefail
program=$1
shot=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Without the tools this check is skipped (status 77), not failed: plain ctest on a
# machine without them still passes. make test installs them, so CI runs it.
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng; do
  if ! command -v "$tool" > /dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (make deps installs it)"
    exit 77
  fi
done

if [[ -z "${ZEN_IN_XVFB:-}" ]]; then
  ZEN_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

cd "$work"
"$program" > program.log 2>&1 &
pid=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Zenvoral$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
if [[ -z "$window" ]]; then
  echo "no visible window named Zenvoral"; cat program.log; kill "$pid" 2>/dev/null; exit 1
fi
sleep 0.5  # let the first paint reach the server

mkdir -p "$(dirname "$shot")"
xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shot"
read -r width height < <(pngtopnm "$shot" | pnmfile | sed -E 's/.* ([0-9]+) by ([0-9]+).*/\1 \2/')
colours=$(pngtopnm "$shot" | ppmhist -noheader | wc -l)
echo "screenshot $shot: ${width}x${height}, $colours colours"
# The dialog is 380 x 210 dialog units: several hundred pixels each way, and drawn
# (controls, text and icons give many colours; an unpainted window has one).
(( width > 300 && height > 150 )) || { echo "window too small"; exit 1; }
(( colours > 20 )) || { echo "window not drawn"; exit 1; }
[[ -f zenvoral.dat ]] || { echo "no settings file written"; exit 1; }

# No window manager runs under Xvfb: give the dialog the focus, then type Escape
# through the XTEST extension as a keyboard would.
xdotool windowfocus --sync "$window"
xdotool key Escape
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "Escape did not end the program"; kill "$pid"; exit 1; fi
wait "$pid"
echo "program ended with status $?"
