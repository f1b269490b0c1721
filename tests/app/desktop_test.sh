#!/usr/bin/env bash
# The window on a desktop (openbox on a virtual X server), as an installed
# program meets it:
# - a desktop font of 8, 10, 12 or 16 points (KDE Plasma's setting, read by
#   Qt's KDE theme) changes nothing: the window's picture is the same as under
#   that theme without a font setting, and as large as on a bare X server;
# - a start, the two dialogs opened and closed, and a second start leave
#   nothing in a fresh home folder.
# Exits 77 (skipped) when a tool is missing.
#   desktop_test.sh PROGRAM DIALOGS_PROBE
set -euo pipefail
program=$1
probe=$2
. "$(dirname "$0")/x_session.sh" identify

# Runs a command as a user of a desktop whose home is $1, with nothing of this
# session's environment but the display.
as_user() {
  local home=$1
  shift
  env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$work/runtime" "$@" </dev/null >>"$work/program.log" 2>&1
}
mkdir -m 700 "$work/runtime"
rows=$'/p/A.png\n/p/图.bmp'
# The window's client area as a picture, with two rows in the list.
picture() {  # home picture [environment...]
  local home=$1 file=$2
  shift 2
  as_user "$home" "$@" IMGBATCH_SCREENSHOT_ROWS="$rows" IMGBATCH_SCREENSHOT_FILE="$file" timeout 60 "$program"
}

failed=0
check() {  # name expected actual
  if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected $2, got $3"; failed=$((failed + 1)); fi
}

home=$work/fresh-home
mkdir "$home"
picture "$home" "$work/first.png"
as_user "$home" timeout 60 "$probe" || { echo "FAIL: the dialogs could not be opened and closed"; failed=$((failed + 1)); }
picture "$home" "$work/second.png"
check "two starts draw the same window" same "$(cmp -s "$work/first.png" "$work/second.png" && echo same || echo different)"
# fontconfig's cache of a system font folder is not the program's: it is
# written there when the system's own cache is older than the folder (as one
# apt run that installs fonts and X's font tools together leaves it).
check "nothing left in a fresh home" "" \
  "$(cd "$home" && find . -mindepth 1 ! -path ./.cache ! -path './.cache/fontconfig*' | sort | tr '\n' ' ')"

# The KDE theme brings the desktop's palette too; the window keeps that (its
# face is the desktop's dialog colour), so the pictures are compared with one
# taken under the same theme without a font setting.
kde_picture() {  # name [settings line]
  local home=$work/kde-$1
  mkdir -p "$home/.config"
  printf '[General]\n%s\n' "${2:-}" >"$home/.config/kdeglobals"
  picture "$home" "$work/kde-$1.png" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true
}
kde_picture default
check "the KDE theme's window has the same size" "$(identify -format %wx%h "$work/first.png")" \
  "$(identify -format %wx%h "$work/kde-default.png")"
for points in 8 10 12 16; do
  kde_picture "$points" "font=DejaVu Sans,$points,-1,5,50,0,0,0,0,0"
  check "a $points-point desktop font leaves the window as it is" same \
    "$(cmp -s "$work/kde-default.png" "$work/kde-$points.png" && echo same || echo different)"
done
echo "$((7 - failed)) passed, $failed failed"
if [ "$failed" -ne 0 ]; then sed 's/^/  program: /' "$work/program.log" | tail -20; fi
[ "$failed" -eq 0 ]
