# Shared set-up for the project's entry scripts (sourced, not run).
#
# ensure_build_packages   installs what a build needs (the Debian packages
#                         below, then the sanitizer runtime of whichever clang
#                         that brought) when run as root; otherwise prints the
#                         exact apt-get line and fails.
# ensure_packages PKG...  the same for any list of Debian packages.
# build_preset PRESET     configures (again when the presets or a CMake file
#                         changed since the last time) and builds one preset.
# test_preset PRESET      runs the preset's tests; one summary line.
#
# DALVO_JOBS, when set, bounds the parallel jobs of builds and tests (on a
# shared machine); by default they take every processor.
#
# Every step prints one line to standard error; what the tools say at length
# goes to a log under build/logs/, whose path the step names and whose tail
# is shown when the step fails.

dalvo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dalvo_logs="$dalvo_root/build/logs"

# What a fresh Debian machine needs to build and test everything. The
# sanitizer runtime is added by ensure_build_packages: its package carries
# the version of the clang that is installed.
dalvo_build_packages=(cmake ninja-build g++ clang clang-format pkg-config
                      libgtest-dev libgmock-dev libbenchmark-dev
                      libedf-dev libcairo2-dev libssl-dev libcli11-dev
                      pybind11-dev python3-dev python3-numpy python3-pytest
                      parallel python3-distributed
                      libcpp-httplib-dev nlohmann-json3-dev
                      python3-pandas python3-mne
                      chromium chromium-driver python3-selenium python3-pil)

dalvo_step() { printf '%s\n' "$*" >&2; }

# Runs "$@" with its output in log file $1 (relative to build/logs); on
# failure shows the log's tail and where the whole of it is.
dalvo_logged() {
  local log="$dalvo_logs/$1"
  shift
  mkdir -p "$dalvo_logs"
  if ! "$@" >"$log" 2>&1 </dev/null; then
    tail -n 40 "$log" >&2
    dalvo_step "failed: $* (the whole log: $log)"
    return 1
  fi
}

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
  if [ "$(id -u)" -ne 0 ]; then
    dalvo_step "missing Debian packages; install them with:"
    dalvo_step "  sudo apt-get install ${missing[*]}"
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${dalvo_apt_updated:-}" ]; then
    dalvo_step "updating the Debian package lists (log: $dalvo_logs/apt.log)"
    dalvo_logged apt.log apt-get update || return 1
    dalvo_apt_updated=1
  fi
  dalvo_step "installing ${#missing[@]} Debian packages: ${missing[*]} (log: $dalvo_logs/apt-install.log)"
  dalvo_logged apt-install.log \
    apt-get install -y --no-install-recommends "${missing[@]}" || return 1
}

# The sanitizer runtime that goes with the installed clang: Debian ships it
# as libclang-rt-N-dev, N the clang's major version.
clang_runtime_package() {
  local version
  version=$(clang -dumpversion 2>/dev/null) || return 1
  printf 'libclang-rt-%s-dev\n' "${version%%.*}"
}

ensure_build_packages() {
  ensure_packages "${dalvo_build_packages[@]}" || return 1
  local runtime
  if ! runtime=$(clang_runtime_package); then
    dalvo_step "clang does not say its version (clang -dumpversion)"
    return 1
  fi
  ensure_packages "$runtime"
}

# True when build/PRESET must be configured: never configured by us, or the
# presets or any CMake file of the tree changed since the last configure
# (a stamp file beside the cache records when that was).
configure_stamp() { printf '%s\n' "$dalvo_root/build/$1/.configured-by-bootstrap"; }
needs_configure() {
  local stamp
  stamp=$(configure_stamp "$1")
  [ -f "$dalvo_root/build/$1/build.ninja" ] && [ -f "$stamp" ] || return 0
  [ -n "$(find "$dalvo_root" -path "$dalvo_root/build" -prune -o -path "$dalvo_root/.git" -prune \
            -o \( -name CMakeLists.txt -o -name CMakePresets.json -o -name '*.cmake' \) \
            -newer "$stamp" -print -quit)" ]
}

build_preset() {
  local preset=$1
  if needs_configure "$preset"; then
    dalvo_step "== $preset: configure (log: $dalvo_logs/$preset-configure.log)"
    (cd "$dalvo_root" && dalvo_logged "$preset-configure.log" cmake --preset "$preset") || return 1
    touch "$(configure_stamp "$preset")"
  fi
  dalvo_step "== $preset: build (log: $dalvo_logs/$preset-build.log)"
  (cd "$dalvo_root" && dalvo_logged "$preset-build.log" \
     cmake --build --preset "$preset" ${DALVO_JOBS:+-j "$DALVO_JOBS"}) || return 1
}

test_preset() {
  local preset=$1 log="$dalvo_logs/$1-test.log" status=0
  dalvo_step "== $preset: test (log: $log)"
  mkdir -p "$dalvo_logs"
  (cd "$dalvo_root" && ctest --preset "$preset" -j "${DALVO_JOBS:-$(nproc)}") \
    >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    # The names of the failed tests, or the log's tail when ctest stopped
    # before its summary; then where the whole output is.
    if grep -q 'tests passed' "$log"; then
      sed -n '/tests passed/,$p' "$log" >&2
    else
      tail -n 20 "$log" >&2
    fi
    dalvo_step "failed: the $preset tests (their output: $log)"
    return 1
  fi
  grep -E 'tests passed' "$log" | sed 's/^/   /' >&2
}
