#!/usr/bin/env bash
# Runs the whole test command (scripts/test.sh) twice on a fresh clone while one busy loop per
# core (nice 0) keeps the machine loaded, as CI may find it. Each run is bounded in time; the
# loops and the clone are removed on exit, whatever ends the script; a failed run's test output
# is copied out first.
# Usage: bash scripts/stress-ci.sh [--runs N] [--limit SECONDS] [extra scripts/test.sh arguments]
#   --runs N          how many runs in a row (default 2)
#   --limit SECONDS   time limit of each run (default 3600)
#   CCACHE_DIR is kept when set, so that a clone need not rebuild everything from nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=2
limit=3600
while [ "$#" -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --limit) limit="$2"; shift 2 ;;
    *) break ;;
  esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/orvanel-stress.XXXXXX")"
hogs=()
cleanup() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

git clone --quiet --no-hardlinks "$root" "$work/orvanel"
echo "stress-ci: fresh clone of $(git -C "$root" rev-parse --short HEAD) in $work/orvanel"

for _ in $(seq 1 "$(nproc)"); do
  nice -n 0 bash -c 'while :; do :; done' &
  hogs+=("$!")
done
echo "stress-ci: ${#hogs[@]} busy loops running"

status=0
for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  if (cd "$work/orvanel" && timeout --kill-after=60 "$limit" bash scripts/test.sh "$@"); then
    result=passed
  else
    result=FAILED
    status=1
    # The clone goes when the script ends: a failed run's screenshots and logs are kept.
    kept="$(mktemp -d "${TMPDIR:-/tmp}/orvanel-stress-output.XXXXXX")"
    cp -r "$work/orvanel/test-output" "$kept/" 2>/dev/null || true
    echo "stress-ci: run $run's test output kept in $kept"
  fi
  echo "stress-ci: run $run of $runs $result after $(( $(date +%s) - start )) s"
done
exit "$status"
