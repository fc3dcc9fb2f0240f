"""Annotations, RR rows and exact lengths: the same as dalvo-synth's files."""

import csv

import numpy as np
import pytest

import dalvo
from conftest import doubles_from_f64hex


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


CASES = [
    pytest.param({}, [], id="defaults"),
    pytest.param({"hr": 150, "hrstd": 5, "seed": 3}, ["--hr", "150", "--hrstd", "5", "--seed", "3"],
                 id="fast-and-variable"),
    pytest.param({"beats": 40}, ["--beats", "40"], id="beats"),
    pytest.param({"duration": 12.5, "rate": 360}, ["--duration", "12.5", "--rate", "360"],
                 id="duration"),
]


@pytest.mark.parametrize("settings, options", CASES)
def test_ground_truth_equals_the_tools_files(dalvo_synth, tmp_path, settings, options):
    record = dalvo.synthesize(**settings)
    ann, rr = tmp_path / "ann.csv", tmp_path / "rr.csv"
    tool = dalvo_synth(*options, "--format", "f64hex", "--annotations", str(ann), "--rr", str(rr))
    assert record.signal.tobytes() == doubles_from_f64hex(tool.stdout).tobytes()

    rows = read_csv(ann)
    assert len(rows) == len(record.annotations) > 0
    assert [int(r["sample"]) for r in rows] == record.annotations["sample"].tolist()
    assert [r["wave"] for r in rows] == record.annotations["wave"].tolist()
    assert [int(r["beat"]) for r in rows] == record.annotations["beat"].tolist()

    rr_rows = read_csv(rr)
    assert len(rr_rows) == len(record.rr)
    assert [int(r["r_sample"]) for r in rr_rows] == record.rr["r_sample"].tolist()
    assert np.array_equal([float(r["rr_s"]) for r in rr_rows], record.rr["rr_s"])


def test_exact_lengths():
    record = dalvo.synthesize(beats=25, hr=72)
    # Beat 0's R at sample 0, where the record starts, then beats 1 to 25.
    r = record.annotations[record.annotations["wave"] == "R"]
    assert len(r) == 26 and r["sample"][0] == 0 and list(r["beat"]) == list(range(26))
    assert len(dalvo.synthesize(duration=10, rate=500)) == 5000
    # Both are the start of the whole run with the same settings.
    whole = dalvo.synthesize(hr=72).signal
    assert record.signal.tobytes() == whole[:len(record)].tobytes()
    with pytest.raises(ValueError, match="beats and duration"):
        dalvo.synthesize(beats=10, duration=10)


def test_r_annotations_sit_on_the_peaks():
    record = dalvo.synthesize(hr=90, seed=2)
    r = record.annotations[record.annotations["wave"] == "R"]["sample"]
    s = record.signal
    for k in r[1:-1]:
        # Within one sample of the local maximum.
        assert abs(int(np.argmax(s[k - 3:k + 4])) - 3) <= 1, k
        assert s[k] >= 0.8 * s.max()
    rr_s = np.diff(r) / record.rate
    assert abs(60 / rr_s.mean() - 90) < 3


def test_without_ground_truth_the_signal_is_the_same_and_the_truth_absent(tmp_path):
    full = dalvo.synthesize(hr=66, seed=4)
    bare = dalvo.synthesize(hr=66, seed=4, ground_truth=False)
    assert bare.signal.tobytes() == full.signal.tobytes()
    for part in ("annotations", "rhythm", "rr"):
        with pytest.raises(ValueError, match="ground_truth=False"):
            getattr(bare, part)
    bare.to_wfdb(tmp_path / "bare")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bare.dat", "bare.hea"]
    # An exact number of beats needs the beats found: the truth comes along.
    assert (dalvo.synthesize(beats=12, ground_truth=False).annotations["wave"] == "R").sum() == 13
