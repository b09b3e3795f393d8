#!/usr/bin/env bash
# The host's Medium (or High) path against an off-the-shelf GStreamer pipeline, on one private
# 1920x1080 Xvfb whose content moves (an xterm scrolling `ls -lR`): CPU time per picture of each
# and the ratio (GStreamer / ours), then the PSNR of our scaled I420 picture against the RGBA
# capture the encoder converts itself.
#
#   bench/host-vs-gstreamer.sh [--runs N] [--pictures N] [--build DIR] [--preset medium|high]
#                              [--before DIR]
#
# --preset high: no scaling (the host's High capture is 1920 wide), both encoders at 2.5 Mb/s.
# --before DIR: an earlier build's host_cost (DIR/bench/media/host_cost) runs at the same time
# as the other two, on the same screen, and is printed beside them with its own ratio.
#
# CPU per picture is each program's whole CPU time (user + system, all threads, from the
# kernel's account of the finished process) less that of a run of 2 pictures (start-up: for
# GStreamer its plugin registry and elements, for both the X connection and the encoder; the
# median of three), over the pictures beyond those 2. Both programs make exactly the pictures
# asked for (ximagesrc skips picture times it is late for, so it takes longer, but every one of
# its buffers is encoded). The two run side by side, so a change in the machine's load reaches
# both. Needs gst-launch-1.0 (gstreamer1.0-plugins-base, -good, -bad), Xvfb, xterm and a built
# host_cost; `scripts/install-deps.sh --bench` installs the packages.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs=3
pictures=300
build="$root/build"
preset=medium
before=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --preset) preset="$2"; shift 2 ;;
    --before) before="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--pictures N] [--build DIR] [--preset medium|high] [--before DIR]" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[0-9]+$ && "$runs" -ge 1 && "$runs" -le 20 ]] || { echo "--runs: 1..20" >&2; exit 2; }
[[ "$pictures" =~ ^[0-9]+$ && "$pictures" -ge 200 && "$pictures" -le 3000 ]] || { echo "--pictures: 200..3000" >&2; exit 2; }
[[ "$preset" == medium || "$preset" == high ]] || { echo "--preset: medium or high" >&2; exit 2; }
host_cost="$build/bench/media/host_cost"
before_cost=""
[ -z "$before" ] || before_cost="$before/bench/media/host_cost"
for tool in gst-launch-1.0 Xvfb xterm "$host_cost" ${before_cost:+"$before_cost"}; do
  command -v "$tool" >/dev/null && continue
  case "$tool" in
    xterm|gst-launch-1.0|Xvfb) echo "missing: $tool (install it with: sudo bash scripts/install-deps.sh --bench)" >&2 ;;
    *) echo "missing: $tool (build it first: cmake --build ${build} --target host_cost)" >&2 ;;
  esac
  exit 1
done

if [ -z "${ORVANEL_BENCH_INSIDE_XVFB:-}" ]; then
  ORVANEL_BENCH_INSIDE_XVFB=1 exec bash "$root/scripts/with-xvfb.sh" bash "$0" --runs "$runs" --pictures "$pictures" --build "$build" \
    --preset "$preset" ${before:+--before "$before"}
fi

xterm -geometry 320x83+0+0 -e bash -c 'while true; do ls -lR /usr; done' 2>/dev/null &
xterm_pid=$!
trap 'kill -CONT "$xterm_pid" 2>/dev/null || true; kill "$xterm_pid" 2>/dev/null || true' EXIT
sleep 2  # the xterm maps its window and starts scrolling

