#!/bin/sh
# Runs a command in a private mount and network namespace (root only) next to the IDE simulator:
# the simulator listens on the application's built-in address, https://localhost:8443, which is
# free in a fresh network namespace whatever runs on the machine, and its CA bundle is
# bind-mounted over the system bundle, so that the application and WebKit trust it without any
# switch and without changing the machine.
# Usage: in_namespace.sh command [argument ...]
# The command sees ZELTO_SIM_URL and ZELTO_SIM_CA, the CA file to trust.
set -eu

if [ -z "${ZELTO_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a private mount and network namespace needs root" >&2
    exit 77
  fi
  if ! unshare --mount --net true 2>/dev/null; then
    echo "skipped: this machine refuses new mount and network namespaces" >&2
    exit 77
  fi
  exec env ZELTO_IN_NAMESPACE=1 unshare --mount --net --propagation private "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(mktemp -d)
sim=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A new network namespace starts with its loopback interface down.
/usr/bin/python3 - <<'PY'
import fcntl, socket, struct
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    flags = struct.unpack('16sH', fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack('16sH', b'lo', 0)))[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack('16sH', b'lo', flags | IFF_UP))
PY

# The simulator stops when its standard input closes, so it never outlives this script.
mkfifo "$dir/sim-in"
node "$root/tools/ide-simulator/server.mjs" --port 8443 --state-dir "$dir/sim" --exit-with-stdin \
  <"$dir/sim-in" >"$dir/sim-out" 2>"$dir/sim-err" &
sim=$!
exec 3>"$dir/sim-in"

tries=0
until [ -s "$dir/sim-out" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$sim" 2>/dev/null; then
    echo "the IDE simulator did not start:" >&2
    cat "$dir/sim-err" >&2
    exit 1
  fi
  sleep 0.1
done
field() {
  node -e 'const l = require("fs").readFileSync(process.argv[1], "utf8").split("\n")[0];
           process.stdout.write(JSON.parse(l)[process.argv[2]]);' "$dir/sim-out" "$1"
}
ca=$(field caPath)
bundle=$(field caBundlePath)
mount --bind "$bundle" /etc/ssl/certs/ca-certificates.crt

status=0
ZELTO_SIM_URL=https://localhost:8443 ZELTO_SIM_CA="$ca" "$@" || status=$?
exit "$status"
