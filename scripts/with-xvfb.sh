#!/usr/bin/env bash
# Runs a command against a private Xvfb (1920x1080, depth 24) and stops the server afterwards.
# Xvfb picks a free display number itself (-displayfd), so wrappers started at the same moment
# never share a server.
# Usage: with-xvfb.sh [--size WxH] command [args...]
set -euo pipefail
size=1920x1080
if [ "${1:-}" = "--size" ]; then size="$2"; shift 2; fi

numfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset +extension RANDR \
  3>"$numfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 1 200); do
  [ -s "$numfile" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$numfile" ] || { echo "with-xvfb: Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$numfile")"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
"$@"