fps=25  # ximagesrc's default rate; host_cost is paced at the same rate
now() { date +%s.%N; }
# Runs a command with its standard output to the file given first and prints "CPU_SECONDS
# WALL_SECONDS": the CPU time of the command's process and everything it waited for (bash's
# account of its children, to the millisecond), and its run time.
cpu_and_wall() {
  local s e out="$1"
  shift
  s="$(now)"
  ( "$@" >"$out" 2>/dev/null || true; times ) | tail -n 1 | {
    read -r user sys
    e="$(now)"
    awk -v u="$user" -v y="$sys" -v s="$s" -v e="$e" 'function sec(t, a) { split(t, a, /[ms]/); return a[1] * 60 + a[2] }
      BEGIN { printf "%.3f %.3f\n", sec(u) + sec(y), e - s }'
  }
}
startup() {  # "CPU WALL" of a 2-picture run of the command, each the median of 3
  local runs i
  runs="$(for i in 1 2 3; do cpu_and_wall /dev/null "$@"; done)"
  echo "$(sort -n -k1,1 <<<"$runs" | sed -n 2p | cut -d' ' -f1) $(sort -n -k2,2 <<<"$runs" | sed -n 2p | cut -d' ' -f2)"
}
# The commands side by side on the same screen: prints GStreamer's and ours (then the earlier
# build's, or 0 without one) in ms per picture, then each one's pictures a second (its pictures
# less one over its run time less the start-up's run time less one picture period), then ours by
# host_cost's own clock (its CPU time around each picture, start-up left out: a check on the
# subtraction).
side_by_side_ms_per_picture() {
  local ga oa oo ba
  ga="$(mktemp)"; oa="$(mktemp)"; oo="$(mktemp)"; ba="$(mktemp)"
  echo "0 1" >"$ba"
  cpu_and_wall /dev/null "${gst_cmd[@]}" >"$ga" &
  local a=$!
  cpu_and_wall "$oo" "${ours_cmd[@]}" >"$oa" &
  local b=$!
  local c=""
  if [ -n "$before_cost" ]; then
    cpu_and_wall /dev/null "${before_cmd[@]}" >"$ba" &
    c=$!
  fi
  wait "$a"; wait "$b"; [ -z "$c" ] || wait "$c"
  read -r gc gw <"$ga"; read -r oc ow <"$oa"; read -r bc bw <"$ba"
  local own
  own="$(sed -n 's/.*cpu_ms_per_picture=\([0-9.]*\).*/\1/p' "$oo")"
  rm -f "$ga" "$oa" "$oo" "$ba"
  awk -v gc="$gc" -v gw="$gw" -v oc="$oc" -v ow="$ow" -v gsc="${gst_startup[0]}" -v gsw="${gst_startup[1]}" \
    -v osc="${ours_startup[0]}" -v osw="${ours_startup[1]}" -v bc="$bc" -v bsc="${before_startup[0]}" \
    -v n="$pictures" -v f="$fps" -v own="${own:-0}" -v has_before="${before_cost:+1}" \
    'BEGIN { printf "%.2f %.2f %.2f %.1f %.1f %.2f\n", (gc - gsc) * 1000 / (n - 2), (oc - osc) * 1000 / (n - 2),
             has_before ? (bc - bsc) * 1000 / (n - 2) : 0, (n - 1) / (gw - gsw + 1 / f), (n - 1) / (ow - osw + 1 / f), own }'
}
if [ "$preset" = high ]; then
  scale=()
  bitrate=2500000
else
  scale=(videoscale ! video/x-raw,width=1280,height=720 !)
  bitrate=1200000
fi
gst_cmd=(gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" use-damage=false show-pointer=false
  num-buffers="$pictures" ! "${scale[@]}" videoconvert
  ! video/x-raw,format=I420 ! openh264enc usage-type=camera bitrate="$bitrate" rate-control=quality
  complexity=low ! fakesink sync=false)
ours_cmd=("$host_cost" --pictures "$pictures" --fps "$fps" --preset "$preset")
before_cmd=("$before_cost" --pictures "$pictures" --fps "$fps" --preset "$preset")
read -r -a gst_startup < <(startup "${gst_cmd[@]/num-buffers=$pictures/num-buffers=2}")
read -r -a ours_startup < <(startup "$host_cost" --pictures 2 --fps "$fps" --preset "$preset")
before_startup=(0 0)
[ -z "$before_cost" ] || read -r -a before_startup < <(startup "$before_cost" --pictures 2 --fps "$fps" --preset "$preset")

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg); preset $preset"
for run in $(seq 1 "$runs"); do
  read -r g o b gr or own < <(side_by_side_ms_per_picture)
  ratio="$(awk -v g="$g" -v o="$o" 'BEGIN { printf "%.2f", g / o }')"
  earlier=""
  [ -z "$before_cost" ] || earlier="; earlier build ${b} ms/picture, ratio $(awk -v g="$g" -v b="$b" 'BEGIN { printf "%.2f", g / b }')"
  echo "run $run: gstreamer ${g} ms/picture, ours ${o} ms/picture, ratio ${ratio}${earlier} (load $(cut -d' ' -f1 /proc/loadavg); pictures a second: gstreamer ${gr}, ours ${or}; ours by its own clock ${own} ms/picture)"
done

kill -STOP "$xterm_pid"  # a still screen for the comparison
sleep 0.5
"$host_cost" --psnr
kill -CONT "$xterm_pid"
