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
    assert record.settings["pvc_at"] == "3,5" and record.settings["pac"] is None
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
