"""Records of several leads: the signal as (leads, samples), equal to the
tool's frames and written as the tool writes them."""

import pickle

import numpy as np
import pytest

import dalvo
from conftest import doubles_from_f64hex
from wfdb_files import read_wfdb_leads


@pytest.mark.parametrize("leads, count", [("12", 12), ("limb", 6), ("I,V2,Z", 3)])
def test_leads_are_rows_of_a_view_equal_to_the_tools_frames(dalvo_synth, tmp_path, leads, count):
    record = dalvo.synthesize(leads=leads, duration=3, hr=75)
    assert record.signal.shape == (count, 3 * 256) and len(record) == 3 * 256
    assert not record.signal.flags.writeable
    tool = doubles_from_f64hex(
        dalvo_synth("--leads", leads, "--duration", "3", "--hr", "75", "--format", "f64hex").stdout)
    # The tool prints frames, one lead after another in each: the signal's
    # columns, one after another.
    assert np.ascontiguousarray(record.signal.T).tobytes() == tool.tobytes()
    # The names are the tool's, as its WFDB header says them; the files too.
    tool_hea = tmp_path / "tool.hea"
    dalvo_synth("--leads", leads, "--duration", "3", "--hr", "75", "-o", str(tool_hea))
    names, gains, _ = read_wfdb_leads(tool_hea)
    assert record.leads == tuple(names) and len(names) == count
    record.to_wfdb(tmp_path / "ours")
    for part in ("hea", "dat", "atr"):
        assert (tmp_path / f"ours.{part}").read_bytes() == \
            (tmp_path / f"tool.{part}").read_bytes().replace(b"tool", b"ours"), part
    _, _, values = read_wfdb_leads(tmp_path / "ours.hea")
    assert np.all(np.abs(values - record.signal) <= 0.5 / gains[:, None] + 1e-12)
    # A pickled record keeps its leads.
    copy = pickle.loads(pickle.dumps(record))
    assert copy.leads == record.leads and copy.signal.tobytes() == record.signal.tobytes()


def test_the_leads_take_a_list_of_names_too():
    by_text = dalvo.synthesize(leads="II,V5", duration=2)
    by_list = dalvo.synthesize(leads=["II", "V5"], duration=2)
    assert by_list.leads == ("II", "V5") and by_list.settings["leads"] == by_text.settings["leads"]
    assert by_list.signal.tobytes() == by_text.signal.tobytes()
    with pytest.raises(TypeError, match="^leads must be a text, not a list holding int$"):
        dalvo.synthesize(leads=["II", 5])


# Datasets of several leads: batch takes --leads as any setting, and its npy
# array holds one (leads, samples) row per record, whatever the shard.
GRID_OF_LEADS = [{"hr": hr, "axis": axis} for hr in (60, 120) for axis in (0, 90)]


def test_batch_npy_rows_are_the_records_leads_in_float32(dalvo_synth, tmp_path):
    common = ["--leads", "12", "--rate", "500", "--duration", "2", "--progress", "never",
              "--vary", "hr=60,120", "--vary", "axis=0,90", "--format", "npy"]
    dalvo_synth("batch", "--out", str(tmp_path / "whole"), *common)
    for k in (0, 1):
        dalvo_synth("batch", "--out", str(tmp_path / "shards"), "--shard", f"{k}/2", *common)
    dalvo_synth("merge-manifests", str(tmp_path / "shards"))
    whole = np.load(tmp_path / "whole" / "signals.npy")
    assert whole.shape == (4, 12, 1000) and whole.dtype == np.float32
    assert (tmp_path / "shards" / "signals.npy").read_bytes() == \
        (tmp_path / "whole" / "signals.npy").read_bytes()
    for row, settings in zip(whole, GRID_OF_LEADS):
        record = dalvo.synthesize(leads="12", rate=500, duration=2, **settings)
        assert row.tobytes() == record.signal.astype(np.float32).tobytes(), settings


def test_batch_npy_refuses_records_of_different_leads(dalvo_synth, tmp_path):
    run = dalvo_synth("batch", "--out", str(tmp_path / "set"), "--vary", "leads=12;II,V1",
                      "--duration", "2", "--format", "npy", "--progress", "never", check=False)
    assert run.returncode == 1
    assert "--format npy needs records of one number of leads: record 2 has 2, the first 12" \
        in run.stderr
    assert not (tmp_path / "set" / "signals.npy").exists()


def test_batch_wfdb_and_synthesize_many_make_the_records_of_their_leads(dalvo_synth, tmp_path):
    dalvo_synth("batch", "--out", str(tmp_path / "set"), "--vary", "leads=12;II,V1;limb",
                "--duration", "2", "--hr", "90", "--format", "wfdb", "--progress", "never")
    wanted = [{"leads": leads, "duration": 2, "hr": 90} for leads in ("12", "II,V1", "limb")]
    many = dalvo.synthesize_many(wanted, workers=2)
    for i, (settings, record) in enumerate(zip(wanted, many), start=1):
        single = dalvo.synthesize(**settings)
        assert record.leads == single.leads and record.signal.tobytes() == single.signal.tobytes()
        names, gains, values = read_wfdb_leads(tmp_path / "set" / f"rec{i:06d}.hea")
        assert tuple(names) == record.leads
        assert np.all(np.abs(values - record.signal) <= 0.5 / gains[:, None] + 1e-12)
