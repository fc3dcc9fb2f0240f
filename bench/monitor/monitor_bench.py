#!/usr/bin/env python3
"""The monitor over time, in a real browser: the time from a sample's
instant to its drawing on the page, and whether the server's memory and the
page's JavaScript heap stay flat.

    bench/monitor/monitor_bench.py DALVO_SYNTH [MINUTES] [-- SETTINGS...]

Starts `DALVO_SYNTH serve --port 0 SETTINGS` and headless chromium on its
page, and every 30 s reads the server's resident memory (/proc/PID/status),
the page's JS heap after two full garbage collections (chromium's gc(),
exposed by --js-flags=--expose-gc), and
the latencies the page noted since the last reading (window.dalvoMonitor:
for every message, its drawing time minus its last sample's instant). At
the end it prints each reading and the 50th, 95th and 99th percentiles of
the latency over the whole run. A benchmark, not a test: it prints figures
and judges nothing.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    args = sys.argv[1:]
    settings = args[args.index("--") + 1:] if "--" in args else []
    args = args[:args.index("--")] if "--" in args else args
    synth = args[0]
    minutes = float(args[1]) if len(args) > 1 else 10.0
    server = subprocess.Popen([synth, "serve", "--port", "0", *settings],
                              stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().rsplit(" ", 1)[1].strip()
    profile = tempfile.mkdtemp(prefix="dalvo-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,900", "--user-data-dir=" + profile,
                 "--js-flags=--expose-gc"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    latencies = []
    try:
        driver.get(url)
        print("minute  server_rss_kib  js_heap_kib  messages  missed  p95_ms")
        start = time.monotonic()
        while True:
            time.sleep(30)  # a benchmark's sampling period, not a test's wait
            taken = driver.execute_script(
                "const m = window.dalvoMonitor; const l = m.latencies.splice(0);"
                "return [l, m.messages, m.missed];")
            latencies += taken[0]
            # Two full collections: what is left is what the page holds.
            heap = driver.execute_script(
                "gc(); gc(); return performance.memory.usedJSHeapSize") // 1024
            elapsed = (time.monotonic() - start) / 60
            p95 = percentile(taken[0], 95) if taken[0] else float("nan")
            print(f"{elapsed:6.1f}  {resident_kib(server.pid):14d}  {heap:11d}  "
                  f"{taken[1]:8d}  {taken[2]:6d}  {p95:6.1f}", flush=True)
            if elapsed >= minutes:
                break
    finally:
        driver.quit()
        server.send_signal(signal.SIGTERM)
        server.wait()
        shutil.rmtree(profile, ignore_errors=True)
    print(f"latency over {len(latencies)} messages: p50 {percentile(latencies, 50):.1f} ms, "
          f"p95 {percentile(latencies, 95):.1f} ms, p99 {percentile(latencies, 99):.1f} ms")


if __name__ == "__main__":
    main()
