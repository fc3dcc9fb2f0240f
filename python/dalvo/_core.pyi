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
    ) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.uint8], npt.NDArray[np.int64]]: ...
    def rr_columns(
        self,
    ) -> tuple[
        npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64], npt.NDArray[np.float64]
    ]: ...

def synthesize(settings: Sequence[tuple[str, str]]) -> RecordData: ...
