#!/usr/bin/env bash
# Installs everything, builds Orvanel, starts our connection service on loopback
# (ws://127.0.0.1:8090/ws) and opens the desktop window. Closing the window stops both.
# Extra arguments go to orvanel-server (e.g. --data-dir DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j "$(nproc)" --target orvanel-server orvanel-desktop

data="${XDG_DATA_HOME:-$HOME/.local/share}/orvanel-server"
mkdir -p "$data"
build/apps/server/orvanel-server --data-dir "$data" "$@" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
build/apps/desktop/native/orvanel-desktop
