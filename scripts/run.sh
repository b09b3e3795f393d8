#!/usr/bin/env bash
# Installs what the program needs from Debian's archive (nothing when it is all there, and then
# no registry is asked), builds the connection service and the desktop program into build/ (the
# same build and compiler cache as scripts/test.sh), starts the service on loopback
# (ws://127.0.0.1:8090/ws) and opens the desktop window. Closing the window stops both.
# Extra arguments go to orvanel-server (e.g. --data-dir DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

fail() {  # what failed, what to try
  echo "run.sh: $1; $2" >&2
  exit 1
}

bash scripts/install-deps.sh ||
  fail "installing the packages failed (above)" "mend what it names and run this again"
source scripts/compiler-cache.sh
cmake --preset default >/dev/null ||
  fail "configuring the build failed (above)" "run \`cmake --preset default\` to see it again"
cmake --build --preset default -j "$(nproc)" --target orvanel-server orvanel-desktop ||
  fail "building orvanel-server and orvanel-desktop failed (above)" \
    "run \`cmake --build --preset default --target orvanel-desktop\` to see it again"

data="${XDG_DATA_HOME:-$HOME/.local/share}/orvanel-server"
server_cmd=(build/apps/server/orvanel-server --data-dir "$data" "$@")
echo "run.sh: built into $root/build; to start again without building:"
echo "  cd $root && ${server_cmd[*]} & build/apps/desktop/native/orvanel-desktop"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  fail "no display to open the window on (DISPLAY is not set)" \
    "run this from a desktop session, or under an X server such as \`xvfb-run\`"
fi

mkdir -p "$data"
"${server_cmd[@]}" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
echo "run.sh: the connection service listens on ws://127.0.0.1:8090/ws; opening the window"
build/apps/desktop/native/orvanel-desktop
