"""Answer timed questions about paths in a tree (type stub of the module pathclear)."""

import os
from typing import Literal, overload

import numpy as np
import numpy.typing as npt

__version__: str

class InputError(ValueError):
    """A problem or a call that pathclear refuses; None where a fault has no such place."""

    line: int | None  # read(): the line of the fault, from 1
    column: int | None  # read(): the byte of that line, from 1
    group: Literal["edge", "update", "query"] | None  # solve(): the faulty member's table
    index: int | None  # solve(): the faulty member's row in it, from 1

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
    threads: int | Literal["auto"] | None = None,
    explain: Literal[False] = False,
) -> npt.NDArray[np.bool_]: ...
@overload
def solve(
    nodes: int,
    edges: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | Literal["auto"] | None = None,
    explain: Literal[True],
) -> Explanation: ...
def read(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
) -> tuple[int, npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.int32]]: ...
