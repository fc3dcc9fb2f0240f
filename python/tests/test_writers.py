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


def read_wfdb_signal(hea):
    """A format-16 single-signal WFDB record, read from its header and .dat."""
    lines = [line for line in hea.read_text().splitlines() if not line.startswith("#")]
    name, nsig, fs, nsamp = lines[0].split()[:4]
    fields = lines[1].split()
    assert int(nsig) == 1 and fields[1] == "16"
    gain, baseline = fields[2].split("/")[0].rstrip(")").split("(")
    digital = np.fromfile(hea.with_name(fields[0]), dtype="<i2")
    assert len(digital) == int(nsamp)
    assert int(fields[5]) == digital[0]  # initial value
    assert int(fields[6]) == np.int16(digital.astype(np.int64).sum() & 0xFFFF)  # checksum
    return float(fs), (digital - float(baseline)) / float(gain), float(gain)


def test_wfdb_record_reads_back_within_half_a_step(record, tmp_path):
    record.to_wfdb(tmp_path / "rec")  # ".hea" is added
    fs, values, gain = read_wfdb_signal(tmp_path / "rec.hea")
    assert fs == record.rate
    assert gain >= 1000  # at least microvolt resolution
    assert np.max(np.abs(values - record.signal)) <= 0.5 / gain + 1e-12
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "rec.atr", "rec.dat", "rec.hea", "rec.pqrst"]


# The fields of an EDF signal header, in file order, with their widths; each
# field is stored for every signal before the next field begins.
EDF_SIGNAL_FIELDS = [("label", 16), ("transducer", 80), ("unit", 8), ("pmin", 8), ("pmax", 8),
                     ("dmin", 8), ("dmax", 8), ("prefilter", 80), ("nsamp", 8), ("reserved", 32)]


def read_edf_signal(path):
    """Signal 0 of an EDF(+) file in physical units, from the header's scaling."""
    raw = path.read_bytes()
    header_bytes, nrecords, ns = int(raw[184:192]), int(raw[236:244]), int(raw[252:256])
    fields, offset = {}, 256
    for name, width in EDF_SIGNAL_FIELDS:
        fields[name] = [raw[offset + width * i:offset + width * (i + 1)].decode("ascii").strip()
                        for i in range(ns)]
        offset += width * ns
    assert offset == header_bytes and fields["label"][0] == "ECG II"
    counts = [int(n) for n in fields["nsamp"]]
    data = np.frombuffer(raw[header_bytes:], dtype="<i2").reshape(nrecords, sum(counts))
    digital = data[:, :counts[0]].reshape(-1).astype(np.float64)
    pmin, pmax, dmin, dmax = (float(fields[f][0]) for f in ("pmin", "pmax", "dmin", "dmax"))
    step = (pmax - pmin) / (dmax - dmin)
    return (digital - dmin) * step + pmin, step


def test_edf_signal_reads_back_within_half_a_step(record, tmp_path):
    path = tmp_path / "rec.edf"
    record.to_edf(path)
    assert path.read_bytes()[:8] == b"0       "
    values, step = read_edf_signal(path)
    n = len(record)
    assert len(values) >= n  # the last data record is padded
    assert np.max(np.abs(values[:n] - record.signal)) <= step / 2 + 1e-9


WRITERS = ["to_csv", "to_f32", "to_edf", "to_wfdb", "annotations_to_csv", "rr_to_csv"]


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_a_nul_in_a_path_is_refused_as_open_does(record, tmp_path, writer, as_bytes):
    path = str(tmp_path / "e.edf") + "\0.txt"
    with pytest.raises(ValueError) as caught:
        getattr(record, writer)(path.encode() if as_bytes else path)
    with pytest.raises(ValueError) as opened:
        open(path, "w")
    assert str(caught.value) == str(opened.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("writer", ["annotations_to_csv", "rr_to_csv"])
def test_ground_truth_files_of_a_record_without_it_raise_as_its_attributes_do(tmp_path, writer):
    bare = dalvo.synthesize(hr=66, ground_truth=False)
    with pytest.raises(ValueError) as attribute:
        bare.annotations
    with pytest.raises(ValueError) as caught:
        getattr(bare, writer)(tmp_path / "truth.csv")
    assert str(caught.value) == str(attribute.value)
    assert list(tmp_path.iterdir()) == []


# The annotation CSV as dalvo-synth --annotations writes it, beat labels
# included where a rhythm setting is in use.
LABELLED = [
    pytest.param({}, [], False, id="classic"),
    pytest.param({"pvc_at": [3, 7], "pac_at": [5], "duration": 12},
                 ["--pvc-at", "3,7", "--pac-at", "5", "--duration", "12"], True, id="ectopic"),
    pytest.param({"rhythm": "sinus:4,af:6"}, ["--rhythm", "sinus:4,af:6"], True, id="af"),
]


@pytest.mark.parametrize("settings, options, labelled", LABELLED)
def test_annotation_csv_and_labels_are_the_tools(dalvo_synth, tmp_path, settings, options,
                                                  labelled):
    record = dalvo.synthesize(**settings)
    ours, tools = tmp_path / "ours.csv", tmp_path / "tool.csv"
    record.annotations_to_csv(ours)
    dalvo_synth(*options, "--annotations", str(tools), "-o", str(tmp_path / "x.csv"))
    assert ours.read_bytes() == tools.read_bytes()
    with open(tools, newline="") as f:
        rows = list(csv.DictReader(f))
    assert ("label" in rows[0]) == labelled
    labels = [r["label"] for r in rows] if labelled else ["N"] * len(rows)
    assert record.annotations["label"].tolist() == labels
    beat_labels = {r["beat"]: r["label"] for r in rows if labelled and r["wave"] == "R"}
    if "pvc_at" in settings:
        assert [beat_labels[str(b)] for b in (3, 5, 7)] == ["V", "A", "V"]
