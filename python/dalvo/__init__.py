"""dalvo: deterministic synthetic ECG records in Python.

Every record comes from the same engine as the ``dalvo-synth`` tool: equal
settings give the same samples, bit for bit, as ``dalvo-synth --format
f64hex`` prints them.

>>> import dalvo
>>> rec = dalvo.synthesize(hr=72, seed=3)
>>> rec.signal.dtype, rec.rate
(dtype('float64'), 256.0)

Several records at once, on all cores (the synthesis releases the GIL):

>>> recs = dalvo.synthesize_many([{"hr": hr} for hr in (50, 60, 70)])
"""

from __future__ import annotations

import numbers
import os
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Iterable, Mapping, Optional, Union

import numpy as np

from . import _core

__all__ = [
    "Record", "RecordError", "synthesize", "synthesize_many", "ANNOTATION_DTYPE", "RR_DTYPE",
]

#: Raised when a file cannot be written; the message names the file and the reason.
RecordError = _core.RecordError

PathLike = Union[str, "os.PathLike[str]"]

#: The dtype of :attr:`Record.annotations`: one row per wave fiducial.
ANNOTATION_DTYPE = np.dtype([("sample", "<i8"), ("wave", "<U1"), ("beat", "<i8")])
#: The dtype of :attr:`Record.rr`: one row per beat of the model's RR series.
RR_DTYPE = np.dtype(
    [("beat", "<i8"), ("r_sample", "<i8"), ("r_time_s", "<f8"), ("rr_s", "<f8")]
)

_WAVE_LETTERS = np.array(list("PQRST"), dtype="<U1")
_SETTING_KINDS = dict(_core.setting_kinds())


