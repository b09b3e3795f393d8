#!/usr/bin/env bash
# A host engine runs session after session at High with a real viewer over the direct path, each
# viewer a process of its own that ends the session, is killed or is stopped (in turn), and the
# host's resident size is printed after each round: the session memory test with more rounds.
# Run as root (the test makes its own network namespace) from the repository, after a build.
# Usage: bench/session-memory.sh [--rounds N] [--build DIR]   (default 50 rounds, build/)
set -euo pipefail
rounds=50
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$build"
ORVANEL_SESSION_ROUNDS="$rounds" timeout 1800 bash "$here/scripts/with-xvfb.sh" ./core_engine_session_memory_test \
  --gtest_brief=1 | grep -E '^round |sessions: |FAILED|Failure' || true
