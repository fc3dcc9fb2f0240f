#!/usr/bin/env python3
"""The heart's ectopic and atrial rhythms measured on what dalvo-synth writes.

For flutter, ventricular tachycardia, bigeminy and trigeminy it makes WFDB
records with dalvo-synth, reads them back on their own (the .hea and
the format-16 .dat, the MIT .atr word by word, with the tests' readers in
python/tests/wfdb_files.py; the annotation CSV's
fiducials) and prints one Markdown table per rhythm: the ventricular rate,
the QRS width, the F waves' frequency, the conduction ratio, the beat
labels and the rhythm texts. It takes some seconds, so it is a bench, not a
test; the tests (tests/signals/flutter_waves_test.cpp,
tests/signals/rhythm_plan_test.cpp) check the same quantities on shorter
records against their targets.

    rhythms_measured.py [PATH/TO/dalvo-synth]   (default: build/release's)

The F waves' frequency is the strongest line between 3.5 and 6.5 Hz of lead
II: over the stretches from a T's end to the next QRS's onset where such a
stretch holds a whole F wave (3:1 and 4:1), else over the whole of flutter.
At 2:1 every other wave sits on a QRS, so the line there is the waves' and
the beats' together (twice the ventricular rate); with variable conduction
the beats are irregular and the line is the waves' alone.
"""
import csv
import os
import subprocess
import sys
import tempfile

import numpy as np

# The tests' own readers of WFDB records, independent of the writers.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python", "tests"))
from wfdb_files import read_mit, read_wfdb_leads  # noqa: E402

RATE = 500


def read_fiducials(path):
    """{beat: {wave: sample}} of the annotation CSV."""
    beats = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            beats.setdefault(int(row["beat"]), {})[row["wave"]] = int(row["sample"])
    return beats


def make(tool, directory, name, options):
    hea = os.path.join(directory, name + ".hea")
    csv_path = os.path.join(directory, name + ".csv")
    subprocess.run([tool, "--rate", str(RATE), *options, "-o", hea, "--annotations", csv_path],
                   check=True)
    names, _, x = read_wfdb_leads(hea)
    beats, rhythm = read_mit(os.path.join(directory, name + ".atr"))
    return names, x, beats, rhythm, read_fiducials(csv_path)


def strongest_hz(x, keep, lo=3.5, hi=6.5, step=0.005):
    k = np.nonzero(keep)[0]
    values = x[k]
    best, best_power = lo, -1.0
    for hz in np.arange(lo, hi + step / 2, step):
        w = 2 * np.pi * hz / RATE
        power = np.dot(values, np.cos(w * k)) ** 2 + np.dot(values, np.sin(w * k)) ** 2
        if power > best_power:
            best, best_power = hz, power
    return best


def in_rhythm(rhythm, text):
    """[from, to) samples of the first episode of `text` (to: the next change)."""
    for i, (at, t) in enumerate(rhythm):
        if t == text:
            return at, rhythm[i + 1][0] if i + 1 < len(rhythm) else None
    raise ValueError(text)


def qrs_ms(fiducials, r_samples):
    by_r = {b["R"]: b for b in fiducials.values() if "R" in b}
    widths = [1000.0 * (by_r[r]["QRS_off"] - by_r[r]["QRS_on"]) / RATE for r in r_samples]
    return min(widths), max(widths)


def quiet_width_ms(x, r, eps=0.002):
    """Where every lead falls within eps mV of zero on both sides of an R."""
    on = off = r
    while on > 0 and np.abs(x[:, on]).max() > eps:
        on -= 1
    while off < x.shape[1] - 1 and np.abs(x[:, off]).max() > eps:
        off += 1
    return 1000.0 * (off - on) / RATE


def flutter_rows(tool, directory):
    print("| flutter rate | conduction | ventricular bpm | measured ratios (share) "
          "| F-wave Hz (target) | QRS ms | beat labels | rhythm texts |")
    print("|---|---|---|---|---|---|---|---|")
    for bpm, conduction in [(300, "2:1"), (240, "2:1"), (360, "2:1"), (250, "3:1"),
                            (300, "4:1"), (350, "4:1"), (300, "variable")]:
        names, x, beats, rhythm, fid = make(
            tool, directory, "afl", ["--leads", "12", "--rhythm", "sinus:2,afl:40",
                                     "--flutter-rate", str(bpm), "--flutter-conduction",
                                     conduction])
        start, _ = in_rhythm(rhythm, "(AFL")
        rs = [s for s, _ in beats if s >= start]
        rr = np.diff(rs)[1:] / RATE  # after the coupling from the last sinus beat
        ratios = np.rint(rr * bpm / 60.0).astype(int)
        shares = ", ".join(f"{k}:1 {np.mean(ratios == k):.2f}" for k in sorted(set(ratios)))
        ii = x[names.index("II")]
        keep = np.zeros(x.shape[1], bool)
        period = RATE * 60.0 / bpm
        settled = start + RATE  # the waves have faded in
        ordered = [fid[n] for n in sorted(fid)]
        for b, after in zip(ordered, ordered[1:]):
            if "T_off" in b and "QRS_on" in after and b["T_off"] >= settled and \
                    after["QRS_on"] - b["T_off"] > period:
                keep[b["T_off"] + 1:after["QRS_on"]] = True
        where = "between beats"
        if keep.sum() < RATE:
            keep[settled:] = True
            where = "all of flutter"
        hz = strongest_hz(ii, keep)
        lo, hi = qrs_ms(fid, rs[1:])
        labels = "".join(sorted({label for s, label in beats if s > start}))
        texts = " ".join(t for _, t in rhythm)
        print(f"| {bpm}/min | {conduction} | {60.0 / rr.mean():.1f} | {shares} "
              f"| {hz:.3f} ({bpm / 60.0:.3f}), {where} | {lo:.0f}–{hi:.0f} | {labels} "
              f"| {texts} |")


