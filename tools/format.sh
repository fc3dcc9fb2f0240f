#!/usr/bin/env bash
# Formats the C and C++ sources as .clang-format says: `tools/format.sh`
# rewrites them in place, `tools/format.sh --check` only lists the files that
# differ and fails when there are any (CI runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  unformatted=()
  for f in "${sources[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'not formatted as .clang-format says (run tools/format.sh):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "formatting: ${#sources[@]} files as .clang-format says" >&2
else
  clang-format -i "${sources[@]}"
fi
