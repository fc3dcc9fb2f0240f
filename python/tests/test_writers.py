"""Record writers: the files read back by readers of their own, and failures."""

import csv
import re

import numpy as np
import pytest

import dalvo


@pytest.fixture(scope="module")
def record():
    return dalvo.synthesize(hr=75, noise=0.01, seed=4)


def test_csv_reads_back_to_the_same_doubles(record, tmp_path, dalvo_synth):
    path = tmp_path / "rec.csv"
    record.to_csv(path)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["time_s", "ecg_mv"]
    values = np.array([float(v) for _, v in rows[1:]])
    times = np.array([float(t) for t, _ in rows[1:]])
    assert values.tobytes() == record.signal.tobytes()
    assert times[1] == 1 / record.rate and times[-1] == (len(record) - 1) * (1 / record.rate)
    # The same bytes as the tool writes for the same settings.
    tool = tmp_path / "tool.csv"
    dalvo_synth("--hr", "75", "--noise", "0.01", "--seed", "4", "-o", str(tool))
    assert path.read_bytes() == tool.read_bytes()


def test_f32_holds_the_samples_as_single_precision(record, tmp_path):
    path = tmp_path / "rec.f32"
    record.to_f32(str(path))
    floats = np.fromfile(path, dtype="<f4")
    assert floats.tobytes() == record.signal.astype("<f4").tobytes()


def test_failure_names_the_file_and_leaves_nothing_behind(record, tmp_path):
    missing = tmp_path / "no-such-dir" / "rec.csv"
    with pytest.raises(dalvo.RecordError) as caught:
        record.to_csv(missing)
    assert isinstance(caught.value, OSError)
    # The writers' own wording, with the file asked for and the reason.
    assert re.fullmatch(rf"cannot \w+ '{re.escape(str(missing))}': No such file or directory",
                        str(caught.value)), str(caught.value)
    assert list(tmp_path.iterdir()) == []
