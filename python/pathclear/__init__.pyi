"""Answer timed questions about paths in a tree (type stub of the package pathclear)."""

import enum
import os
from collections.abc import Callable, Sequence
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

__version__: str

class InputError(ValueError):
    """A problem or a call that pathclear refuses; None where a fault has no such place."""

    line: int | None  # read(): the line of the fault, from 1
    column: int | None  # read(): the byte of that line, from 1
    group: Literal["edge", "update", "query"] | None  # solve(): the faulty member's table
    index: int | None  # solve(): the faulty member's row in it, from 1

# The phases a progress callback of solve() is told of, in the order they begin.
Phase = Literal["reading", "layout", "sorting by time", "sweep", "explain"]

class Reason(enum.IntEnum):
    """Why a query has its answer: the codes of Explanation.reason."""

    NONE = 0
    BLOCKED_EDGE = 1
    TIME_OUTSIDE = 2

class Explanation:
    """Why each query has its answer, as arrays with one entry per query."""

    def __init__(
        self,
        answer: npt.NDArray[np.bool_],
        reason: npt.NDArray[np.uint8],
        x: npt.NDArray[np.int32],
        y: npt.NDArray[np.int32],
        mark: npt.NDArray[np.int32],
        update: npt.NDArray[np.int32],
        line: npt.NDArray[np.int64],
        column: npt.NDArray[np.int64],
    ) -> None: ...
    @property
    def answer(self) -> npt.NDArray[np.bool_]: ...
    @property
    def reason(self) -> npt.NDArray[np.uint8]: ...
    @property
    def x(self) -> npt.NDArray[np.int32]: ...
    @property
    def y(self) -> npt.NDArray[np.int32]: ...
    @property
    def mark(self) -> npt.NDArray[np.int32]: ...
    @property
    def update(self) -> npt.NDArray[np.int32]: ...
    @property
    def line(self) -> npt.NDArray[np.int64]: ...
    @property
    def column(self) -> npt.NDArray[np.int64]: ...
    def to_pandas(self) -> Any: ...  # a pandas.DataFrame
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
    progress: Callable[[Phase, float], object] | None = None,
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
    progress: Callable[[Phase, float], object] | None = None,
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
    progress: Callable[[Phase, float], object] | None = None,
) -> npt.NDArray[np.bool_] | Explanation: ...
def read(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    *,
    places: bool = False,
) -> tuple[int, npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.int32]]: ...
def largest_raises(
    nodes: int, edges: npt.ArrayLike, updates: npt.ArrayLike
) -> npt.NDArray[np.int32]: ...
@overload
def solve_part(
    nodes: int,
    edges: npt.ArrayLike,
    marks: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | Literal["auto"] | None = None,
    explain: Literal[False] = False,
) -> npt.NDArray[np.bool_]: ...
@overload
def solve_part(
    nodes: int,
    edges: npt.ArrayLike,
    marks: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | Literal["auto"] | None = None,
    explain: Literal[True],
) -> Explanation: ...
@overload
def solve_part(
    nodes: int,
    edges: npt.ArrayLike,
    marks: npt.ArrayLike,
    updates: npt.ArrayLike,
    queries: npt.ArrayLike,
    *,
    threads: int | None = None,
    explain: bool = False,
) -> npt.NDArray[np.bool_] | Explanation: ...

def split_by_time(
    rows: npt.ArrayLike, cuts: npt.ArrayLike, *, blocking_only: bool = False
) -> tuple[list[npt.NDArray[np.int32]], npt.NDArray[np.unsignedinteger[Any]]]: ...

class PartTree:
    """A tree laid out once, for the parts of times of problems on it."""

    def __init__(self, nodes: int, edges: npt.ArrayLike) -> None: ...
    @property
    def nodes(self) -> int: ...
    @property
    def edges(self) -> npt.NDArray[np.int32]: ...
    def largest_raises(self, updates: npt.ArrayLike) -> npt.NDArray[np.int32]: ...
    @overload
    def solve_part(
        self,
        marks: npt.ArrayLike,
        updates: npt.ArrayLike,
        queries: npt.ArrayLike,
        *,
        threads: int | Literal["auto"] | None = None,
        explain: Literal[False] = False,
    ) -> npt.NDArray[np.bool_]: ...
    @overload
    def solve_part(
        self,
        marks: npt.ArrayLike,
        updates: npt.ArrayLike,
        queries: npt.ArrayLike,
        *,
        threads: int | Literal["auto"] | None = None,
        explain: Literal[True],
    ) -> Explanation: ...
    @overload
    def solve_part(
        self,
        marks: npt.ArrayLike,
        updates: npt.ArrayLike,
        queries: npt.ArrayLike,
        *,
        threads: int | None = None,
        explain: bool = False,
    ) -> npt.NDArray[np.bool_] | Explanation: ...
    def sweep_alone(
        self,
        updates: npt.ArrayLike | Sequence[npt.ArrayLike],
        queries: npt.ArrayLike | Sequence[npt.ArrayLike],
        *,
        threads: int | Literal["auto"] | None = None,
    ) -> tuple[npt.NDArray[np.bool_], npt.NDArray[np.int32]]: ...
    def meet_marks(
        self,
        marks: npt.ArrayLike,
        queries: npt.ArrayLike | Sequence[npt.ArrayLike],
        answers: npt.ArrayLike,
    ) -> npt.NDArray[np.bool_]: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
