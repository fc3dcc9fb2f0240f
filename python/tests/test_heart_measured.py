"""The twelve-lead heart measured on the files dalvo-synth writes, read back by
readers of their own (a format-16 reader for WFDB, MNE for EDF+, the csv
module for the ground truth): intervals on lead II and from the boundaries at
every rate, the isoelectric level at the boundaries, the limb relations on
the stored values, the Python package's files equal to the tool's, and every
lead a projection of the one dipole that X, Y and Z read back."""

import csv

import mne
import numpy as np
import pytest

import dalvo
from wfdb_files import read_wfdb_leads

RATE = 500
TWELVE = ("I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6")
# A wave is taken to have ended on the signal once lead II stays within
# 0.01 mV (a tenth of a millimetre on paper) of the baseline for 10 ms.
QUIET_MV = 0.01
QUIET_SAMPLES = 5


def read_beats(path):
    """The annotation CSV as {beat: {wave: sample}}."""
    beats = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            beats.setdefault(int(row["beat"]), {})[row["wave"]] = int(row["sample"])
    return beats


def quiet_from(v, k, step):
    """The first sample from k (walking by step) where v stays quiet."""
    while 0 < k < len(v) - QUIET_SAMPLES:
        if np.all(np.abs(v[k:k + step * QUIET_SAMPLES:step]) < QUIET_MV):
            return k
        k += step
    return k


def tangent_end_of_t(v, peak, before):
    """Where the tangent at the T wave's steepest fall (in the 120 ms after its
    peak, before sample `before`) meets the baseline."""
    slopes = np.diff(v[peak:min(peak + int(0.12 * RATE), before)])
    k = peak + int(np.argmin(slopes) if v[peak] > 0 else np.argmax(slopes))
    return k - v[k] / slopes[k - peak]


def ms(samples):
    return 1000.0 * samples / RATE


def spans_of_other_beats(beats, number):
    """The spans (first, last sample) of the waves of every other beat."""
    spans = []
    for other, b in beats.items():
        if other == number:
            continue
        for on, off in (("P_on", "P_off"), ("QRS_on", "QRS_off"), ("T_on", "T_off")):
            if on in b and off in b:
                spans.append((b[on], b[off]))
    return spans


