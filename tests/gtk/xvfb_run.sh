#!/bin/sh
# Runs a command on a fresh Xvfb display whose number the server picks itself (-displayfd), so
# that GUI tests running at the same time never race for a display, with a runtime folder of its
# own, then stops the server.
# Usage: xvfb_run.sh command [argument ...]
set -eu

dir=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
read -r display <"$dir/display" || true
if [ -z "${display:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

# A runtime folder of its own, as a login session has: the accessibility bus puts its socket there
# under a name made from the display number, and displays in other network namespaces may carry
# the same number.
mkdir -m 0700 "$dir/runtime"

unset WAYLAND_DISPLAY
status=0
XDG_RUNTIME_DIR="$dir/runtime" DISPLAY=":$display" GDK_BACKEND=x11 "$@" || status=$?
exit "$status"
