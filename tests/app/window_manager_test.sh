#!/usr/bin/env bash
# The window under a real window manager (openbox on a virtual X server):
# frame and window together are 336 x 385 and centred on the whole screen, and
# the window asks the manager for a fixed frame that offers moving and closing
# only. Exits 77 (skipped) when a tool is missing.
#   window_manager_test.sh PROGRAM
set -euo pipefail
program=$1
. "$(dirname "$0")/x_session.sh" xwininfo
export DISPLAY=$display
unset WAYLAND_DISPLAY

QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
pids+=($!)
find_window() { xwininfo -root -tree | grep 'V1.0' | awk '{print $1}' | head -1; }
until_true sh -c "xwininfo -root -tree | grep -q 'V1.0'"
window=$(find_window)
until_true sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q ' = '"

extents() { xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g'; }
field() { xwininfo -id "$window" | awk -v name="$1" -F: '$1 ~ name {gsub(/ /, "", $2); print $2}'; }
# The window fits itself to the frame once the manager has put it on.
outer_size() {
  read -r left right top bottom <<<"$(extents)"
  echo "$(($(field Width) + left + right))x$(($(field Height) + top + bottom))"
}
for _ in $(seq 50); do [ "$(outer_size)" = 336x385 ] && break; sleep 0.1; done
sleep 0.3  # and moves itself to the centre

failed=0
check() {  # name expected actual
  if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected $2, got $3"; failed=$((failed + 1)); fi
}
read -r left right top bottom <<<"$(extents)"
check "outer size" 336x385 "$(outer_size)"
check "frame centred on the screen" "$(((1024 - 336) / 2)),$(((768 - 385) / 2))" \
  "$(($(field 'Absolute upper-left X') - left)),$(($(field 'Absolute upper-left Y') - top))"
check "Motif hints: move and close; border, title and menu" "0x3, 0x24, 0x1a, 0x0, 0x0" \
  "$(xprop -id "$window" _MOTIF_WM_HINTS | sed 's/.* = //')"
allowed=$(xprop -id "$window" _NET_WM_ACTION_ALLOWED _NET_WM_ALLOWED_ACTIONS 2>/dev/null || true)
check "the manager allows no resizing" no "$(grep -q '_NET_WM_ACTION_RESIZE' <<<"$allowed" && echo yes || echo no)"
check "the manager allows no maximising" no "$(grep -q '_NET_WM_ACTION_MAXIMIZE' <<<"$allowed" && echo yes || echo no)"
check "the manager allows closing" yes "$(grep -q '_NET_WM_ACTION_CLOSE' <<<"$allowed" && echo yes || echo no)"
echo "$((6 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
