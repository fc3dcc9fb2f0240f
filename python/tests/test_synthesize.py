"""dalvo.synthesize against the dalvo-synth program, and its errors."""

import numpy as np
import pytest

import dalvo
from conftest import doubles_from_f64hex

# Settings and the same run as dalvo-synth options.
CASES = [
    pytest.param({}, [], id="defaults"),
    pytest.param({"hr": 120}, ["--hr", "120"], id="hr120"),
    pytest.param(
        {"hr": 72.5, "lf": 0.12, "hf": 0.3, "ratio": 0.25, "hrstd": 2, "noise": 0.05, "seed": 7},
        ["--hr", "72.5", "--lf", "0.12", "--hf", "0.3", "--ratio", "0.25", "--hrstd", "2",
         "--noise", "0.05", "--seed", "7"],
        id="every-heart-setting-and-noise",
    ),
    pytest.param({"hr": 40, "rate": 512}, ["--hr", "40", "--rate", "512"], id="rate512"),
]


@pytest.mark.parametrize("settings, options", CASES)
def test_signal_equals_the_tool_bit_for_bit(dalvo_synth, settings, options):
    record = dalvo.synthesize(**settings)
    tool = doubles_from_f64hex(dalvo_synth(*options, "--format", "f64hex").stdout)
    assert record.signal.dtype == np.float64
    assert len(record.signal) == len(tool) > 0
    assert record.signal.tobytes() == tool.tobytes()
    assert record.rate == float(dict(settings).get("rate", 256))


def test_settings_report_what_was_used():
    settings = dalvo.synthesize(hr=72.5, seed=9).settings
    assert settings["hr"] == 72.5 and settings["seed"] == 9
    assert settings["lf"] == 0.1 and settings["rate"] == 256


def test_signal_is_a_read_only_view_that_outlives_its_record():
    signal = dalvo.synthesize(hr=90).signal
    expected = dalvo.synthesize(hr=90).signal.copy()
    assert not signal.flags.writeable
    with pytest.raises(ValueError):
        signal[0] = 1.0
    assert signal.base is not None  # the record's buffer, not a copy
    import gc

    gc.collect()
    assert signal.tobytes() == expected.tobytes()


# Bad values: the same message as the tool prints after "dalvo-synth: ".
BAD = [
    ({"hr": 9.5}, ["--hr=9.5"]),
    ({"hr": 201}, ["--hr=201"]),
    ({"lf": 0.6}, ["--lf=0.6"]),
    ({"ratio": -0.1}, ["--ratio=-0.1"]),
    ({"hrstd": 7}, ["--hrstd=7"]),
    ({"seed": 0}, ["--seed=0"]),
    ({"rate": 32}, ["--rate=32"]),
    ({"seed": 1.5}, ["--seed=1.5"]),
    ({"hr": float("nan")}, ["--hr=nan"]),
]


@pytest.mark.parametrize("settings, options", BAD, ids=[str(b[0]) for b in BAD])
def test_bad_value_raises_the_tools_message(dalvo_synth, settings, options):
    tool = dalvo_synth(*options, check=False)
    assert tool.returncode == 2
    message = tool.stderr.strip().removeprefix("dalvo-synth: ").removesuffix(
        " (see dalvo-synth --help)")
    with pytest.raises(ValueError) as caught:
        dalvo.synthesize(**settings)
    assert str(caught.value) == message


@pytest.mark.parametrize("value", [True, [60], "sixty"])
def test_non_numbers_are_refused(value):
    with pytest.raises((TypeError, ValueError)):
        dalvo.synthesize(hr=value)


def test_unknown_keyword_is_a_type_error():
    with pytest.raises(TypeError):
        dalvo.synthesize(heart_rate=60)


def test_every_setting_is_a_keyword_and_matches_the_batch(dalvo_synth, tmp_path):
    record = dalvo.synthesize(hr=70, rhythm="sinus:10,af:20", pvc_at="3,5")
    assert record.settings["rhythm"] == "sinus:10,af:20"
    assert record.settings["pvc_at"] == [3, 5] and record.settings["pac"] is None
    assert len(record) == 30 * 256
    out = tmp_path / "set"
    dalvo_synth("batch", "--out", str(out), "--hr", "70", "--rhythm", "sinus:10,af:20",
                "--pvc-at", "3,5", "--progress", "never")
    import csv
    import hashlib

    with open(out / "manifest.csv", newline="") as f:
        (row,) = list(csv.DictReader(f))
    assert row["sha256"] == hashlib.sha256(record.signal.astype("<f8").tobytes()).hexdigest()
    assert int(row["nbeats"]) == (record.annotations["wave"] == "R").sum()
    with pytest.raises(TypeError, match="unexpected keyword argument 'bpm'"):
        dalvo.synthesize(bpm=60)


# Values of the wrong type, and the plain words that say so.
WRONG_TYPES = [
    ({"hr": "72"}, "hr must be a number, not str"),
    ({"hr": None}, "hr must be a number, not None"),
    ({"seed": None}, "seed must be a number, not None"),
    ({"rate": "256"}, "rate must be a number, not str"),
    ({"hrstd": True}, "hrstd must be a number, not bool"),
    ({"pvc": "0.1"}, "pvc must be a number, not str"),
    ({"pvc_at": 5}, "pvc_at must be a list of beat numbers, not int"),
    ({"pvc_at": [5, 1.5]}, "pvc_at must be a list of beat numbers, not a list holding float"),
    ({"rhythm": 30}, "rhythm must be a text, not int"),
    ({"ground_truth": "yes"}, "ground_truth must be True or False, not str"),
    ({"ground_truth": 1}, "ground_truth must be True or False, not int"),
    ({"components": None}, "components must be True or False, not None"),
]