@pytest.mark.parametrize("bpm", [40, 60, 100, 150, 180])
def test_intervals_on_lead_ii_and_in_the_boundaries_are_normal(dalvo_synth, tmp_path, bpm):
    dalvo_synth("--leads", "12", "--rate", str(RATE), "--duration", "10", "--hr", str(bpm),
                "-o", str(tmp_path / "r.hea"), "--annotations", str(tmp_path / "a.csv"))
    names, gains, values = read_wfdb_leads(tmp_path / "r.hea")
    ii = values[names.index("II")]
    beats = read_beats(tmp_path / "a.csv")
    first = min(beats)
    rr = 60.0 / bpm
    whole = {n: b for n, b in beats.items() if "P_on" in b and "T_off" in b}
    assert len(whole) >= int(10 / rr) - 2
    p_rides_on_t = False
    for n, b in whole.items():
        # From the boundaries.
        pr, p = ms(b["QRS_on"] - b["P_on"]), ms(b["P_off"] - b["P_on"])
        qrs, qt = ms(b["QRS_off"] - b["QRS_on"]), ms(b["T_off"] - b["QRS_on"])
        assert 120 <= pr <= 200 and 60 <= p < 120 and 80 <= qrs <= 110, (n, pr, p, qrs)
        assert 350 <= qt / rr ** (1 / 3) <= 440, (n, qt)
        assert b["P_off"] < b["QRS_on"] < b["QRS_off"] < b["T_on"] < b["T"] < b["T_off"], n
        # On lead II: the QRS and the QT (its end by the tangent method).
        on, off = quiet_from(ii, b["R"], -1), quiet_from(ii, b["R"], +1)
        assert 80 <= ms(off - on) <= 110, (n, ms(off - on))
        next_on = quiet_from(ii, beats[n + 1]["R"], -1) if "R" in beats.get(n + 1, {}) else len(ii)
        t_peak = off + int(np.argmax(np.abs(ii[off:off + int(0.6 * rr * RATE)])))
        assert ii[t_peak] > 0.1, (n, "T upright in II, like the QRS")
        qt_ii = ms(tangent_end_of_t(ii, t_peak, next_on) - on)
        assert 350 <= qt_ii / rr ** (1 / 3) <= 440, (n, qt_ii)
        # The P where the T before it has ended.
        previous = beats.get(n - 1, {})
        if "T_off" not in previous or previous["T_off"] < b["P_on"]:
            start = max(1, on - int(0.25 * RATE))
            p_peak = start + int(np.argmax(ii[start:on]))
            p_on, p_off = quiet_from(ii, p_peak, -1), quiet_from(ii, p_peak, +1)
            assert 0.1 <= ii[p_peak] <= 0.25, (n, ii[p_peak])
            assert 120 <= ms(on - p_on) <= 200 and 60 <= ms(p_off - p_on) < 120, (n, p_on, p_off)
            assert ms(on - p_off) >= 20, (n, "an isoelectric PR segment")
        elif n - 1 >= first:
            p_rides_on_t = True
        # Lead II is isoelectric at every boundary no other beat's wave spans
        # (0.03 mV; the file holds it to half a step of 0.1 uV).
        others = spans_of_other_beats(beats, n)
        for wave in ("P_on", "P_off", "QRS_on", "QRS_off", "T_on", "T_off"):
            k = b[wave]
            if not any(lo < k < hi for lo, hi in others):
                assert abs(ii[k]) <= 0.03, (n, wave, ii[k])
    # The next P rides on the T wave at high rates, as in sinus tachycardia.
    assert p_rides_on_t == (bpm >= 150)


@pytest.fixture(scope="module")
def noisy_twelve(tmp_path_factory):
    """A noisy 12-lead record as dalvo-synth writes it in WFDB and EDF+ and the
    same record from Python."""
    settings = {"leads": "12", "rate": RATE, "duration": 10, "hr": 75, "wander": "0.3",
                "mains": "0.1", "emg": 0.05, "motion": 0.4, "noise": 0.01}
    return settings, dalvo.synthesize(**settings), tmp_path_factory.mktemp("noisy")


def edf_steps_mv(path):
    """Each EDF signal's quantisation step, from its header's ranges."""
    head = path.read_bytes()
    count = int(head[252:256])
    fields = [8 * count * i + 256 + count * (16 + 80 + 8) for i in range(4)]
    def column(at):
        return np.array([float(head[at + 8 * j:at + 8 * j + 8]) for j in range(count)])
    pmin, pmax, dmin, dmax = (column(at) for at in fields)
    return (pmax - pmin) / (dmax - dmin)


def tool_options(settings):
    return [a for k, v in settings.items() for a in (f"--{k}", str(v))]


def test_stored_limb_leads_obey_the_relations_within_one_step(dalvo_synth, noisy_twelve):
    settings, record, tmp = noisy_twelve
    dalvo_synth(*tool_options(settings), "-o", str(tmp / "r.hea"))
    names, gains, values = read_wfdb_leads(tmp / "r.hea")
    assert len(set(gains)) == 1
    digital = {name: np.rint(v * gains[0]).astype(np.int64) for name, v in zip(names, values)}
    i, ii = digital["I"], digital["II"]
    # In whole steps: each stored value is rounded once, so the integer
    # relations miss by at most one step.
    for name, miss in (("III", digital["III"] - (ii - i)),
                       ("aVR", 2 * digital["aVR"] + (i + ii)),
                       ("aVL", 2 * digital["aVL"] - (2 * i - ii)),
                       ("aVF", 2 * digital["aVF"] - (2 * ii - i))):
        bound = 1 if name == "III" else 2
        assert np.max(np.abs(miss)) <= bound, name
    # The noise is there, and in every electrode.
    assert np.std(record.signal[names.index("V3")] -
                  dalvo.synthesize(leads="12", rate=RATE, duration=10, hr=75)
                  .signal[names.index("V3")]) > 0.05


