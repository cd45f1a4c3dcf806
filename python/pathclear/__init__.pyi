"""Answer timed questions about paths in a tree (type stub of the package pathclear)."""

from typing import Literal, overload

import numpy as np
import numpy.typing as npt

__version__: str

class Explanation:
    """Why each query has its answer, as arrays with one entry per query."""

    @property
    def answer(self) -> npt.NDArray[np.bool_]: ...
    @property
    def reason(self) -> npt.NDArray[np.str_]: ...
    @property
    def x(self) -> npt.NDArray[np.int32]: ...
    @property
    def y(self) -> npt.NDArray[np.int32]: ...
    @property
    def mark(self) -> npt.NDArray[np.int32]: ...
    @property
    def update(self) -> npt.NDArray[np.int32]: ...
    def __len__(self) -> int: ...

@overload
def solve(
    nodes: int,
    edges: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | None = None,
    explain: Literal[False] = False,
) -> npt.NDArray[np.bool_]: ...
@overload
def solve(
    nodes: int,
    edges: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | None = None,
    explain: Literal[True],
) -> Explanation: ...
@overload
def solve(
    nodes: int,
    edges: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | None = None,
    explain: bool = False,
) -> npt.NDArray[np.bool_] | Explanation: ...
def read(
    path: str,
) -> tuple[int, npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.int32]]: ...