@pytest.mark.parametrize("settings, message", WRONG_TYPES, ids=[m for _, m in WRONG_TYPES])
def test_a_value_of_the_wrong_type_is_a_type_error_in_plain_words(settings, message):
    with pytest.raises(TypeError) as caught:
        dalvo.synthesize(**settings)
    assert str(caught.value) == message


@pytest.mark.parametrize("workers, message", [
    ("2", "workers must be a whole number or None, not str"),
    (2.0, "workers must be a whole number or None, not float"),
    (True, "workers must be a whole number or None, not bool"),
])
def test_workers_of_the_wrong_type_is_a_type_error(workers, message):
    with pytest.raises(TypeError) as caught:
        dalvo.synthesize_many([{}], workers=workers)
    assert str(caught.value) == message


# Typed values and the dalvo-synth options that make the same record.
TYPED = [
    pytest.param({"rate": 250.0, "duration": 4}, ["--rate", "250", "--duration", "4"],
                 id="whole-setting-as-whole-float"),
    pytest.param({"pvc_at": [10, 5], "duration": 12}, ["--pvc-at", "5,10", "--duration", "12"],
                 id="beat-list-as-list"),
    pytest.param({"pac_at": (3,), "pvc": 0.1, "duration": 12},
                 ["--pac-at", "3", "--pvc", "0.1", "--duration", "12"], id="tuple-and-probability"),
    pytest.param({"hr": np.float64(75), "seed": np.int64(3), "beats": 20},
                 ["--hr", "75", "--seed", "3", "--beats", "20"], id="numpy-numbers"),
]


@pytest.mark.parametrize("settings, options", TYPED)
def test_typed_values_make_the_tools_record(dalvo_synth, settings, options):
    record = dalvo.synthesize(**settings)
    tool = doubles_from_f64hex(dalvo_synth(*options, "--format", "f64hex").stdout)
    assert record.signal.tobytes() == tool.tobytes()


def test_whole_numbers_are_checked_as_integers():
    # As a double 2^53 + 1 would read as 2^53, which is in range.
    with pytest.raises(ValueError, match="^noise_seed must be between 0 and 9007199254740992$"):
        dalvo.synthesize(wander="0.1", noise_seed=2**53 + 1)
    with pytest.raises(ValueError, match="^seed must be between 1 and 2147483646$"):
        dalvo.synthesize(seed=2**70)
    with pytest.raises(ValueError, match="^rate needs a whole number, not '250.5'$"):
        dalvo.synthesize(rate=250.5)
    with pytest.raises(ValueError, match="invalid pvc_at '3,0'"):
        dalvo.synthesize(pvc_at=[3, 0])


PYTHON_TYPES = {"whole": int, "real": float, "list": list, "text": str}


@pytest.mark.parametrize("settings", [
    {},
    {"hr": 72, "rate": 250.0, "beats": 30, "pvc_at": [9, 4], "pac": 0.05},
    {"snr": 6, "noise_mix": "wander=1,emg=2", "duration": 10, "hr_schedule": "0:60,10:90"},
    {"wander": "0.2:0.3", "motion": 0.5, "noise_seed": 7, "rhythm": "sinus:5,af:5"},
], ids=["defaults", "numbers-and-beats", "snr", "noise-and-rhythm"])
def test_settings_have_one_type_each_and_make_the_record_again(settings):
    record = dalvo.synthesize(**settings)
    in_force = record.settings
    types = {name: kind for name, kind, _ in dalvo._core.setting_types()}
    assert list(in_force) == list(types)
    for name, value in in_force.items():
        assert value is None or type(value) is PYTHON_TYPES[types[name]], (name, value)
        if isinstance(value, list):
            assert all(type(v) is int for v in value), (name, value)
    for name, value in settings.items():
        want = sorted(value) if isinstance(value, list) else value
        assert in_force[name] == want, name
    again = dalvo.synthesize(**in_force)
    assert again.signal.tobytes() == record.signal.tobytes()
    assert again.settings == in_force


def test_version_is_the_tools(dalvo_synth):
    assert dalvo.__version__ == dalvo_synth("--version").stdout.split()[-1]
    assert "__version__" in dalvo.__all__


def test_a_record_of_several_leads_is_a_leads_by_samples_view_of_its_frames():
    # Frames are sample-major (lead I then lead II of each sample); the
    # signal shows them as (leads, samples) without a copy.
    lead_i, lead_ii = np.arange(6, dtype=np.float64), -np.arange(6, dtype=np.float64) / 4
    frames = np.column_stack([lead_i, lead_ii]).reshape(-1)
    empty_int, empty_byte = np.zeros(0, np.int64), np.zeros(0, np.uint8)
    data = dalvo._core.RecordData.from_parts(
        frames, ["I", "II"], 256.0, empty_int, empty_byte, empty_int, empty_byte, empty_int,
        empty_int, np.zeros(0), np.zeros(0), [], True, [], "two leads")
    record = dalvo.Record(data)
    assert record.leads == ("I", "II") and len(record) == 6
    assert record.signal.shape == (2, 6)
    assert record.signal[0].tobytes() == lead_i.tobytes()
    assert record.signal[1].tobytes() == lead_ii.tobytes()
    assert np.shares_memory(record.signal, data.frames) and not record.signal.flags.writeable
    import pickle

    copy = pickle.loads(pickle.dumps(record))
    assert copy.leads == record.leads and copy.signal.tobytes() == record.signal.tobytes()
    # One lead stays one-dimensional, as ever.
    assert dalvo.synthesize(duration=1).signal.shape == (256,) and dalvo.synthesize().leads == ()
