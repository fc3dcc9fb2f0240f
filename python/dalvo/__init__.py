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
from ._dataset import load_dataset

__all__ = [
    "Record", "RecordError", "synthesize", "synthesize_many", "load_dataset", "ANNOTATION_DTYPE",
    "RR_DTYPE", "RHYTHM_DTYPE", "__version__",
]

#: The package's version, the same as every dalvo program's.
__version__: str = _core.__version__

#: Raised when a file cannot be written; the message names the file and the reason.
RecordError = _core.RecordError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The dtype of :attr:`Record.annotations`: one row per wave fiducial.
ANNOTATION_DTYPE = np.dtype(
    [("sample", "<i8"), ("wave", "<U7"), ("beat", "<i8"), ("label", "<U1")]
)
#: The dtype of :attr:`Record.rhythm`: one row per change of rhythm, its text
#: as the record's .atr, EDF+ and annotation CSV give it ("(N", "(AFIB").
RHYTHM_DTYPE = np.dtype([("sample", "<i8"), ("rhythm", "<U16")])
#: The dtype of :attr:`Record.rr`: one row per beat of the model's RR series.
RR_DTYPE = np.dtype(
    [("beat", "<i8"), ("r_sample", "<i8"), ("r_time_s", "<f8"), ("rr_s", "<f8")]
)

_WAVE_NAMES = np.array(_core.wave_names(), dtype="<U7")
_BEAT_LABELS = np.array(_core.beat_labels(), dtype="<U1")
# name -> (type, whether the setting may be left unset: None)
_SETTING_TYPES = {name: (kind, may_be_unset)
                  for name, kind, may_be_unset in _core.setting_types()}


def _type_name(value: Any) -> str:
    return "None" if value is None else type(value).__name__


def _is_whole_number(value: Any) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def _typed_value(name: str, value: Any) -> Any:
    """The value as the settings table takes it (int, float, list of int or
    str); None for a setting left unset. Raises TypeError for a value of the
    wrong type; the range is checked by the table itself."""
    kind, may_be_unset = _SETTING_TYPES[name]
    if value is None and may_be_unset:
        return None
    if kind in ("real", "whole"):
        if not isinstance(value, numbers.Real) or isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name} must be a number, not {_type_name(value)}")
        if kind == "real":
            return float(value)
        if _is_whole_number(value):
            whole = int(value)
            # Beyond 64 bits it is out of every range: the table says which.
            return whole if -2**63 <= whole < 2**63 else float(whole)
        return float(value)  # a whole number written as 250.0, or the table's message
    if kind == "list":
        if isinstance(value, str):
            return value  # as dalvo-synth takes it: "5,10"
        if isinstance(value, (list, tuple, np.ndarray)):
            for v in value:
                if not _is_whole_number(v):
                    raise TypeError(f"{name} must be a list of beat numbers, "
                                    f"not a list holding {_type_name(v)}")
            return [int(v) for v in value]
        raise TypeError(f"{name} must be a list of beat numbers, not {_type_name(value)}")
    if isinstance(value, (list, tuple)):
        # Its comma-separated items as a list: leads=["II", "V5"].
        for v in value:
            if not isinstance(v, str):
                raise TypeError(f"{name} must be a text, not a list holding {_type_name(v)}")
        return ",".join(value)
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a text, not {_type_name(value)}")
    return value


