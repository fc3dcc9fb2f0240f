"""dalvo.load_dataset on a dataset the real dalvo-synth made: the array
memory-mapped and equal to the package's own records of the manifest's
settings; the manifest typed, as a DataFrame and, without pandas, as a
structured array; incomplete datasets refused naming the file."""

import csv
import sys

import numpy as np
import pytest

import dalvo

JOB = ["--leads", "12", "--rate", "250", "--duration", "3", "--format", "npy",
       "--sample", "rhythm=choice:sinus:3;af:3", "--sample", "hr=uniform:55:95",
       "--sample", "seed=uniform:1:1000", "--sample", "pvc=uniform:0.1:0.4",
       "--records", "4", "--dataset-seed", "7", "--progress", "never"]


@pytest.fixture(scope="module")
def dataset(tmp_path_factory, dalvo_synth):
    out = tmp_path_factory.mktemp("dataset") / "set"
    dalvo_synth("batch", "--out", str(out), *JOB)
    return out


def settings_of(row):
    """The record's settings from its manifest row, as synthesize takes them."""
    return {"leads": "12", "rate": 250, "duration": 3.0, "rhythm": row["rhythm"],
            "hr": float(row["hr"]), "seed": int(row["seed"]), "pvc": float(row["pvc"])}


def test_the_array_is_mapped_and_holds_each_rows_record(dataset):
    signals, manifest = dalvo.load_dataset(dataset)
    assert isinstance(signals, np.memmap) and not signals.flags.writeable
    assert signals.shape == (4, 12, 750) and signals.dtype == np.float32
    for i in range(len(manifest)):
        row = {name: manifest[name][i] for name in ("rhythm", "hr", "seed", "pvc")}
        record = dalvo.synthesize(**settings_of(row))
        assert signals[i].tobytes() == record.signal.astype(np.float32).tobytes(), i


def test_the_manifest_is_a_typed_data_frame_with_pandas(dataset):
    pandas = pytest.importorskip("pandas")
    _, manifest = dalvo.load_dataset(str(dataset))
    assert isinstance(manifest, pandas.DataFrame)
    assert list(manifest["name"]) == [f"rec00000{i}" for i in range(1, 5)]
    assert manifest["seed"].dtype == np.int64 and manifest["nbeats"].dtype == np.int64
    assert manifest["hr"].dtype == np.float64 and manifest["s_af"].dtype == np.float64
    assert sorted(manifest["rhythm"]) == ["af:3", "af:3", "sinus:3", "sinus:3"]
    assert ((manifest["hr"] >= 55) & (manifest["hr"] <= 95)).all()
    # A setting not given is NaN; the beats by label add up to all beats.
    assert manifest["beats"].isna().all()
    assert (manifest["n_N"] + manifest["n_V"] == manifest["nbeats"]).all()
    assert list(manifest.columns) == open(dataset / "manifest.csv").readline().strip().split(",")


def test_without_pandas_the_manifest_is_a_structured_array(dataset, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas now fails
    signals, manifest = dalvo.load_dataset(dataset)
    assert isinstance(manifest, np.ndarray) and manifest.dtype.names is not None
    assert manifest.shape == (4,) and signals.shape[0] == 4
    assert manifest["seed"].dtype == np.int64 and manifest["hr"].dtype == np.float64
    # Every cell as the CSV holds it, read here by the csv module.
    with open(dataset / "manifest.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert manifest.dtype.names == tuple(rows[0])
    for column, name in enumerate(rows[0]):
        cells = [row[column] for row in rows[1:]]
        values = manifest[name]
        if values.dtype.kind == "f":
            assert [np.nan if c == "" else float(c) for c in cells] == \
                pytest.approx(list(values), nan_ok=True, rel=0, abs=0), name
        elif values.dtype.kind == "i":
            assert [int(c) for c in cells] == list(values), name
        else:
            assert cells == list(values), name


def test_an_incomplete_dataset_is_refused_naming_what_is_missing(tmp_path, dalvo_synth):
    parts = tmp_path / "parts"
    for k in ("0", "1"):
        dalvo_synth("batch", "--out", str(parts), *JOB, "--shard", f"{k}/2")
    with pytest.raises(FileNotFoundError, match="join them with dalvo-synth merge-manifests"):
        dalvo.load_dataset(parts)
    dalvo_synth("merge-manifests", str(parts))
    signals, manifest = dalvo.load_dataset(parts)
    assert signals.shape == (4, 12, 750) and len(manifest) == 4

    files = tmp_path / "files"
    dalvo_synth("batch", "--out", str(files), "--format", "f32", "--progress", "never")
    with pytest.raises(FileNotFoundError, match=r"signals\.npy: no array: .* --format npy"):
        dalvo.load_dataset(files)
