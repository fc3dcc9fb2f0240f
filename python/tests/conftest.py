"""Shared fixtures: the real dalvo-synth program the package is compared with."""

import os
import subprocess

import numpy as np
import pytest


@pytest.fixture(scope="session")
def dalvo_synth():
    """Runs the dalvo-synth under test; returns the CompletedProcess."""
    program = os.environ.get("DALVO_SYNTH")
    if not program:
        pytest.fail("DALVO_SYNTH must name the dalvo-synth program (ctest sets it)")

    def run(*args, check=True):
        return subprocess.run([program, *args], capture_output=True, text=True, check=check)

    return run


def doubles_from_f64hex(text):
    """Reads `--format f64hex` output: one frame a line, its leads' little-endian
    doubles separated by commas."""
    raw = bytes.fromhex("".join(text.replace(",", " ").split()))
    return np.frombuffer(raw, dtype="<f8")
