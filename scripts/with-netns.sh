#!/usr/bin/env bash
# Runs a command inside a fresh private network namespace: loopback up, plus a veth pair whose
# two ends carry 127.0.0.2 and 127.0.0.3. Nothing the command sends can leave the namespace.
# ICE stacks skip loopback interfaces, so the veth ends give WebRTC peers usable host candidates.
# The command sees ORVANEL_NETNS_ADDRS="127.0.0.2 127.0.0.3". Needs root (unshare -n -m).
# It also gets a private /tmp/.X11-unix: an X server that picks its display number with
# -displayfd sees only the sockets of its own network namespace as taken, and would otherwise
# replace the socket file of a display of that number outside, which a test in another namespace
# reaches only through that file (it then met a fresh server, or none).
# Usage: with-netns.sh command [args...]
set -euo pipefail
[ "$#" -ge 1 ] || { echo "with-netns: usage: with-netns.sh command [args...]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "with-netns: must run as root (it creates a network namespace with unshare -n)" >&2
  exit 1
fi
command -v unshare >/dev/null || { echo "with-netns: unshare not found (util-linux)" >&2; exit 1; }
command -v ip >/dev/null || { echo "with-netns: ip not found (iproute2)" >&2; exit 1; }

if [ "${ORVANEL_NETNS_INSIDE:-}" != "1" ]; then
  # The namespace, and with it the veth pair, goes away when the last process in it ends.
  exec env ORVANEL_NETNS_INSIDE=1 ORVANEL_NETNS_OUTER="$(readlink /proc/self/ns/net)" \
    unshare -n -m --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
fi

fail() { echo "with-netns: $*" >&2; exit 1; }
# Only ever change the namespace made above, never the one the caller runs in.
[ -n "${ORVANEL_NETNS_OUTER:-}" ] && [ "$(readlink /proc/self/ns/net)" != "$ORVANEL_NETNS_OUTER" ] ||
  fail "not inside a namespace of its own (ORVANEL_NETNS_INSIDE set by the caller?)"
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 orvanel-x11 /tmp/.X11-unix || fail "cannot give the namespace its own /tmp/.X11-unix"
ip link set lo up || fail "cannot bring loopback up"
ip link add orv0 type veth peer name orv1 || fail "cannot create the veth pair"
ip addr add 127.0.0.2/32 dev orv0 || fail "cannot address orv0"
ip addr add 127.0.0.3/32 dev orv1 || fail "cannot address orv1"
ip link set orv0 up || fail "cannot bring orv0 up"
ip link set orv1 up || fail "cannot bring orv1 up"
unset ORVANEL_NETNS_INSIDE ORVANEL_NETNS_OUTER
export ORVANEL_NETNS_ADDRS="127.0.0.2 127.0.0.3"
exec "$@"
