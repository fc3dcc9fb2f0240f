"""Loading a dataset that ``dalvo-synth batch --format npy`` made.

The signals are one float32 array, ``DIR/signals.npy``, shaped (records,
leads, samples) and memory-mapped, so a dataset larger than memory loads at
once and pages in as it is read. The manifest, ``DIR/manifest.csv``, is
typed by the settings table: whole-number settings and counts as integers,
real settings and seconds as floats, text settings as strings; a cell left
empty (a setting not given) is NaN in a number column and "" in a text one.
"""

from __future__ import annotations

import csv
import os
from typing import Any, Tuple

import numpy as np

from . import _core

# The manifest's own columns beside the settings, and their types.
_WHOLE_COLUMNS = ("index", "nsamples", "nbeats")
_TEXT_COLUMNS = ("name", "sha256")


def _column_kind(name: str, setting_kinds: dict) -> str:
    """whole, real or text."""
    if name in setting_kinds:
        kind = setting_kinds[name]
        return kind if kind in ("whole", "real") else "text"
    if name in _WHOLE_COLUMNS or name.startswith("n_"):
        return "whole"
    if name.startswith("s_"):
        return "real"
    return "text"


def _typed_column(cells: list, kind: str) -> np.ndarray:
    if kind == "text":
        return np.array(cells, dtype=str) if cells else np.array([], dtype="<U1")
    if kind == "whole" and all(cells):
        return np.array([int(c) for c in cells], dtype=np.int64)
    # Reals, and whole numbers with empty cells: NaN where a cell is empty.
    return np.array([float(c) if c else np.nan for c in cells], dtype=np.float64)


def _read_manifest(path: str) -> Tuple[list, dict]:
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    if not rows:
        raise ValueError(f"{path}: the manifest is empty")
    header, body = rows[0], rows[1:]
    for number, row in enumerate(body, start=2):
        if len(row) != len(header):
            raise ValueError(f"{path}:{number}: {len(row)} cells where the header has "
                             f"{len(header)}")
    setting_kinds = {name: kind for name, kind, _ in _core.setting_types()}
    columns = {name: _typed_column([row[i] for row in body], _column_kind(name, setting_kinds))
               for i, name in enumerate(header)}
    return header, columns


def _as_table(header: list, columns: dict) -> Any:
    """A pandas DataFrame when pandas can be imported, else a structured array."""
    try:
        import pandas
    except ImportError:
        count = len(columns[header[0]]) if header else 0
        table = np.empty(count, dtype=[(name, columns[name].dtype) for name in header])
        for name in header:
            table[name] = columns[name]
        return table
    return pandas.DataFrame({name: columns[name] for name in header}, columns=header)


def load_dataset(directory: "os.PathLike[str] | str") -> Tuple[np.ndarray, Any]:
    """The signals and the manifest of a dataset made with ``--format npy``.

    Returns ``(signals, manifest)``: signals is the read-only memory-mapped
    float32 array of ``DIR/signals.npy``, shaped (records, leads, samples),
    row i the record of the manifest's row i; manifest is a pandas DataFrame
    when pandas is installed, else a numpy structured array with the same
    columns. A sharded job is loaded once ``dalvo-synth merge-manifests DIR``
    has joined its parts.

    >>> signals, manifest = load_dataset("set")      # doctest: +SKIP
    >>> signals[manifest["s_af"] > 0].mean(axis=2)  # doctest: +SKIP
    """
    directory = os.fspath(directory)
    manifest_path = os.path.join(directory, "manifest.csv")
    signals_path = os.path.join(directory, "signals.npy")
    if not os.path.exists(manifest_path):
        parts = [f for f in sorted(os.listdir(directory))
                 if f.startswith("manifest.") and f.endswith(".csv") and "-of-" in f] \
            if os.path.isdir(directory) else []
        hint = (f" (it holds shards' parts: join them with dalvo-synth merge-manifests "
                f"{directory})") if parts else ""
        raise FileNotFoundError(f"{manifest_path}: no manifest: the dataset is not complete"
                                f"{hint}")
    if not os.path.exists(signals_path):
        raise FileNotFoundError(f"{signals_path}: no array: the dataset was not made with "
                                f"--format npy")
    header, columns = _read_manifest(manifest_path)
    signals = np.load(signals_path, mmap_mode="r")
    count = len(columns[header[0]]) if header else 0
    if signals.ndim != 3 or signals.shape[0] != count:
        raise ValueError(f"{signals_path}: shaped {signals.shape}, while {manifest_path} lists "
                         f"{count} records")
    return signals, _as_table(header, columns)
