#!/usr/bin/env bash
# Builds and runs the whole test suite: `tools/check.sh [PRESET...]`.
# With no preset the release build is tested; CI adds asan and tsan. One
# line per step; the logs of every step are under build/logs/. DALVO_JOBS=N
# bounds the parallel jobs (on a shared machine).
set -euo pipefail
source "$(dirname "$0")/lib/bootstrap.sh"
ensure_build_packages
[ "$#" -gt 0 ] || set -- release
for preset in "$@"; do
  build_preset "$preset"
  test_preset "$preset"
done
echo "all tests passed: $*"
