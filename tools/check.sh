#!/usr/bin/env bash
# Builds and runs the whole test suite: `tools/check.sh [PRESET...]`.
# With no preset the release build is tested; CI adds asan and tsan.
set -euo pipefail
source "$(dirname "$0")/lib/bootstrap.sh"
ensure_packages "${dalvo_build_packages[@]}"
cd "$dalvo_root"
[ "$#" -gt 0 ] || set -- release
for preset in "$@"; do
  echo "== $preset: build" >&2
  build_preset "$preset"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$(nproc)"
done
