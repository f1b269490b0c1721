# Sourced by the window tests that need a real X desktop: a virtual X server
# with openbox on it, both ended (and the work folder removed) when the test
# exits. Skips the test (exit 77) when a tool it names is missing.
#   . x_session.sh TOOL...     sets work and display; until_true COMMAND...
for tool in Xvfb openbox xprop "$@"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls `condition` (a command) every 0.1 s for at most 10 s.
until_true() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2
  return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
until_true test -s "$work/display"
display=":$(cat "$work/display")"
DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
until_true sh -c "DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