def _flag(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {_type_name(value)}")
    return bool(value)


def _file_path(path: PathLike) -> str:
    """The path as the writers take it; a NUL in it is refused as open() does
    (the file would be another one than named)."""
    path = os.fsdecode(os.fspath(path))
    if "\0" in path:
        raise ValueError("embedded null byte")
    return path


class Record:
    """One synthesised ECG record and its ground truth (read-only).

    Every writer goes through the same C++ writers as the tools, and each file
    appears whole or not at all; a failure raises :class:`RecordError` (an
    :class:`OSError`) naming the file.

    Attributes:
        signal: the samples in mV, a read-only float64 array (a view of the
            record's buffer, not a copy): shape ``(samples,)`` for the single
            lead, ``(leads, samples)`` for a record of several leads.
        leads: the leads' names, in the order of ``signal``'s rows; empty
            for the single lead.
        rate: samples per second.
        annotations: wave fiducials, a structured array with fields
            ``sample`` (0-based), ``wave`` ("P", "Q", "R", "S" or "T"),
            ``beat`` (0 for the partial beat the record starts in) and
            ``label`` (the beat's class: "N" normal, "V" premature
            ventricular, "A" premature atrial, "L" and "R" sinus beats
            with a left and a right bundle-branch block, "j" junctional
            escape, "E" ventricular escape; "x" on the P rows of a P wave
            that was not conducted, which has no R).
        rhythm: the changes of rhythm, fields ``sample`` (where the rhythm
            starts: 0, or the R of the beat it starts with) and ``rhythm``
            (the text of the .atr's rhythm annotation, "(N" sinus, "(AFIB"
            atrial fibrillation, ...); empty for a record of the classic
            model's default.
        rr: the model's RR series, fields ``beat``, ``r_sample``,
            ``r_time_s``, ``rr_s``. These three raise ValueError for a record
            made with ``ground_truth=False``.
        settings: every setting in force, as a dict: a float for a real
            number, an int for a whole number, a list of ints for a list of
            beats, a str for a text, None for a setting not set.
            ``synthesize(**rec.settings)`` makes the same record again.
    """

    __slots__ = ("_data", "_annotations", "_rhythm", "_rr")

    def __init__(self, data: _core.RecordData) -> None:
        self._data = data
        self._annotations: Optional[np.ndarray] = None
        self._rhythm: Optional[np.ndarray] = None
        self._rr: Optional[np.ndarray] = None

    @property
    def signal(self) -> np.ndarray:
        return self._data.signal

    @property
    def leads(self) -> tuple[str, ...]:
        return tuple(self._data.leads)

    @property
    def rate(self) -> float:
        return self._data.rate

    @property
    def settings(self) -> dict:
        return dict(self._data.settings())

    def _need_ground_truth(self) -> None:
        if not self._data.has_ground_truth:
            raise ValueError("this record was synthesised with ground_truth=False: "
                             "it has no annotations, rhythm or RR rows")

    @property
    def annotations(self) -> np.ndarray:
        self._need_ground_truth()
        if self._annotations is None:
            sample, wave, beat, kind = self._data.fiducial_columns()
            table = np.empty(len(sample), dtype=ANNOTATION_DTYPE)
            table["sample"], table["wave"], table["beat"] = sample, _WAVE_NAMES[wave], beat
            table["label"] = _BEAT_LABELS[kind]
            table.setflags(write=False)
            self._annotations = table
        return self._annotations

    @property
    def rhythm(self) -> np.ndarray:
        self._need_ground_truth()
        if self._rhythm is None:
            changes = self._data.rhythm_changes()
            table = np.empty(len(changes), dtype=RHYTHM_DTYPE)
            table["sample"] = [sample for sample, _ in changes]
            table["rhythm"] = ["(" + name for _, name in changes]
            table.setflags(write=False)
            self._rhythm = table
        return self._rhythm

    @property
    def rr(self) -> np.ndarray:
        self._need_ground_truth()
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
        self._data.write(_file_path(path), "csv")

    def to_f32(self, path: PathLike) -> None:
        """Writes the samples as little-endian single-precision floats, no header."""
        self._data.write(_file_path(path), "f32")

    def to_edf(self, path: PathLike) -> None:
        """Writes an EDF+ file: the ECG in mV and an annotation per R peak."""
        self._data.write(_file_path(path), "edf")

    def to_wfdb(self, path: PathLike) -> None:
        """Writes a WFDB record: NAME.hea, NAME.dat, NAME.atr (beats), NAME.pqrst (waves).

        ``path`` is ``NAME.hea`` or ``NAME`` (".hea" is added).
        """
        path = _file_path(path)
        if not path.lower().endswith(".hea"):
            path += ".hea"
        self._data.write(path, "wfdb")

    def annotations_to_csv(self, path: PathLike) -> None:
        """Writes the fiducials as ``sample,time_s,wave,beat`` rows, with
        ``label`` and ``rhythm`` columns when a rhythm setting is in use (as dalvo-synth
        ``--annotations`` does). Raises ValueError as :attr:`annotations`
        does for a record made with ``ground_truth=False``."""
        path = _file_path(path)
        self._need_ground_truth()
        self._data.write(path, "annotations")

    def rr_to_csv(self, path: PathLike) -> None:
        """Writes the model's RR series as ``beat,r_sample,r_time_s,rr_s`` rows.
        Raises ValueError as :attr:`rr` does for a record made with
        ``ground_truth=False``."""
        path = _file_path(path)
        self._need_ground_truth()
        self._data.write(path, "rr")

    def __reduce__(self):
        # By value: a record sent to another process (Dask, multiprocessing)
        # arrives with its samples and ground truth, and its writers work.
        data = self._data
        given = [(name, value) for name, value in data.settings() if value is not None]
        parts = (data.frames, data.leads, data.rate, *data.fiducial_columns(), *data.rr_columns(),
                 data.rhythm_changes(), data.has_ground_truth, given, data.description)
        return (_record_from_parts, parts)

    def __len__(self) -> int:
        return self._data.signal.shape[-1]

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
    *,
    ground_truth: bool = True,
    components: bool = False,
    **more: Any,
) -> Union[Record, tuple[Record, dict[str, np.ndarray]]]:
    """Synthesises one ECG record.

    The keywords are dalvo-synth's options of the same names, with the same
    ranges and defaults: ``hr`` mean heart rate (bpm), ``lf`` and ``hf`` the
    centres of the two heart-rate-variability bands (Hz), ``ratio`` their
    power ratio, ``hrstd`` the heart-rate standard deviation (bpm), ``noise``
    the amplitude of uniform noise (mV), ``seed`` the random seed, ``beats``
    and ``duration`` the record's length, ``rate`` the sampling rate (Hz).
    Every other setting of dalvo-synth (``dalvo-synth --help``) is a keyword
    of the same name too, e.g. ``pvc=0.05``, ``pvc_at=[5, 10]`` or
    ``rhythm="sinus:60,af:30"``. A number setting takes an int or a float
    (a whole-number setting a float that is whole, ``rate=250.0``); a list
    of beats a list of ints (or dalvo-synth's text, ``"5,10"``); the others
    a str. A setting that may be left unset (``beats``, ``pvc``, ``snr``,
    ...) takes None for unset.

    ``ground_truth=False`` skips finding the fiducials and RR rows, for a
    signal at the engine's full speed (the samples are the same): the
    record then has no ``annotations`` or ``rr``, and ``to_wfdb`` writes no
    annotation files.

    ``components=True`` returns ``(record, components)``: ``components``
    maps "clean" (the record before any noise) and each noise component in
    use ("wander", "mains", "emg", "motion", "uniform") to its samples,
    the columns dalvo-synth ``--components`` writes; the record's samples
    are their sum.

    Raises:
        ValueError: a value is out of range; the message is dalvo-synth's.
        TypeError: a value is not of its setting's type, or a keyword is
            unknown.
    """
    given = {
        "hr": hr, "lf": lf, "hf": hf, "ratio": ratio, "hrstd": hrstd, "noise": noise,
        "seed": seed, "beats": beats, "duration": duration, "rate": rate,
    }
    for name in more:
        if name not in _SETTING_TYPES:
            raise TypeError(f"synthesize() got an unexpected keyword argument '{name}'")
    given.update(more)
    with_truth, with_components = _flag("ground_truth", ground_truth), \
        _flag("components", components)
    settings = []
    for name, value in given.items():
        typed = _typed_value(name, value)
        if typed is not None:
            settings.append((name, typed))
    record = Record(_core.synthesize(settings, ground_truth=with_truth))
    if not with_components:
        return record
    return record, dict(record._data.components())


