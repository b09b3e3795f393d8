#!/usr/bin/env bash
# Inside a private network namespace made by with-netns.sh (or a test that made its own, with the
# same veth pair orv0/orv1 carrying 127.0.0.2 and 127.0.0.3): makes every packet to the veth
# addresses vanish without a trace, as a firewall that drops traffic does. Senders see no error
# and no reply, so peer-to-peer checks between the veth addresses time out instead of failing at
# once, while the loopback address 127.0.0.1 (where the connection service listens) works as
# before.
#
# How: traffic between addresses of one namespace is delivered through the loopback device. A
# classifier on the loopback's ingress redirects every IPv4 packet for 127.0.0.2/31 out of orv0;
# its frames reach orv1 with a destination MAC that is not orv1's, and orv1 discards them. IPv6
# goes from the veth ends, so that no link-local addresses give the peers another path.
# Needs root and tc (iproute2) with the u32 classifier and the mirred action.
# Usage: netns-drop-direct.sh
set -euo pipefail
fail() { echo "netns-drop-direct: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "must run as root"
command -v tc >/dev/null || fail "tc not found (iproute2)"
# Never in the namespace the machine runs in: only in one a test made for itself.
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net)" ] || fail "not inside a private network namespace"
ip link show orv0 >/dev/null 2>&1 && ip link show orv1 >/dev/null 2>&1 || fail "no veth pair orv0/orv1 here"

for dev in orv0 orv1; do
  sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" || fail "cannot take IPv6 from $dev"
done
tc qdisc add dev lo clsact || fail "cannot add a classifier to the loopback (clsact)"
tc filter add dev lo ingress protocol ip prio 1 u32 match ip dst 127.0.0.2/31 \
  action mirred egress redirect dev orv0 || fail "cannot redirect the veth addresses' traffic (u32, mirred)"
