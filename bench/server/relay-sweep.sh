#!/usr/bin/env bash
# The relay's cost per relayed MiB at 1, 10, 100, 200 and 500 pairs (2 MiB/s each: 32 frames a
# second of 64 KiB), then Debian's coturn at 100 allocations in the same run, on loopback only.
#   bash bench/server/relay-sweep.sh [build-dir] [seconds]
# coturn: apt-get install -y coturn (turnserver, turnutils_uclient, turnutils_peer). Its run uses
# a throwaway user on 127.0.0.1, and relays to a loopback peer that echoes every message.
set -euo pipefail
build=${1:-build}
secs=${2:-10}
load="$build/bench/server/orvanel-server-load"
[[ -x $load ]] || { echo "build $load first (cmake --build $build --target orvanel-server-load)" >&2; exit 2; }

echo "machine: $(nproc) processors; $(uptime)"
for pairs in ${PAIRS:-1 10 100 200 500}; do
  echo "== orvanel-server, $pairs pairs at 2 MiB/s each; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$load" --clients 0 --sessions "$pairs" --fps 32 --min-kib 64 --max-kib 64 --seconds "$secs" \
    --threads "${GEN_THREADS:-6}" ${SERVER_THREADS:+--server-threads $SERVER_THREADS} |
    grep -E "relayed sessions|frames:|throughput|latency|server CPU"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
done

command -v turnserver >/dev/null || { echo "coturn not installed: no side-by-side run"; exit 0; }
allocs=${ALLOCATIONS:-100}
msgs=${MESSAGES:-2000}
len=${LENGTH:-1000}
tmp=$(mktemp -d)
trap 'kill $peer $turn 2>/dev/null || true; rm -rf "$tmp"' EXIT
port=$((20000 + RANDOM % 20000))
turnserver -n --listening-ip=127.0.0.1 --relay-ip=127.0.0.1 --listening-port=$port \
  --min-port=40000 --max-port=60000 --allow-loopback-peers --no-cli --no-tls --no-dtls \
  --lt-cred-mech --user=bench:bench --realm=bench --no-stun-backward-compatibility \
  --log-file="$tmp/turn.log" --simple-log >/dev/null 2>&1 &
turn=$!
turnutils_peer -L 127.0.0.1 -p $((port + 2)) >/dev/null 2>&1 &
peer=$!
sleep 1
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
echo "== coturn $(turnserver --version 2>&1 | head -1), $allocs allocations, $msgs messages of $len bytes each, echoed; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
c0=$(cpu $turn)
t0=$(date +%s.%N)
turnutils_uclient -u bench -w bench -p $port -e 127.0.0.1 -r $((port + 2)) -m "$allocs" -n "$msgs" -l "$len" \
  -z "${INTERVAL_MS:-5}" -c 127.0.0.1 > "$tmp/uclient.log" 2>&1 || true
t1=$(date +%s.%N)
c1=$(cpu $turn)
grep -E "Total lost|round trip|tot_send_msgs=[0-9]+, tot_recv" "$tmp/uclient.log" | tail -n 3
recv=$(grep -o 'tot_recv_bytes ~ [0-9]*' "$tmp/uclient.log" | tail -n 1 | awk '{print $3}')
hz=$(getconf CLK_TCK)
# Each message that came back was relayed twice: to the peer and back.
awk -v c0="$c0" -v c1="$c1" -v hz="$hz" -v recv="${recv:-0}" -v t0="$t0" -v t1="$t1" 'BEGIN {
  mib = 2 * recv / 1048576; cpu = (c1 - c0) / hz;
  printf "coturn: %.2f s of CPU for %.0f MiB relayed in %.1f s: %.2f ms per relayed MiB\n",
         cpu, mib, t1 - t0, (mib > 0 ? 1000 * cpu / mib : 0) }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