def _default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not every platform can tell the usable cores
        return os.cpu_count() or 1


def synthesize_many(
    settings: Iterable[Mapping[str, Any]], workers: Optional[int] = None
) -> list:
    """Synthesises one record per settings dict, on a pool of threads.

    Each dict holds keywords of :func:`synthesize`. The records come back in
    the order of ``settings``, equal bit for bit to serial calls. ``workers``
    is the number of threads (default: every core this process may use).

    Raises:
        ValueError, TypeError: for the first failing entry, naming its index
            ("settings[3]: ..."); TypeError for ``workers`` that is not a
            whole number.
    """
    if workers is not None and not _is_whole_number(workers):
        raise TypeError(f"workers must be a whole number or None, not {_type_name(workers)}")
    settings = list(settings)
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError("workers must be at least 1")

    def one(index: int, entry: Mapping[str, Any]) -> Any:
        try:
            return synthesize(**entry)
        except (ValueError, TypeError) as error:
            raise type(error)(f"settings[{index}]: {error}") from error

    pool = ThreadPoolExecutor(max_workers=min(int(workers), max(1, len(settings))))
    futures = [pool.submit(one, index, entry) for index, entry in enumerate(settings)]
    try:
        return [future.result() for future in futures]
    finally:
        # After a failure the records not yet started are not made.
        pool.shutdown(wait=True, cancel_futures=True)