def _setting_text(name: str, value: Any) -> str:
    """The text dalvo-synth would be given for this value."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number, not a bool")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))  # shortest text that reads back to the same double
    if isinstance(value, str):
        return value
    raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def _parse_setting(name: str, text: str) -> Any:
    """A setting's text as a Python value by the setting's kind: float, int,
    or the text itself (a rhythm, a beat list); None when it is not set."""
    if text == "":
        return None
    kind = _SETTING_KINDS.get(name)
    if kind == "real":
        return float(text)
    if kind == "whole":
        return int(text)
    return text


class Record:
    """One synthesised ECG record and its ground truth (read-only).

    Every writer goes through the same C++ writers as the tools, and each file
    appears whole or not at all; a failure raises :class:`RecordError` (an
    :class:`OSError`) naming the file.

    Attributes:
        signal: the samples in mV, a read-only float64 array (a view of the
            engine's buffer, not a copy).
        rate: samples per second.
        annotations: wave fiducials, a structured array with fields
            ``sample`` (0-based), ``wave`` ("P", "Q", "R", "S" or "T") and
            ``beat`` (0 for the partial beat the record starts in).
        rr: the model's RR series, fields ``beat``, ``r_sample``,
            ``r_time_s``, ``rr_s``.
        settings: every setting in force, as a dict.
    """

    __slots__ = ("_data", "_annotations", "_rr")

    def __init__(self, data: _core.RecordData) -> None:
        self._data = data
        self._annotations: Optional[np.ndarray] = None
        self._rr: Optional[np.ndarray] = None

    @property
    def signal(self) -> np.ndarray:
        return self._data.signal

    @property
    def rate(self) -> float:
        return self._data.rate

    @property
    def settings(self) -> dict:
        return {name: _parse_setting(name, text) for name, text in self._data.settings}

    @property
    def annotations(self) -> np.ndarray:
        if self._annotations is None:
            sample, wave, beat, _ = self._data.fiducial_columns()
            table = np.empty(len(sample), dtype=ANNOTATION_DTYPE)
            table["sample"], table["wave"], table["beat"] = sample, _WAVE_LETTERS[wave], beat
            table.setflags(write=False)
            self._annotations = table
        return self._annotations

    @property
    def rr(self) -> np.ndarray:
        if self._rr is None:
            columns = self._data.rr_columns()
            table = np.empty(len(columns[0]), dtype=RR_DTYPE)
            for field, column in zip(RR_DTYPE.names, columns):
                table[field] = column
            table.setflags(write=False)
            self._rr = table
        return self._rr

    def to_csv(self, path: PathLike) -> None:
        """Writes ``time_s,ecg_mv`` rows, as dalvo-synth does (17 significant digits)."""
        self._data.write(os.fspath(path), "csv")

    def to_f32(self, path: PathLike) -> None:
        """Writes the samples as little-endian single-precision floats, no header."""
        self._data.write(os.fspath(path), "f32")

    def to_edf(self, path: PathLike) -> None:
        """Writes an EDF+ file: one ECG signal in mV, an annotation "R" per R peak."""
        self._data.write(os.fspath(path), "edf")

    def to_wfdb(self, path: PathLike) -> None:
        """Writes a WFDB record: NAME.hea, NAME.dat, NAME.atr (beats), NAME.pqrst (waves).

        ``path`` is ``NAME.hea`` or ``NAME`` (".hea" is added).
        """
        path = os.fspath(path)
        if not path.lower().endswith(".hea"):
            path += ".hea"
        self._data.write(path, "wfdb")

    def annotations_to_csv(self, path: PathLike) -> None:
        """Writes the fiducials as ``sample,time_s,wave,beat`` rows."""
        self._data.write(os.fspath(path), "annotations")

    def rr_to_csv(self, path: PathLike) -> None:
        """Writes the model's RR series as ``beat,r_sample,r_time_s,rr_s`` rows."""
        self._data.write(os.fspath(path), "rr")

    def __reduce__(self):
        # By value: a record sent to another process (Dask, multiprocessing)
        # arrives with its samples and ground truth, and its writers work.
        data = self._data
        parts = (data.signal, data.rate, *data.fiducial_columns(), *data.rr_columns(),
                 data.settings, data.description)
        return (_record_from_parts, parts)

    def __len__(self) -> int:
        return len(self._data.signal)

    def __repr__(self) -> str:
        return f"<dalvo.Record {len(self)} samples at {self.rate:g} Hz: {self._data.description}>"


def _record_from_parts(*parts) -> Record:
    return Record(_core.RecordData.from_parts(*parts))


def synthesize(
    hr: float = 60,
    lf: float = 0.1,
    hf: float = 0.25,
    ratio: float = 0.5,
    hrstd: float = 1,
    noise: float = 0,
    seed: int = 1,
    beats: Optional[int] = None,
    duration: Optional[float] = None,
    rate: int = 256,
    **more: Any,
) -> Record:
    """Synthesises one ECG record.

    The keywords are dalvo-synth's options of the same names, with the same
    ranges and defaults: ``hr`` mean heart rate (bpm), ``lf`` and ``hf`` the
    centres of the two heart-rate-variability bands (Hz), ``ratio`` their
    power ratio, ``hrstd`` the heart-rate standard deviation (bpm), ``noise``
    the amplitude of uniform noise (mV), ``seed`` the random seed, ``beats``
    and ``duration`` the record's length, ``rate`` the sampling rate (Hz).
    Every other setting of dalvo-synth (``dalvo-synth --help``) is a keyword
    of the same name too, e.g. ``pvc=0.05`` or ``rhythm="sinus:60,af:30"``.

    Raises:
        ValueError: a value is out of range; the message is dalvo-synth's.
        TypeError: a value is not a number.
    """
    given = {
        "hr": hr, "lf": lf, "hf": hf, "ratio": ratio, "hrstd": hrstd, "noise": noise,
        "seed": seed, "beats": beats, "duration": duration, "rate": rate,
    }
    for name in more:
        if name not in _SETTING_KINDS:
            raise TypeError(f"synthesize() got an unexpected keyword argument '{name}'")
    given.update(more)
    settings = [(name, _setting_text(name, value)) for name, value in given.items()
                if value is not None]
    return Record(_core.synthesize(settings))


def _default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not every platform can tell the usable cores
        return os.cpu_count() or 1


def synthesize_many(
    settings: Iterable[Mapping[str, Any]], workers: Optional[int] = None
) -> list[Record]:
    """Synthesises one record per settings dict, on a pool of threads.

    Each dict holds keywords of :func:`synthesize`. The records come back in
    the order of ``settings``, equal bit for bit to serial calls. ``workers``
    is the number of threads (default: every core this process may use).

    Raises:
        ValueError, TypeError: for the first failing entry, naming its index
            ("settings[3]: ...").
    """
    settings = list(settings)
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError("workers must be at least 1")

    def one(index: int, entry: Mapping[str, Any]) -> Record:
        try:
            return synthesize(**entry)
        except (ValueError, TypeError) as error:
            raise type(error)(f"settings[{index}]: {error}") from error

    pool = ThreadPoolExecutor(max_workers=min(workers, max(1, len(settings))))
    futures = [pool.submit(one, index, entry) for index, entry in enumerate(settings)]
    try:
        return [future.result() for future in futures]
    finally:
        # After a failure the records not yet started are not made.
        pool.shutdown(wait=True, cancel_futures=True)
