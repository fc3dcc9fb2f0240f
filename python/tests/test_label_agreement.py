"""One record's beat labels and rhythm texts, the same in every form dalvo gives them.

A record with ectopic beats and rhythm changes is made by dalvo-synth as a
WFDB record (its .atr read here word by word, independently of the writer),
an annotation CSV and an EDF+ file (read by MNE), and by the Python package
(Record.annotations and Record.rhythm). Every form must hold the same beats
at the same samples with the same labels, and the same rhythm changes with
the same texts; the CSV's rhythm column must be the rhythm in force at each
beat. CASES is the table: a new label or rhythm gets a row of its own, with
the labels and texts the record must show.
"""

import csv

import mne
import pytest

import dalvo
from wfdb_files import read_mit


# id, settings (Python keywords; dalvo-synth takes each as --name value),
# the beat labels and the rhythm texts the record must show.
CASES = [
    pytest.param({"duration": 60, "pvc": 0.15, "pac": 0.12, "rhythm": "sinus:20,af:20,sinus:20",
                  "seed": 4},
                 {"N", "V", "A"}, {"(N", "(AFIB"}, id="one-lead-pvc-pac-af"),
    pytest.param({"duration": 30, "pvc_at": [4, 9], "pac_at": [6], "seed": 2},
                 {"N", "V", "A"}, {"(N"}, id="one-lead-beats-chosen"),
    pytest.param({"leads": "12", "duration": 40, "pvc": 0.15, "pac": 0.12,
                  "rhythm": "sinus:15,af:15,sinus:10", "seed": 7},
                 {"N", "V", "A"}, {"(N", "(AFIB"}, id="twelve-leads-pvc-pac-af"),
    pytest.param({"leads": "12", "rate": 500,
                  "rhythm": "sinus:3,afl:5,vt:2,bigeminy:6,trigeminy:6,sinus:3",
                  "flutter_conduction": "variable"},
                 {"N", "V"}, {"(N", "(AFL", "(VT", "(B", "(T"}, id="twelve-leads-afl-vt-b-t"),
    pytest.param({"duration": 30, "rhythm": "bigeminy:10,sinus:5,trigeminy:15", "seed": 3},
                 {"N", "V"}, {"(B", "(N", "(T"}, id="one-lead-bigeminy-trigeminy"),
    pytest.param({"leads": "12", "bbb": "left", "duration": 20, "pvc_at": [5], "pac_at": [9],
                  "rhythm": "sinus:12,af:8", "seed": 5},
                 {"L", "V", "A"}, {"(N", "(AFIB"}, id="twelve-leads-lbbb-pvc-pac-af"),
    pytest.param({"leads": "V1,I,V6", "bbb": "right", "rate": 500,
                  "rhythm": "sinus:4,bigeminy:6,afl:5"},
                 {"R", "V"}, {"(N", "(B", "(AFL"}, id="three-leads-rbbb-bigeminy-afl"),
    pytest.param({"leads": "12", "rate": 500,
                  "rhythm": "sinus:4,avb1:6,wenckebach:8,mobitz2:8,chb:10,junctional:8",
                  "escape": "ventricular", "seed": 3},
                 {"N", "E", "j"}, {"(N", "(BI", "(BII", "(BIII", "(NOD"}, id="twelve-leads-av-blocks"),
    pytest.param({"leads": "12", "rate": 500, "bbb": "right",
                  "rhythm": "sinus:3,wenckebach:8,junctional:6", "seed": 6},
                 {"R", "j"}, {"(N", "(BII", "(NOD"}, id="twelve-leads-rbbb-wenckebach-junctional"),
]


def tool_options(settings):
    """The dalvo-synth options of the Python keywords."""
    options = []
    for name, value in settings.items():
        text = ",".join(map(str, value)) if isinstance(value, list) else str(value)
        options += ["--" + name.replace("_", "-"), text]
    return options


def read_annotation_csv(path):
    """[(sample, label, rhythm)] of the R rows of dalvo's annotation CSV."""
    with open(path, newline="") as f:
        return [(int(r["sample"]), r["label"], r["rhythm"]) for r in csv.DictReader(f)
                if r["wave"] == "R"]


