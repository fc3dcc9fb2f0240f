"""components=True: the clean record and each noise component, the columns
dalvo-synth --components writes, bit for bit."""

import csv

import numpy as np
import pytest

import dalvo


def read_columns(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    names = rows[0]
    values = np.array([[float(v) for v in row] for row in rows[1:]])
    return {name: values[:, i] for i, name in enumerate(names)}


CASES = [
    pytest.param({"duration": 8}, ["--duration", "8"], ["clean"], id="no-noise"),
    pytest.param({"duration": 8, "snr": 6}, ["--duration", "8", "--snr", "6"],
                 ["clean", "wander", "emg", "motion"], id="snr"),
    pytest.param({"duration": 8, "wander": "0.2", "mains": "0.05:60", "noise_seed": 4},
                 ["--duration", "8", "--wander", "0.2", "--mains", "0.05:60", "--noise-seed", "4"],
                 ["clean", "wander", "mains"], id="amplitudes"),
    pytest.param({"duration": 8, "noise": 0.02, "emg": 0.05},
                 ["--duration", "8", "--noise", "0.02", "--emg", "0.05"],
                 ["clean", "emg", "uniform"], id="uniform-and-emg"),
    pytest.param({"rhythm": "sinus:4,af:4", "motion": 0.3},
                 ["--rhythm", "sinus:4,af:4", "--motion", "0.3"], ["clean", "motion"],
                 id="rhythm-model"),
]


@pytest.mark.parametrize("settings, options, names", CASES)
def test_components_are_the_tools_columns(dalvo_synth, tmp_path, settings, options, names):
    record, parts = dalvo.synthesize(**settings, components=True)
    assert isinstance(record, dalvo.Record)
    assert list(parts) == names
    path = tmp_path / "parts.csv"
    dalvo_synth(*options, "--components", str(path), "-o", str(tmp_path / "x.csv"))
    tool = read_columns(path)
    assert list(tool) == ["time_s", *names]
    for name in names:
        assert parts[name].dtype == np.float64 and len(parts[name]) == len(record)
        assert parts[name].tobytes() == tool[name].tobytes(), name
    # The record is the same as without the components.
    assert record.signal.tobytes() == dalvo.synthesize(**settings).signal.tobytes()


def test_the_record_is_the_clean_record_plus_its_components_in_order():
    record, parts = dalvo.synthesize(duration=6, wander="0.3", emg=0.05, motion=0.4,
                                     components=True)
    total = parts["clean"].copy()
    for name in ("wander", "emg", "motion"):
        total += parts[name]
    assert total.tobytes() == record.signal.tobytes()
    assert not parts["clean"].flags.writeable  # views of the record, not copies
