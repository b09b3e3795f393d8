#!/usr/bin/env bash
# The host's Medium path against an off-the-shelf GStreamer pipeline, on one private 1920x1080
# Xvfb whose content moves (an xterm scrolling `ls -lR`): CPU time per picture of each and the
# ratio (GStreamer / ours), then the PSNR of our scaled I420 picture against the RGBA capture
# the encoder converts itself.
#
#   bench/host-vs-gstreamer.sh [--runs N] [--pictures N] [--build DIR]
#
# CPU per picture is measured as the difference of two runs of each program (N pictures and a
# tenth of N), so start-up costs cancel out. Needs gst-launch-1.0 (gstreamer1.0-plugins-base,
# -good, -bad), Xvfb, xterm and a built host_cost.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs=3
pictures=300
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --pictures) pictures="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--pictures N] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[0-9]+$ && "$runs" -ge 1 && "$runs" -le 20 ]] || { echo "--runs: 1..20" >&2; exit 2; }
[[ "$pictures" =~ ^[0-9]+$ && "$pictures" -ge 50 && "$pictures" -le 3000 ]] || { echo "--pictures: 50..3000" >&2; exit 2; }
host_cost="$build/bench/media/host_cost"
for tool in gst-launch-1.0 Xvfb xterm "$host_cost"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [ -z "${ORVANEL_BENCH_INSIDE_XVFB:-}" ]; then
  ORVANEL_BENCH_INSIDE_XVFB=1 exec bash "$root/scripts/with-xvfb.sh" bash "$0" --runs "$runs" --pictures "$pictures" --build "$build"
fi

xterm -geometry 320x83+0+0 -e bash -c 'while true; do ls -lR /usr; done' 2>/dev/null &
xterm_pid=$!
trap 'kill -CONT "$xterm_pid" 2>/dev/null || true; kill "$xterm_pid" 2>/dev/null || true' EXIT
sleep 2  # the xterm maps its window and starts scrolling

short=$((pictures / 10))
cpu_of() {  # prints user+system seconds of the command
  local out
  out="$(mktemp)"
  /usr/bin/time -f "%U %S" -o "$out" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f", $1 + $2 }' "$out"
  rm -f "$out"
}
gst() {  # the pipeline as arguments for /usr/bin/time
  echo gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" use-damage=false show-pointer=false num-buffers="$1" \
    ! videoscale ! video/x-raw,width=1280,height=720 ! videoconvert ! video/x-raw,format=I420 \
    ! openh264enc usage-type=camera bitrate=1200000 rate-control=quality complexity=low ! fakesink sync=false
}
per_picture() {  # long-run seconds, short-run seconds -> ms per picture
  awk -v a="$1" -v b="$2" -v n=$((pictures - short)) 'BEGIN { printf "%.2f", (a - b) * 1000 / n }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  read -ra g_cmd <<<"$(gst "$pictures")"
  g_long="$(cpu_of "${g_cmd[@]}")"
  read -ra g_cmd <<<"$(gst "$short")"
  g_short="$(cpu_of "${g_cmd[@]}")"
  o_long="$(cpu_of "$host_cost" --pictures "$pictures")"
  o_short="$(cpu_of "$host_cost" --pictures "$short")"
  g="$(per_picture "$g_long" "$g_short")"
  o="$(per_picture "$o_long" "$o_short")"
  ratio="$(awk -v g="$g" -v o="$o" 'BEGIN { printf "%.2f", g / o }')"
  echo "run $run: gstreamer ${g} ms/picture, ours ${o} ms/picture, ratio ${ratio} (load $(cut -d' ' -f1 /proc/loadavg))"
done

kill -STOP "$xterm_pid"  # a still screen for the comparison
sleep 0.5
"$host_cost" --psnr
kill -CONT "$xterm_pid"
