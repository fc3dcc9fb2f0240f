"""Records of several leads: the signal as (leads, samples), equal to the
tool's frames and written as the tool writes them."""

import pickle

import numpy as np
import pytest

import dalvo
from conftest import doubles_from_f64hex


def read_wfdb_leads(hea):
    """A format-16 WFDB record of several signals: names, gains and values."""
    lines = [line for line in hea.read_text().splitlines() if not line.startswith("#")]
    _, nsig, _, nsamp = lines[0].split()[:4]
    nsig, nsamp = int(nsig), int(nsamp)
    names, gains, baselines = [], [], []
    for line in lines[1:1 + nsig]:
        fields = line.split()
        assert fields[1] == "16"
        gain, baseline = fields[2].split("/")[0].rstrip(")").split("(")
        gains.append(float(gain))
        baselines.append(float(baseline))
        names.append(fields[8])
    digital = np.fromfile(hea.with_name(lines[1].split()[0]), dtype="<i2")
    assert len(digital) == nsig * nsamp
    frames = digital.reshape(nsamp, nsig).astype(np.float64)
    values = (frames - np.array(baselines)) / np.array(gains)
    return names, np.array(gains), values.T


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


def read_mit_annotations(path):
    """A WFDB annotation file (MIT format) as (sample, code, aux) rows."""
    raw = path.read_bytes()
    rows, sample, i = [], 0, 0
    while i + 1 < len(raw):
        word = raw[i] | raw[i + 1] << 8
        i += 2
        code, value = word >> 10, word & 0x3FF
        if code == 0 and value == 0:
            break
        if code == 59:  # SKIP: a 32-bit interval follows, high half first
            high, low = (raw[i] | raw[i + 1] << 8), (raw[i + 2] | raw[i + 3] << 8)
            sample += high << 16 | low
            i += 4
        elif code == 63:  # AUX: the text of the annotation before
            text = raw[i:i + value]
            i += value + (value & 1)
            rows[-1] = (rows[-1][0], rows[-1][1], text.decode())
        elif code in (60, 61, 62):  # NUM, SUB, CHN of the annotation before
            pass
        else:
            sample += value
            rows.append((sample, code, ""))
    return rows


HEART_RHYTHMS = "sinus:3,afl:5,vt:2,bigeminy:6,trigeminy:6,sinus:3"


def test_the_hearts_rhythms_have_the_tools_labels_in_python_and_every_file(dalvo_synth, tmp_path):
    record = dalvo.synthesize(leads="12", rate=500, rhythm=HEART_RHYTHMS,
                              flutter_conduction="variable")
    dalvo_synth("--leads", "12", "--rate", "500", "--rhythm", HEART_RHYTHMS,
                "--flutter-conduction", "variable", "-o", str(tmp_path / "tool.hea"),
                "-o", str(tmp_path / "tool.edf"), "--annotations", str(tmp_path / "tool.csv"))
    record.to_wfdb(tmp_path / "ours")
    record.to_edf(tmp_path / "ours.edf")
    record.annotations_to_csv(tmp_path / "ours.csv")
    assert (tmp_path / "ours.atr").read_bytes() == (tmp_path / "tool.atr").read_bytes()
    assert (tmp_path / "ours.edf").read_bytes() == (tmp_path / "tool.edf").read_bytes()
    assert (tmp_path / "ours.csv").read_bytes() == (tmp_path / "tool.csv").read_bytes()
    # The beats Python labels are those of .atr, read here on their own.
    table = record.annotations
    at_r = table[table["wave"] == "R"]
    python_beats = [(int(s), str(label)) for s, label in zip(at_r["sample"], at_r["label"])]
    rows = read_mit_annotations(tmp_path / "tool.atr")
    atr_beats = [(s, {1: "N", 5: "V"}[code]) for s, code, _ in rows if code != 28]
    assert python_beats == atr_beats
    assert {label for _, label in atr_beats} == {"N", "V"}
    assert [aux for _, code, aux in rows if code == 28] == \
        ["(N", "(AFL", "(VT", "(B", "(T", "(N"]
