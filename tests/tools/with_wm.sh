#!/bin/sh
# Runs a command on a virtual display of its own under a reparenting window manager (openbox), the
# way the programs' windows appear on a user's desktop: framed, placed and focused by the manager.
set -eu
if [ "${1:-}" != --on-display ]; then
  exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" --on-display "$@"
fi
shift
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The manager owns the screen once it has set its check window on the root.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "with_wm.sh: openbox did not take the display" >&2
    kill "$wm" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
