"""The tests' own readers of WFDB records, independent of dalvo's writers.

A record's header and format-16 signal file, and its MIT annotation file word
by word, read with nothing but the file formats' rules, so that a test (or a
bench) compares what dalvo wrote with what it meant to write.
"""

import struct
from pathlib import Path

import numpy as np

# The beat codes of MIT annotation files, by code, from the field's code list.
BEAT_LETTERS = {1: "N", 2: "L", 3: "R", 4: "a", 5: "V", 6: "F", 7: "J", 8: "A", 9: "S", 10: "E",
                11: "j", 12: "/", 13: "Q", 25: "B", 30: "?", 34: "e", 35: "n", 38: "f", 41: "r"}
RHYTHM_CODE = 28
SKIP, NUM, SUB, CHN, AUX = 59, 60, 61, 62, 63


def read_wfdb_leads(hea):
    """A format-16 WFDB record of several signals: names, gains and values."""
    lines = [line for line in Path(hea).read_text().splitlines() if not line.startswith("#")]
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
    digital = np.fromfile(Path(hea).with_name(lines[1].split()[0]), dtype="<i2")
    assert len(digital) == nsig * nsamp
    frames = digital.reshape(nsamp, nsig).astype(np.float64)
    values = (frames - np.array(baselines)) / np.array(gains)
    return names, np.array(gains), values.T


def read_mit(path):
    """(beats, rhythm changes) of an MIT annotation file: [(sample, letter)] and
    [(sample, aux text)]."""
    data = open(path, "rb").read()
    beats, rhythm, time, at, last = [], [], 0, 0, None
    while True:
        (word,) = struct.unpack_from("<H", data, at)
        at += 2
        code, number = word >> 10, word & 0x3FF
        if code == 0 and number == 0:
            return beats, rhythm
        if code == SKIP:
            high, low = struct.unpack_from("<HH", data, at)
            time += struct.unpack("<i", struct.pack("<I", high << 16 | low))[0]
            at += 4
        elif code == AUX:
            if last == RHYTHM_CODE:
                rhythm.append((time, data[at:at + number].decode("ascii")))
            at += number + (number & 1)
        elif code in (NUM, SUB, CHN):
            pass
        else:
            time += number
            last = code
            if code in BEAT_LETTERS:
                beats.append((time, BEAT_LETTERS[code]))