def test_mne_reads_the_edf_as_twelve_ecg_channels_of_the_record(dalvo_synth, noisy_twelve):
    settings, record, tmp = noisy_twelve
    dalvo_synth(*tool_options(settings), "-o", str(tmp / "tool.edf"))
    record.to_edf(tmp / "python.edf")
    assert (tmp / "python.edf").read_bytes() == (tmp / "tool.edf").read_bytes()
    raw = mne.io.read_raw_edf(tmp / "tool.edf", preload=True, infer_types=True, verbose="error")
    assert raw.ch_names == list(record.leads) and len(raw.ch_names) == 12
    assert raw.get_channel_types() == ["ecg"] * 12
    assert raw.info["sfreq"] == RATE and raw.n_times == record.signal.shape[1]
    mv = raw.get_data() * 1000.0
    step = np.max(edf_steps_mv(tmp / "tool.edf")[:12])
    assert np.all(np.abs(mv - record.signal) <= 0.5 * step + 1e-9)
    lead = {name: mv[j] for j, name in enumerate(raw.ch_names)}
    for name, miss in (("III", lead["III"] - (lead["II"] - lead["I"])),
                       ("aVR", lead["aVR"] + (lead["I"] + lead["II"]) / 2),
                       ("aVL", lead["aVL"] - (lead["I"] - lead["II"] / 2)),
                       ("aVF", lead["aVF"] - (lead["II"] - lead["I"] / 2))):
        assert np.max(np.abs(miss)) <= 1.5 * step + 1e-9, name


@pytest.mark.parametrize("suffix", ["csv", "f32"])
def test_the_tools_csv_and_f32_hold_the_leads_sample_major(dalvo_synth, noisy_twelve, suffix):
    settings, record, tmp = noisy_twelve
    dalvo_synth(*tool_options(settings), "-o", str(tmp / f"tool.{suffix}"))
    getattr(record, f"to_{suffix}")(tmp / f"python.{suffix}")
    assert (tmp / f"python.{suffix}").read_bytes() == (tmp / f"tool.{suffix}").read_bytes()
    if suffix == "csv":
        with open(tmp / "tool.csv", newline="") as f:
            rows = list(csv.reader(f))
        assert rows[0] == ["time_s", *record.leads]
        table = np.array(rows[1:], dtype=np.float64)
        assert np.array_equal(table[:, 1:].T, record.signal)
        assert np.array_equal(table[:, 0], np.arange(len(table)) * (1.0 / RATE))
    else:
        frames = np.fromfile(tmp / "tool.f32", dtype="<f4").reshape(-1, 12)
        assert np.array_equal(frames.T, record.signal.astype(np.float32))


def test_every_lead_is_a_projection_of_the_dipole_that_x_y_z_read_back():
    # Clean, with ventricular beats: X is lead I (the dipole's x), Y is aVF
    # over its lead vector's length sqrt(3)/2, and each chest lead is one
    # fixed combination of X, Y and Z over the whole record.
    record = dalvo.synthesize(leads=",".join(TWELVE + ("X", "Y", "Z")), rate=RATE,
                              duration=10, pvc=0.1)
    lead = dict(zip(record.leads, record.signal))
    assert np.max(np.abs(lead["X"] - lead["I"])) <= 1e-9
    assert np.max(np.abs(lead["Y"] - 2.0 * lead["aVF"] / np.sqrt(3.0))) <= 1e-9
    dipole = np.column_stack([lead["X"], lead["Y"], lead["Z"]])
    assert np.std(lead["Z"]) > 0.1
    for name in ("V1", "V2", "V3", "V4", "V5", "V6"):
        weights = np.linalg.lstsq(dipole, lead[name], rcond=None)[0]
        assert np.max(np.abs(dipole @ weights - lead[name])) <= 1e-9, name
