#!/usr/bin/env bash
# The main job: synthesise one ECG at the start-up parameters and write it to
# ./demo-out/ecg.csv. Builds what is missing first.
set -euo pipefail
source "$(dirname "$0")/lib/bootstrap.sh"
ensure_packages "${dalvo_build_packages[@]}"
build_preset release >/dev/null
out="$PWD/demo-out"
mkdir -p "$out"
"$dalvo_root/build/release/tools/dalvo-synth/dalvo-synth" --format csv -o "$out/ecg.csv"
echo "wrote $out/ecg.csv"
