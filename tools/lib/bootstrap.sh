# Shared set-up for the project's entry scripts (sourced, not run).
#
# ensure_packages PKG...  installs the Debian packages that are missing when
#                         run as root, otherwise prints the exact apt-get line
#                         and fails.
# build_preset PRESET     configures (once) and builds one CMake preset.

dalvo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What a fresh Debian machine needs to build and test everything.
dalvo_build_packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
                      libgtest-dev libgmock-dev libbenchmark-dev
                      libedf-dev libcairo2-dev)

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      printf '%s\n' "$pkg"
  done
}

ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 && apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  else
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

build_preset() {
  local preset=$1
  if [ ! -f "$dalvo_root/build/$preset/build.ninja" ]; then
    cmake --preset "$preset" -S "$dalvo_root" >/dev/null || return 1
  fi
  cmake --build --preset "$preset" || return 1
}
