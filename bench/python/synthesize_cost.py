"""What dalvo.synthesize costs beyond the engine alone, at 60 bpm.

Runs the engine's Google Benchmark (BM_GenerateSignal/60 of synthesis_bench)
and times dalvo.synthesize(hr=60) in this interpreter, with and without the
ground truth (fiducials and RR rows, which the engine alone does not find),
alternating them a few times and keeping each one's best, so that a busy
machine hurts all alike. Prints the times and the overheads in per cent.
On a loaded machine compare instruction counts instead (valgrind
--tool=callgrind on N and 3N calls; the difference over 2N is one call).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/synthesize_cost.py \\
        build/release/bench/synthesis/synthesis_bench
"""

import json
import subprocess
import sys
import time

import dalvo


def engine_seconds(bench):
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_GenerateSignal/60$", "--benchmark_format=json",
         "--benchmark_min_time=1"], capture_output=True, text=True, check=True).stdout
    run = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
    return run["real_time"] * scale


def package_seconds(ground_truth, seconds=1.0):
    dalvo.synthesize(hr=60, ground_truth=ground_truth)  # warm up
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        dalvo.synthesize(hr=60, ground_truth=ground_truth)
        n += 1
    return (time.perf_counter() - start) / n


def main():
    bench = sys.argv[1]
    engine, bare, full = [], [], []
    for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 3):
        engine.append(engine_seconds(bench))
        bare.append(package_seconds(False))
        full.append(package_seconds(True))
    e, b, f = min(engine), min(bare), min(full)
    print(f"engine alone (generate_signal, hr 60):      {e * 1e3:.2f} ms")
    print(f"dalvo.synthesize(hr=60, ground_truth=False): {b * 1e3:.2f} ms  {100 * (b / e - 1):+.1f} %")
    print(f"dalvo.synthesize(hr=60):                     {f * 1e3:.2f} ms  {100 * (f / e - 1):+.1f} %")


if __name__ == "__main__":
    main()
