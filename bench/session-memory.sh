#!/usr/bin/env bash
# Session after session at High over the direct path on the real service, and the resident size
# of one side's engine printed after each round: the session memory tests with more rounds.
#   host:   a host engine, each viewer a process of its own that ends the session, is killed or
#           is stopped (in turn);
#   viewer: a viewer engine, each host a process of its own that ends the session, is killed or
#           is stopped (the viewer's user then ends it), while the screen the hosts capture changes.
# Run as root (the tests make their own network namespace) from the repository, after a build.
# Usage: bench/session-memory.sh [--rounds N] [--side host|viewer|both] [--build DIR]
#        (default 50 rounds, both sides, build/)
set -euo pipefail
rounds=50
side=both
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --side) side="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--side host|viewer|both] [--build DIR]" >&2; exit 2 ;;
  esac
done
case "$side" in
  host) tests=(core_engine_session_memory_test) ;;
  viewer) tests=(core_engine_viewer_memory_test) ;;
  both) tests=(core_engine_session_memory_test core_engine_viewer_memory_test) ;;
  *) echo "$0: --side is host, viewer or both" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$build"
for test in "${tests[@]}"; do
  echo "== $test"
  ORVANEL_SESSION_ROUNDS="$rounds" timeout 1800 bash "$here/scripts/with-xvfb.sh" "./$test" \
    --gtest_brief=1 | grep -E '^round |sessions: |FAILED|Failure' || true
done
