#!/usr/bin/env bash
# The main job: see the service at work. Builds what is missing, starts dalvo
# on two fresh FIFOs with standard input from /dev/null, has dalvo-ctl fetch
# a signal at the start-up settings and one at 120 bpm, writes CSV, EDF and
# PNG files into ./demo-out/, and stops the service with SIGTERM. No process
# and no FIFO is left behind, whatever happens: a failed step, or Ctrl-C.
set -euo pipefail
source "$(dirname "$0")/lib/bootstrap.sh"

ensure_build_packages
if ! build_preset release; then
  echo "demo: the build failed (above)" >&2
  exit 1
fi

dalvo="$dalvo_root/build/release/src/service/dalvo"
ctl="$dalvo_root/build/release/tools/dalvo-ctl/dalvo-ctl"
out="$PWD/demo-out"
mkdir -p "$out"

fifo_dir=""
service_pid=""

# Stops the service (SIGTERM is its orderly stop; SIGKILL only if it does not
# end within five seconds) and removes the FIFOs.
stop_service() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    local tries=0
    while kill -0 "$service_pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -KILL "$service_pid" 2>/dev/null || true
  fi
  [ -n "$service_pid" ] && wait "$service_pid" 2>/dev/null || true
  service_pid=""
  [ -n "$fifo_dir" ] && rm -rf "$fifo_dir"
  fifo_dir=""
}
on_exit() {
  local status=$?
  trap - EXIT INT TERM HUP
  stop_service
  [ "$status" -eq 0 ] || echo "demo: stopped early (status $status); the service is stopped, its FIFOs removed" >&2
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/dalvo-demo.XXXXXX")
mkfifo "$fifo_dir/in" "$fifo_dir/out"
"$dalvo" "$fifo_dir/in" "$fifo_dir/out" </dev/null >/dev/null 2>"$out/dalvo.log" &
service_pid=$!
echo "dalvo started: pid $service_pid, FIFOs in $fifo_dir (its log: $out/dalvo.log)"

# The service opens its FIFOs in its first moments; a controller that came
# sooner would find nobody reading its input. The log's first line says the
# FIFOs are open.
tries=0
until grep -q '^call io_open_read - done' "$out/dalvo.log"; do
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "demo: dalvo ended at start-up (its log: $out/dalvo.log)" >&2
    exit 1
  fi
  if [ "$tries" -ge 400 ]; then
    echo "demo: dalvo did not open its FIFOs within 20 s (its log: $out/dalvo.log)" >&2
    exit 1
  fi
  sleep 0.05
  tries=$((tries + 1))
done

run_ctl() { "$ctl" --in "$fifo_dir/in" --out "$fifo_dir/out" --timeout 20 "$@"; }

echo "service version: $(run_ctl version)"

# generate NAME [SETTINGS...]: one signal into NAME.csv, NAME.edf, NAME.png.
generate() {
  local name=$1 summary rate
  shift
  if ! summary=$(run_ctl generate "$@" -o "$out/$name.csv" -o "$out/$name.edf" \
                   --plot "$out/$name.png" 2>&1); then
    echo "$summary" >&2
    return 1
  fi
  rate=$(sed -n 's/.*heart rate \([0-9.]*\) bpm measured from \([0-9]*\) R peaks.*/\1 bpm (\2 R peaks)/p' \
         <<<"$summary")
  echo "  ${name}: heart rate measured ${rate:-not measurable}"
}

echo "generating ..."
generate ecg-default
generate ecg-120bpm --hr 120

stop_service
echo "dalvo stopped"
echo "files in $out:"
for f in "$out"/ecg-default.{csv,edf,png} "$out"/ecg-120bpm.{csv,edf,png}; do
  echo "  $f"
done
echo "open the plots: $out/ecg-default.png $out/ecg-120bpm.png"
