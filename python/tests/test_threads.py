"""synthesize_many and the GIL: parallel runs equal serial ones, bit for bit."""

import hashlib
import os
import sys
import threading
import time

import pytest

import dalvo

GRID = [{"hr": hr, "seed": seed, "noise": noise}
        for hr in (45, 60, 90, 150) for seed in (1, 2) for noise in (0, 0.01)]


def test_pool_results_equal_serial_ones_in_input_order():
    serial = [dalvo.synthesize(**s) for s in GRID]
    for workers in (1, 3, None):
        pooled = dalvo.synthesize_many(GRID, workers=workers)
        assert len(pooled) == len(GRID)
        for want, got in zip(serial, pooled):
            assert got.signal.tobytes() == want.signal.tobytes()
            assert got.settings == want.settings


def test_pool_error_names_the_failing_index():
    settings = [{"hr": 60}, {"hr": 70}, {"hr": 500}, {"hr": 80}]
    with pytest.raises(ValueError, match=r"^settings\[2\]: hr must be between 10 and 200$"):
        dalvo.synthesize_many(settings, workers=2)
    with pytest.raises(TypeError, match=r"^settings\[1\]: "):
        dalvo.synthesize_many([{}, {"bpm": 60}])


def test_pool_edges():
    assert dalvo.synthesize_many([]) == []
    with pytest.raises(ValueError):
        dalvo.synthesize_many([{}], workers=0)


def test_python_runs_while_a_synthesis_is_in_progress():
    # With a switch interval far beyond the test, a thread holding the GIL
    # keeps it until it blocks: the counter below can only move while the
    # other thread is inside synthesize if synthesize gives the GIL up.
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    counter = 0
    done = threading.Event()
    moved_during_a_call = []

    def synthesise_until_overlap_seen():
        for _ in range(20):
            before = counter
            dalvo.synthesize(hr=10)
            moved_during_a_call.append(counter != before)
            if moved_during_a_call[-1]:
                break
        done.set()

    try:
        worker = threading.Thread(target=synthesise_until_overlap_seen)
        worker.start()
        while not done.is_set():
            counter += 1
            time.sleep(0)  # lets the worker take the GIL between its calls
        worker.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert any(moved_during_a_call)


def cpu_per_wall_of_two_threads(work):
    """CPU time over wall time while two threads run `work` once each."""
    threads = [threading.Thread(target=work) for _ in range(2)]
    wall0, cpu0 = time.perf_counter(), time.process_time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return (time.process_time() - cpu0) / (time.perf_counter() - wall0)


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two cores")
def test_two_threads_use_two_cores():
    # Holding the GIL, two threads can never use more CPU time than wall
    # time (the ratio stays at 1 or below); releasing it, they use nearly
    # twice as much when two cores are free, so the two finish in clearly
    # less than twice one's time. Whether two cores are free right now is
    # judged by a control that surely releases the GIL (hashing a large
    # buffer), run in alternation with the syntheses: the test fails only
    # when the control found two free cores several times and the syntheses
    # never used them. A held GIL can never pass, however long it tries.
    data = b"\x5a" * (24 << 20)

    def synthesise():
        for _ in range(3):
            dalvo.synthesize(hr=30)

    def control():
        hashlib.sha256(data).digest()

    ours, controls = [], []
    for _ in range(30):
        controls.append(round(cpu_per_wall_of_two_threads(control), 2))
        ours.append(round(cpu_per_wall_of_two_threads(synthesise), 2))
        if ours[-1] > 1.25:
            return
    free = sum(c > 1.5 for c in controls)
    if free < 3:
        pytest.skip(f"the machine rarely had two free cores (control: {controls})")
    pytest.fail(f"two synthesising threads never used two cores: {ours}; control: {controls}")
