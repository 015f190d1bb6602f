#!/bin/sh
# Runs a test program on a virtual X display of each size given, under the
# openbox window manager, as a desktop user would: with window frames that
# the window manager draws and places. Needs Xvfb and openbox, nothing more
# (no desktop session, no D-Bus).
# Usage: with-window-manager.sh PROGRAM WxH...
set -eu
program=$1
shift
work=$(mktemp -d /tmp/metastock-x-XXXXXX)
server=
manager=
stop() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  manager= server=
}
trap 'stop; rm -rf "$work"' EXIT
# Waits up to 20 s for a file to be there (and, with -s, hold something).
wait_for() {
  test=-e
  [ "$1" = -s ] && { test=-s; shift; }
  tries=0
  while [ ! $test "$1" ]; do
    tries=$((tries + 1))
    [ $tries -le 200 ] || { echo "$2 did not start" >&2; exit 1; }
    sleep 0.1
  done
}
for size in "$@"; do
  rm -f "$work/display" "$work/ready"
  # The server picks a free display and says which.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  server=$!
  wait_for -s "$work/display" Xvfb
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
  # openbox runs its start-up command as it starts; the program waits for
  # its windows to be framed.
  HOME=$work openbox --sm-disable --startup "touch $work/ready" >"$work/openbox.log" 2>&1 &
  manager=$!
  wait_for "$work/ready" openbox
  echo "== $size"
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work "$program" || { stop; exit 1; }
  stop
done
