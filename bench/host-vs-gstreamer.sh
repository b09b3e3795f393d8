#!/usr/bin/env bash
# The host's Medium path against an off-the-shelf GStreamer pipeline, on one private 1920x1080
# Xvfb whose content moves (an xterm scrolling `ls -lR`): CPU time per picture of each and the
# ratio (GStreamer / ours), then the PSNR of our scaled I420 picture against the RGBA capture
# the encoder converts itself.
#
#   bench/host-vs-gstreamer.sh [--runs N] [--pictures N] [--build DIR]
#
# CPU per picture is each program's steady-state CPU time (all threads) over a span of its run
# aiming at 25 pictures a second, start-up left out, over the pictures it made in that span
# (each one's own rate: GStreamer's source skips picture times it is late for); the two run
# side by side, so a change in the machine's load reaches both. Needs gst-launch-1.0 (gstreamer1.0-plugins-base,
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
[[ "$pictures" =~ ^[0-9]+$ && "$pictures" -ge 200 && "$pictures" -le 3000 ]] || { echo "--pictures: 200..3000" >&2; exit 2; }
host_cost="$build/bench/media/host_cost"
for tool in gst-launch-1.0 Xvfb xterm getconf "$host_cost"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [ -z "${ORVANEL_BENCH_INSIDE_XVFB:-}" ]; then
  ORVANEL_BENCH_INSIDE_XVFB=1 exec bash "$root/scripts/with-xvfb.sh" bash "$0" --runs "$runs" --pictures "$pictures" --build "$build"
fi

xterm -geometry 320x83+0+0 -e bash -c 'while true; do ls -lR /usr; done' 2>/dev/null &
xterm_pid=$!
trap 'kill -CONT "$xterm_pid" 2>/dev/null || true; kill "$xterm_pid" 2>/dev/null || true' EXIT
sleep 2  # the xterm maps its window and starts scrolling

fps=25  # ximagesrc's default rate; host_cost is paced at the same rate
# Steady-state CPU per picture of two commands that each aim at $fps pictures a second, run
# side by side on the same screen so that both see the same content and the same load of the
# machine: each one's CPU time (user + system, all threads, from /proc) between 3 s after the
# start and 1 s before the end, divided by the pictures it made in that span. Start-up
# (GStreamer's plugin registry) stays outside. ximagesrc skips the picture times it is late
# for, so GStreamer makes fewer than $fps a second on a loaded machine: each program's own rate
# is its picture periods (pictures less one) over its run time less its start-up (the time of a
# run of 2 pictures less one picture period, median of 3), taken from when each ends. Prints GStreamer's and ours in ms per picture,
# then each one's pictures a second.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now() { date +%s.%N; }
ended() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] || [ ! -e "/proc/$1/stat" ]; }
startup_s() {  # run time of a 2-picture run of the command less one picture period, median of 3
  local s e i
  for i in 1 2 3; do
    s="$(now)"; "$@" >/dev/null 2>&1 || true; e="$(now)"
    awk -v s="$s" -v e="$e" -v f="$fps" 'BEGIN { printf "%.3f\n", e - s - 1 / f }'
  done | sort -n | sed -n 2p
}
side_by_side_ms_per_picture() {
  local ticks a b a1 b1 a2 b2 t0 t1 t2 ae be
  ticks="$(getconf CLK_TCK)"
  t0="$(now)"
  "${gst_cmd[@]}" >/dev/null 2>&1 &
  a=$!
  "${ours_cmd[@]}" >/dev/null 2>&1 &
  b=$!
  sleep 3
  a1="$(cpu_ticks "$a")"; b1="$(cpu_ticks "$b")"; t1="$(now)"
  sleep "$(awk -v n="$pictures" -v f="$fps" 'BEGIN { print n / f - 4 - 1.5 }')"
  a2="$(cpu_ticks "$a")"; b2="$(cpu_ticks "$b")"; t2="$(now)"
  ae=""; be=""  # when each one ended (its process gone or a zombie), sampled every 20 ms
  while [ -z "$ae" ] || [ -z "$be" ]; do
    [ -z "$ae" ] && ended "$a" && ae="$(now)"
    [ -z "$be" ] && ended "$b" && be="$(now)"
    sleep 0.02
  done
  wait "$a" || true
  wait "$b" || true
  awk -v a1="$a1" -v a2="$a2" -v b1="$b1" -v b2="$b2" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v ae="$ae" -v be="$be" \
    -v sa="$gst_startup" -v sb="$ours_startup" -v hz="$ticks" -v n="$pictures" \
    'BEGIN { ra = (n - 1) / (ae - t0 - sa); rb = (n - 1) / (be - t0 - sb);
             printf "%.2f %.2f %.1f %.1f\n", (a2 - a1) / hz * 1000 / ((t2 - t1) * ra), (b2 - b1) / hz * 1000 / ((t2 - t1) * rb), ra, rb }'
}
gst_cmd=(gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" use-damage=false show-pointer=false
  num-buffers="$pictures" ! videoscale ! video/x-raw,width=1280,height=720 ! videoconvert
  ! video/x-raw,format=I420 ! openh264enc usage-type=camera bitrate=1200000 rate-control=quality
  complexity=low ! fakesink sync=false)
ours_cmd=("$host_cost" --pictures "$pictures" --fps "$fps")
gst_startup="$(startup_s "${gst_cmd[@]/num-buffers=$pictures/num-buffers=2}")"
ours_startup="$(startup_s "$host_cost" --pictures 2 --fps "$fps")"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  read -r g o gr or < <(side_by_side_ms_per_picture)
  ratio="$(awk -v g="$g" -v o="$o" 'BEGIN { printf "%.2f", g / o }')"
  echo "run $run: gstreamer ${g} ms/picture, ours ${o} ms/picture, ratio ${ratio} (load $(cut -d' ' -f1 /proc/loadavg); pictures a second: gstreamer ${gr}, ours ${or})"
done

kill -STOP "$xterm_pid"  # a still screen for the comparison
sleep 0.5
"$host_cost" --psnr
kill -CONT "$xterm_pid"
