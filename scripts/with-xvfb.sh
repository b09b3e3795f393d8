#!/usr/bin/env bash
# Runs a command against a private Xvfb (1920x1080, depth 24) and stops the server afterwards.
# Usage: with-xvfb.sh [--size WxH] command [args...]
set -euo pipefail
size=1920x1080
if [ "${1:-}" = "--size" ]; then size="$2"; shift 2; fi

# Pick a display number whose lock file and socket are free.
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "${display:-}" ] || { echo "with-xvfb: no free display number" >&2; exit 1; }

Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp -noreset +extension RANDR >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-xvfb: Xvfb $display did not start" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY="$display"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
"$@"