def vt_rows(tool, directory):
    print("| vt rate | beats in run | measured bpm (min–max) | QRS ms, fiducials "
          "| QRS ms, signal quiet to quiet | beat labels in run | rhythm texts |")
    print("|---|---|---|---|---|---|---|")
    for bpm in (120, 170, 250):
        names, x, beats, rhythm, fid = make(
            tool, directory, "vt", ["--leads", "12", "--rhythm", "sinus:3,vt:10,sinus:3",
                                    "--vt-rate", str(bpm)])
        start, end = in_rhythm(rhythm, "(VT")
        run = [(s, label) for s, label in beats if start < s <= end]
        rs = [s for s, _ in run]
        rate = 60.0 * RATE / np.diff(rs)
        lo, hi = qrs_ms(fid, rs)
        quiet = [quiet_width_ms(x, r) for r in rs]
        labels = "".join(sorted({label for _, label in run}))
        texts = " ".join(t for _, t in rhythm)
        print(f"| {bpm} | {len(run)} | {rate.mean():.1f} ({rate.min():.1f}–{rate.max():.1f}) "
              f"| {lo:.0f}–{hi:.0f} | {min(quiet):.0f}–{max(quiet):.0f} | {labels} "
              f"| {texts} |")
    names, x, beats, rhythm, fid = make(tool, directory, "vt",
                                        ["--leads", "II", "--rhythm", "sinus:3,vt:0.01,sinus:4"])
    shortest = sum(label == "V" for _, label in beats)
    print(f"\nA vt episode of 0.01 s gives a run of {shortest} V beats.")


def pattern_rows(tool, directory):
    print("| rhythm | heart | V every | V / beats in episode | coupling / sinus RR "
          "| coupling + pause / sinus RR | labels (first 12) | rhythm texts |")
    print("|---|---|---|---|---|---|---|---|")
    for name, leads in [("bigeminy", "12"), ("trigeminy", "12"), ("bigeminy", None),
                        ("trigeminy", None)]:
        options = ["--hr", "72", "--rhythm", f"sinus:4,{name}:60,sinus:4"]
        if leads:
            options += ["--leads", leads]
        names, x, beats, rhythm, fid = make(tool, directory, "pattern", options)
        start, end = in_rhythm(rhythm, "(" + name[0].upper())
        inside = [(s, label) for s, label in beats if start < s <= end]
        letters = "".join(label for _, label in inside)
        v_at = [i for i, c in enumerate(letters) if c == "V"]
        gaps = sorted(set(np.diff(v_at)))
        sinus = 60.0 / 72.0
        all_r = [s for s, _ in beats]
        coupling, cycle = [], []
        for s, label in inside:
            i = all_r.index(s)
            if label == "V" and i + 1 < len(all_r):
                coupling.append((s - all_r[i - 1]) / RATE / sinus)
                cycle.append((all_r[i + 1] - all_r[i - 1]) / RATE / sinus)
        texts = " ".join(t for _, t in rhythm)
        print(f"| {name} | {'12 leads' if leads else 'classic'} | {gaps} "
              f"| {letters.count('V')} / {len(letters)} "
              f"| {np.mean(coupling):.3f} | {np.mean(cycle):.3f} ({min(cycle):.3f}–{max(cycle):.3f}) "
              f"| {letters[:12]} | {texts} |")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "..", "build", "release", "tools", "dalvo-synth", "dalvo-synth")
    with tempfile.TemporaryDirectory() as directory:
        print("### Atrial flutter (afl), 12 leads at 500 Hz, 40 s\n")
        flutter_rows(tool, directory)
        print("\n### Ventricular tachycardia (vt), 12 leads at 500 Hz, a 10 s episode\n")
        vt_rows(tool, directory)
        print("\n### Bigeminy and trigeminy at 72 bpm, 60 s episodes\n")
        pattern_rows(tool, directory)


if __name__ == "__main__":
    main()
