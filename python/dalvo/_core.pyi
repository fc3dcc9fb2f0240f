# Type stubs of the compiled core (dalvo._core).
from typing import Sequence

import numpy as np
import numpy.typing as npt

class RecordData:
    """The samples and ground truth of one synthesis (read-only)."""

    @property
    def signal(self) -> npt.NDArray[np.float64]: ...
    @property
    def rate(self) -> float: ...
    @property
    def description(self) -> str: ...
    @property
    def settings(self) -> list[tuple[str, str]]: ...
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
    def write(self, path: str, kind: str) -> None: ...
    @staticmethod
    def from_parts(
        signal: npt.ArrayLike,
        rate: float,
        sample: npt.ArrayLike,
        wave: npt.ArrayLike,
        beat: npt.ArrayLike,
        type: npt.ArrayLike,
        rr_beat: npt.ArrayLike,
        rr_sample: npt.ArrayLike,
        rr_time_s: npt.ArrayLike,
        rr_s: npt.ArrayLike,
        settings: list[tuple[str, str]],
        description: str,
    ) -> RecordData: ...

class RecordError(OSError): ...

def setting_kinds() -> list[tuple[str, str]]: ...
def synthesize(settings: Sequence[tuple[str, str]]) -> RecordData: ...
