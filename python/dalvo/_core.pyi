# Type stubs of the compiled core (dalvo._core).
from typing import Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str

SettingValue = Union[int, float, list[int], str]

class RecordData:
    """The synthesis' record: samples and ground truth (read-only)."""

    @property
    def signal(self) -> npt.NDArray[np.float64]: ...
    @property
    def frames(self) -> npt.NDArray[np.float64]: ...
    @property
    def leads(self) -> list[str]: ...
    @property
    def rate(self) -> float: ...
    @property
    def description(self) -> str: ...
    @property
    def has_ground_truth(self) -> bool: ...
    def settings(self) -> list[tuple[str, Optional[SettingValue]]]: ...
    def fiducial_columns(
        self,
    ) -> tuple[
        npt.NDArray[np.int64], npt.NDArray[np.uint8], npt.NDArray[np.int64], npt.NDArray[np.uint8]
    ]: ...
    def rr_columns(
        self,
    ) -> tuple[
        npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64], npt.NDArray[np.float64]
    ]: ...
    def rhythm_changes(self) -> list[tuple[int, str]]: ...
    def components(self) -> list[tuple[str, npt.NDArray[np.float64]]]: ...
    def write(self, path: str, kind: str) -> None: ...
    @staticmethod
    def from_parts(
        frames: npt.ArrayLike,
        leads: list[str],
        rate: float,
        sample: npt.ArrayLike,
        wave: npt.ArrayLike,
        beat: npt.ArrayLike,
        type: npt.ArrayLike,
        rr_beat: npt.ArrayLike,
        rr_sample: npt.ArrayLike,
        rr_time_s: npt.ArrayLike,
        rr_s: npt.ArrayLike,
        rhythm: list[tuple[int, str]],
        has_ground_truth: bool,
        settings: Sequence[tuple[str, SettingValue]],
        description: str,
    ) -> RecordData: ...

class RecordError(OSError): ...

def setting_types() -> list[tuple[str, str, bool]]: ...
def wave_names() -> list[str]: ...
def beat_labels() -> list[str]: ...
def synthesize(
    settings: Sequence[tuple[str, SettingValue]], ground_truth: bool = True
) -> RecordData: ...
