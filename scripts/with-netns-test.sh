#!/usr/bin/env bash
# with-netns.sh beside an X server outside it (run under with-xvfb.sh): an X server started in
# the namespace on the same display number, taking no lock file (as one that picks its number
# with -displayfd takes none), leaves the outer server's socket file alone, so a process in a
# network namespace of its own still reaches the outer server through that file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() { echo "with-netns-test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = "true" ] && fail "needs root for its network namespace, and CI runs as root"
  echo "with-netns-test: skipped, needs root"; exit 77
fi
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY (run it under with-xvfb.sh)"
n="${DISPLAY#:}"; n="${n%%.*}"
sock="/tmp/.X11-unix/X$n"
[ -S "$sock" ] || fail "the outer display has no socket file $sock"
inode="$(stat -c %i "$sock")"
outer="$(xdpyinfo | grep dimensions)"
dir="$(mktemp -d)"
trap 'touch "$dir/stop"; wait 2>/dev/null || true; rm -rf "$dir"' EXIT

# Inside: a second server on :n; it says when it answers, and stops when told (or after 60 s).
bash "$here/with-netns.sh" bash -c '
  Xvfb ":$1" -nolock -screen 0 64x48x24 -nolisten tcp -noreset >/dev/null 2>&1 & x=$!
  for _ in $(seq 1 400); do
    DISPLAY=":$1" xdpyinfo >/dev/null 2>&1 && { touch "$2/up"; break; }
    kill -0 "$x" 2>/dev/null || exit 1
    sleep 0.05
  done
  for _ in $(seq 1 1200); do [ -e "$2/stop" ] && break; sleep 0.05; done
  kill "$x"; wait "$x" || true' _ "$n" "$dir" &
inner=$!
for _ in $(seq 1 400); do [ -e "$dir/up" ] && break; kill -0 "$inner" 2>/dev/null || break; sleep 0.05; done
[ -e "$dir/up" ] || fail "the X server inside the namespace did not come up"

seen="$(unshare -n xdpyinfo -display ":$n" 2>&1 | grep dimensions || true)"
[ "$seen" = "$outer" ] || fail "from another namespace :$n answered as '$seen', not the outer '$outer'"
touch "$dir/stop"
wait "$inner" || fail "with-netns.sh failed"
[ -S "$sock" ] && [ "$(stat -c %i "$sock")" = "$inode" ] || fail "the outer display's socket file $sock is gone or replaced"
seen="$(unshare -n xdpyinfo -display ":$n" 2>&1 | grep dimensions || true)"
[ "$seen" = "$outer" ] || fail "after the inner server ended, :$n answered as '$seen' from another namespace"
echo "with-netns-test: the outer display kept its socket"