def read_edf(path):
    """(beats, rhythm changes) of an EDF+ file's annotations, read by MNE, onsets
    in samples: a beat is a one-letter annotation, a rhythm change one that
    opens with '('."""
    raw = mne.io.read_raw_edf(path, preload=False, verbose="error")
    rate = raw.info["sfreq"]
    notes = [(round(onset * rate), text) for onset, text in
             zip(raw.annotations.onset, raw.annotations.description)]
    return ([n for n in notes if len(n[1]) == 1],
            [n for n in notes if n[1].startswith("(")])


def rhythm_in_force(changes, sample):
    texts = [text for at, text in changes if at <= sample]
    return texts[-1] if texts else ""


@pytest.mark.parametrize("settings, labels, rhythms", CASES)
def test_labels_and_rhythms_agree_in_atr_csv_edf_and_python(dalvo_synth, tmp_path, settings,
                                                           labels, rhythms):
    options = tool_options(settings)
    dalvo_synth(*options, "-o", str(tmp_path / "rec.hea"), "--annotations",
                str(tmp_path / "ann.csv"))
    dalvo_synth(*options, "-o", str(tmp_path / "rec.edf"))
    record = dalvo.synthesize(**settings)

    atr_beats, atr_rhythm = read_mit(tmp_path / "rec.atr")
    assert {label for _, label in atr_beats} == labels
    assert {text for _, text in atr_rhythm} == rhythms
    # Every change after the first sits on a beat: the R that opens its rhythm.
    beat_samples = {sample for sample, _ in atr_beats}
    assert all(sample in beat_samples for sample, _ in atr_rhythm[1:])

    csv_rows = read_annotation_csv(tmp_path / "ann.csv")
    assert [(sample, label) for sample, label, _ in csv_rows] == atr_beats
    assert [text for _, _, text in csv_rows] == [
        rhythm_in_force(atr_rhythm, sample) for sample, _ in atr_beats]

    edf_beats, edf_rhythm = read_edf(tmp_path / "rec.edf")
    assert edf_beats == atr_beats
    assert edf_rhythm == atr_rhythm

    r = record.annotations[record.annotations["wave"] == "R"]
    assert list(zip(r["sample"].tolist(), r["label"].tolist())) == atr_beats
    assert list(zip(record.rhythm["sample"].tolist(), record.rhythm["rhythm"].tolist())) == atr_rhythm


# rhythm, its text, the beat letters it repeats; on the classic model and
# on the heart of leads.
PATTERNS = [
    pytest.param("bigeminy", "(B", "NV", {}, id="bigeminy-classic"),
    pytest.param("trigeminy", "(T", "NNV", {}, id="trigeminy-classic"),
    pytest.param("bigeminy", "(B", "NV", {"leads": "12", "rate": 500}, id="bigeminy-leads"),
    pytest.param("trigeminy", "(T", "NNV", {"leads": "12", "rate": 500}, id="trigeminy-leads"),
]


@pytest.mark.parametrize("name, text, period, heart", PATTERNS)
def test_bigeminy_and_trigeminy_repeat_their_beats_in_atr(dalvo_synth, tmp_path, name, text,
                                                          period, heart):
    settings = {**heart, "hr": 80, "rhythm": f"sinus:5,{name}:30,sinus:5"}
    dalvo_synth(*tool_options(settings), "-o", str(tmp_path / "rec.hea"))
    beats, rhythm = read_mit(tmp_path / "rec.atr")
    assert [t for _, t in rhythm] == ["(N", text, "(N"]
    (_, _), (start, _), (end, _) = rhythm
    # From the R that opens the pattern's first interval (a sinus beat) to
    # the one before the R that closes its last.
    letters = "".join(label for sample, label in beats if start <= sample < end)
    assert letters[0] == "N"
    assert letters in period * (len(letters) // len(period) + 2), letters
    assert letters.count("V") >= 30 * 80 / 60 / len(period) - 2
    assert {label for sample, label in beats if not start < sample <= end} == {"N"}
