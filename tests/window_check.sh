#!/usr/bin/env bash
# Starts the desktop program in a real X window (Xvfb), takes a screenshot of its
# dialog, checks that the dialog is on the screen and drawn, then closes it with
# Escape and checks that the program ends with status 0.
#   window_check.sh PROGRAM SCREENSHOT.png [GUI_CHILD REFLECTIONS.hkl]
# With the last two, the same for a window that has just finished a run with the
# longest end message, on files with long names and with a cell description in
# force, at scale 1 and 2: screenshots NAME-long-run.png and NAME-long-run-x2.png
# beside SCREENSHOT.png; and for a window in the middle of a long run (Stop in place
# of Run, the estimate of the generated set), NAME-running.png and NAME-running-x2.png,
# which SIGTERM then ends without leaving its temporary file.
set -euo pipefail
program=$1
shot=$2
child=${3:-}
reflections=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Without the tools this check is skipped (status 77), not failed: plain ctest on a
# machine without them still passes. make test installs them, so CI runs it.
for tool in xvfb-run xdotool xwd xwdtopnm pnmtopng pngtopnm ppmhist; do
  if ! command -v "$tool" > /dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (make deps installs it)"
    exit 77
  fi
done

if [[ -z "${ZEN_IN_XVFB:-}" ]]; then
  ZEN_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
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

[[ -n "$child" ]] || exit 0

# The long-run window: an input whose every 17th record holds an F-squared that the
# output's F7 column cannot hold, so that the pass ends with the longest message
# ("... OUTPUT   NN TOO LARGE TO WRITE"); both file names longer than their labels.
input="sucrose_high_pressure_2GPa_run001.hkl"
output="sucrose_high_pressure_2GPa_run001_accessible.hkl"
awk 'NR % 17 == 0 && length($0) >= 20 { $0 = substr($0, 1, 12) "99999999" substr($0, 21) } { print }' \
  "$reflections" > "$input"
printf 'psimax_source = 38\r\npsimax_detector = 35\r\n' > diamond_anvil_cell_of_the_2GPa_runs.dac
for scale in 1 2; do
  rm -rf zenvoral.dat "$output" .settings
  suffix=$([[ $scale == 1 ]] && echo "" || echo "-x$scale")
  long_shot="${shot%.png}-long-run$suffix.png"
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$child" long-run "$PWD/$input" "$PWD/$output" \
    "$PWD/diamond_anvil_cell_of_the_2GPa_runs.dac" > child.log 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q '^ready$' child.log && break; sleep 0.1; done
  grep -q '^ready$' child.log || { echo "the run did not end"; cat child.log; kill "$pid"; exit 1; }
  window=$(xdotool search --onlyvisible --name '^Zenvoral$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] || { echo "no visible window after the run"; kill "$pid"; exit 1; }
  sleep 0.5
  xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$long_shot"
  read -r width height < <(pngtopnm "$long_shot" | pnmfile | sed -E 's/.* ([0-9]+) by ([0-9]+).*/\1 \2/')
  colours=$(pngtopnm "$long_shot" | ppmhist -noheader | wc -l)
  echo "screenshot $long_shot: ${width}x${height}, $colours colours"
  (( width > 300 * scale && height > 150 * scale )) || { echo "window too small"; kill "$pid"; exit 1; }
  (( colours > 20 )) || { echo "window not drawn"; kill "$pid"; exit 1; }
  [[ -s "$output" ]] || { echo "the run wrote nothing"; kill "$pid"; exit 1; }
  xdotool windowfocus --sync "$window"
  xdotool key Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "Escape did not end the program"; kill "$pid"; exit 1; fi
  wait "$pid"

  running_shot="${shot%.png}-running$suffix.png"
  rm -rf .settings
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$child" run-until-signal "$PWD/generated.hkl" > child.log 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q '^running ' child.log && break; sleep 0.1; done
  grep -q '^running ' child.log || { echo "the run did not start"; cat child.log; kill "$pid"; exit 1; }
  temporary=$(sed -n 's/^running //p' child.log)
  window=$(xdotool search --onlyvisible --name '^Zenvoral$' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] || { echo "no visible window during the run"; kill "$pid"; exit 1; }
  xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$running_shot"
  echo "screenshot $running_shot"
  kill -TERM "$pid"
  wait "$pid" || true
  [[ ! -e "$temporary" ]] || { echo "SIGTERM left the temporary file $temporary"; exit 1; }
done
echo "long-run windows checked"
