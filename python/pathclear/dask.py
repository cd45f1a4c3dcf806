"""pathclear on a Dask cluster: a problem's events cut into parts of times, solved on the workers.

solve() takes the tree as a NumPy array and the updates and queries as Dask arrays or Dask
DataFrames, and returns a Dask array of the answers. No step gathers the events in one place:

1. each chunk of events counts its events by time (times outside 1..100000 at the ends);
   the counts, summed, give the cut times of parts of about equal numbers of events;
2. each chunk's rows are split by part, and checked, where the chunk lies;
3. each part is swept alone from its rows of every chunk (PartTree.sweep_alone), every
   part at once, each on a worker thread of its own: its answers as if no update came
   before it, and its largest raises;
4. a running maximum of the raises gives each part the marks the parts before it leave
   (one int32 per edge), a task for every 8 parts;
5. each part's answers meet those marks (PartTree.meet_marks), which turns to NO the YES
   of a query whose path holds a carried mark of at least its time, and the answers go
   back to the chunks of the queries, in their order.

A worker holds the tree, laid out once (a pathclear.PartTree sent to it), the marks of the
parts it works on, and the events of its chunks and parts. A fault of the problem is raised as pathclear.solve() raises it, naming rows as
the whole problem numbers them.
"""

from __future__ import annotations

import os
from typing import Any, Literal, Sequence, Union

import numpy as np
import numpy.typing as npt

from dask.base import annotate
from dask.array.core import Array, concatenate, from_array, from_delayed
from dask.delayed import delayed

import pathclear

__all__ = ["solve"]

FIRST_TIME = 1
LAST_TIME = 100_000
UPDATE_COLUMNS = ("t", "w", "x", "y")
QUERY_COLUMNS = ("t", "x", "y")
INT32_LEAST = -(2**31)
INT32_MOST = 2**31 - 1

# What solve() says a table's shape must be, as pathclear.solve() says it.
_SHAPES = {"updates": "(b, 4)", "queries": "(c, 3)"}
_NO_EDGES = np.empty((0, 2), dtype=np.int32)
_NO_UPDATES = np.empty((0, 4), dtype=np.int32)
_NO_QUERIES = np.empty((0, 3), dtype=np.int32)


def _probe(name: str, array: Any) -> None:
    """Raises what pathclear.solve() raises for `array` as its table `name`, when it raises
    a TypeError or ValueError of the array itself; nothing else."""
    tables = {"updates": _NO_UPDATES, "queries": _NO_QUERIES, name: array}
    try:
        pathclear.solve(1, _NO_EDGES, tables["updates"], tables["queries"], threads=1)
    except pathclear.InputError:
        pass  # a fault of the problem, not of the array


def _shape_probe(name: str, dtype: np.dtype[Any], shape: tuple[int, ...]) -> None:
    """Raises pathclear.solve()'s TypeError or ValueError for a table `name` of `dtype` and
    `shape`, without making one: an array of that shape that takes no memory."""
    _probe(name, np.broadcast_to(np.zeros((), dtype=dtype), shape))


def _blocks(table: Any, name: str, columns: Sequence[str]) -> tuple[list[Any], list[float]]:
    """The chunks of `table` as delayed values, each an array-like of rows of len(columns)
    integers, in order, with each chunk's row count (nan where it is not known yet).
    Raises as pathclear.solve() does for a dtype or a shape it refuses."""
    width = len(columns)
    if _is_dask_dataframe(table):
        missing = [c for c in columns if c not in table.columns]
        if missing:
            raise ValueError(f"{name} must have the columns {' '.join(columns)}, "
                             f"not {' '.join(map(str, table.columns))}")
        table = table[list(columns)]
        dtype = np.result_type(*[np.dtype(t) for t in table.dtypes])
        if dtype.kind not in "iu":
            _shape_probe(name, dtype, (1, width))
        return list(table.to_delayed()), [np.nan] * table.npartitions
    if not isinstance(table, Array):
        table = np.asarray(table)
        rows = table.shape[0] if table.ndim == 2 else 1
        table = from_array(table, chunks=(max(rows, 1),) + table.shape[1:])
    if table.ndim == 1 and table.shape[0] == 0 or (
            table.ndim == 2 and table.shape[1] == width and table.shape[0] == 0):
        return [], []  # no rows, whatever the dtype
    if table.ndim != 2 or table.shape[1] != width or table.dtype.kind not in "iu":
        if any(np.isnan(n) for n in table.shape):
            table = table.compute_chunk_sizes()
        _shape_probe(name, table.dtype, table.shape)
        raise ValueError(f"{name} must have shape {_SHAPES[name]}, not {table.shape}")
    if len(table.chunks[1]) != 1:
        table = table.rechunk({1: -1})
    return list(table.to_delayed().ravel()), list(table.chunks[0])


def _is_dask_dataframe(table: Any) -> bool:
    try:
        from dask.dataframe.core import DataFrame
    except ImportError:  # dask without pandas
        return False
    return isinstance(table, DataFrame)


def _rows(block: Any, width: int) -> npt.NDArray[Any]:
    """A chunk as a 2-D NumPy array of `width` columns."""
    rows = np.asarray(block)
    return rows.reshape(-1, width) if rows.size == 0 else rows


# Times counted together, so that a chunk's counts are 6250 integers, not 100001: each is
# sent to the one task that cuts the times, and a part then begins at a multiple of this
# many times past the first, which costs the balance of the parts next to nothing.
_TIMES_PER_COUNT = 16
_COUNTS = (LAST_TIME - FIRST_TIME) // _TIMES_PER_COUNT + 1


def _count_times(block: Any, width: int) -> npt.NDArray[np.int64]:
    """The chunk's events counted by span of _TIMES_PER_COUNT times, index j for times
    1 + j * _TIMES_PER_COUNT on, the times outside 1..100000 counted at the nearer end."""
    times = np.clip(_rows(block, width)[:, 0], FIRST_TIME, LAST_TIME).astype(np.int64)
    counts: npt.NDArray[np.int64] = np.bincount((times - FIRST_TIME) // _TIMES_PER_COUNT,
                                                minlength=_COUNTS)
    return counts


def _cut_times(parts: int, *counts: npt.NDArray[np.int64]) -> npt.NDArray[np.int64]:
    """The first time of every part but the first (which begins before every time), so
    that each part holds about as many of the events counted as the next. A span's events
    all go to one part, so parts may be empty."""
    summed = np.zeros(_COUNTS, np.int64)
    for count in counts:  # in place: np.sum would stack every count first
        summed += count
    total = np.cumsum(summed)
    wanted = total[-1] * np.arange(1, parts) / parts
    # The part after the j-th cut begins after the first span j with at least j / parts of
    # the events up to its end.
    spans = np.searchsorted(total, wanted, side="left") + 1
    cuts: npt.NDArray[np.int64] = FIRST_TIME + spans.astype(np.int64) * _TIMES_PER_COUNT
    return cuts


def _outside_int32(rows: npt.NDArray[Any]) -> tuple[int, Any] | None:
    """The first value of `rows`, in row order, outside the 32-bit integers, and its place
    in the chunk's values; None when every value fits."""
    if rows.dtype.itemsize < 4 or (rows.dtype.itemsize == 4 and rows.dtype.kind == "i"):
        return None
    outside = np.flatnonzero((rows < INT32_LEAST) | (rows > INT32_MOST))
    if outside.size == 0:
        return None
    return int(outside[0]), rows.ravel()[outside[0]]


def _first_bad_node(rows: npt.NDArray[np.int32], fields: slice, nodes: int) -> int | None:
    """The first row (from 0) of the chunk with a node outside 1..nodes, or None."""
    ends = rows[:, fields]
    if ends.size == 0 or (ends.min() >= 1 and ends.max() <= max(nodes, 1)):
        return None  # the common case, without a table of flags
    bad = np.flatnonzero(((ends < 1) | (ends > max(nodes, 1))).any(axis=1))
    return int(bad[0]) if bad.size else None


def _split(block: Any, cuts: npt.NDArray[np.int64], parts: int, width: int, nodes: int,
           keep_order: bool) -> tuple[Any, ...]:
    """A chunk's rows split by part: parts tables of int32 rows, each in the chunk's order;
    then, with keep_order, the part of each row; then the chunk's first fault (None,
    ("value", place, value) or ("node", row, row's values)); then its row count."""
    rows = _rows(block, width)
    fault: tuple[str, int, Any] | None = None
    outside = _outside_int32(rows)
    if outside is not None:
        fault = ("value", *outside)
    else:
        rows = np.ascontiguousarray(rows, dtype=np.int32)
        bad = _first_bad_node(rows, slice(width - 2, width), nodes)
        if bad is not None:
            fault = ("node", bad, rows[bad].copy())
    count = len(rows)
    if fault is not None:
        empty = np.empty((0, width), dtype=np.int32)
        tables: list[Any] = [empty] * parts
        part: npt.NDArray[Any] = np.zeros(count, dtype=np.uint8)
    elif parts == 1 and width == 3:
        tables = [rows]
        part = np.zeros(count, dtype=np.uint8)
    else:
        # Each part's rows an array of its own, which Dask lets go once that part is done;
        # an update that can block no query (half of them, in some problems) is left out,
        # once its nodes are checked.
        tables, part = pathclear.split_by_time(rows, cuts, blocking_only=width == 4)
    return (*tables, *((part,) if keep_order else ()), fault, count)


def _fault_of(nodes: int, edges: npt.NDArray[np.int32],
              tree: pathclear.PartTree | pathclear.InputError,
              update_faults: list[Any], update_counts: list[int],
              query_faults: list[Any], query_counts: list[int]) -> Exception | None:
    """The fault pathclear.solve() would raise first, from the chunks' first faults and the
    tree's: values outside the 32-bit integers (the updates', then the queries'), the tree,
    then nodes out of range (the updates', then the queries'). None when there is none."""
    tables = (("updates", update_faults, update_counts), ("queries", query_faults, query_counts))
    for name, faults, _ in tables:
        for fault in faults:
            if fault is not None and fault[0] == "value":
                return _value_fault(name, fault[2])
    tree_fault = _tree_fault(tree)
    if tree_fault is not None:
        return tree_fault
    for name, faults, counts in tables:
        for chunk, fault in enumerate(faults):
            if fault is not None:
                return _node_fault(nodes, edges, name, sum(counts[:chunk]) + fault[1] + 1,
                                   fault[2])
    return None


def _value_fault(name: str, value: Any) -> Exception:
    """pathclear.solve()'s ValueError for `value` in the table `name`."""
    width = 4 if name == "updates" else 3
    try:
        _probe(name, np.full((1, width), value))
    except ValueError as fault:
        return fault
    raise AssertionError(f"{value} fits the 32-bit integers")


def _node_fault(nodes: int, edges: Any, name: str, index: int,
                row: npt.NDArray[np.int32]) -> Exception:
    """pathclear.solve()'s InputError for `row`, row `index` (from 1) of `name`."""
    group: Literal["update", "query"] = "update" if name == "updates" else "query"
    try:
        if name == "updates":
            pathclear.largest_raises(nodes, edges, row[None, :])
        else:
            pathclear.solve(nodes, edges, _NO_UPDATES, row[None, :], threads=1)
    except pathclear.InputError as fault:
        if fault.group != group or fault.index != 1:
            return fault
        # The library numbers the row it was given, the first; the whole problem, its own.
        words = str(fault).replace(f" of {group} 1)", f" of {group} {index})", 1)
        error = pathclear.InputError(words)
        error.group, error.index = group, index
        return error
    raise AssertionError(f"{group} {index} has its nodes in range")


# A part's raises that can block a query of a later part: None for none, the edges' raises
# where few are (their indices, then their values), or one per edge.
_Raises = Union[None, npt.NDArray[np.int32], tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]]


def _sweep_part(laid_out: pathclear.PartTree | pathclear.InputError,
                updates: list[npt.NDArray[np.int32]], queries: list[npt.NDArray[np.int32]],
                threads: Any, cuts: npt.NDArray[np.int64], part: int
                ) -> tuple[npt.NDArray[np.bool_], _Raises]:
    """The part swept alone, from its rows of every chunk: its answers as if no update
    came before it, and those of its largest raises that reach the next part's first time
    (a mark blocks only a query at a time up to it, and every later part's queries come
    at that time or after)."""
    tree = _laid_out(laid_out)
    if tree is None:
        return np.zeros(sum(len(q) for q in queries), dtype=bool), None
    answers, raises = tree.sweep_alone(updates, queries, threads=threads)
    if part >= len(cuts):
        return answers, None  # no part after it
    lasting = np.flatnonzero(raises >= max(int(cuts[part]), FIRST_TIME))
    if len(lasting) == 0:
        return answers, None
    if len(lasting) > len(raises) // 4:
        raises[raises < max(int(cuts[part]), FIRST_TIME)] = 0
        return answers, raises
    return answers, (lasting.astype(np.int32), raises[lasting])


# Parts whose carried marks one task finds: every step of a task-to-task chain waits for
# the scheduler, while one task holds an int32 per edge for each of its parts.
_MARKS_PER_TASK = 8


def _running_max(edges: int, marks: npt.NDArray[np.int32] | None,
                 *raises: _Raises) -> tuple[npt.NDArray[np.int32] | None, ...]:
    """The marks each of some parts after `marks` leaves, in order, one per edge of
    `edges`: `marks` (None for none), raised by the `raises` of that part and of every one
    before it; None while no mark is left."""
    left = []
    for more in raises:
        if more is not None:
            marks = np.zeros(edges, np.int32) if marks is None else marks.copy()
            if isinstance(more, tuple):
                where, values = more
                marks[where] = np.maximum(marks[where], values)
            else:
                np.maximum(marks, more, out=marks)
        left.append(marks)
    return tuple(left)


def _meet_part(laid_out: pathclear.PartTree | pathclear.InputError, fault: Exception | None,
               marks: npt.NDArray[np.int32] | None, answers: npt.NDArray[np.bool_],
               *queries: npt.NDArray[np.int32]) -> tuple[npt.NDArray[np.bool_], ...]:
    """The answers of the part's queries, one array per chunk of queries, in the chunk's
    order: its sweep's answers met with the marks the parts before it leave. `queries`
    holds the part's rows of each chunk."""
    counts = [len(q) for q in queries]
    tree = _laid_out(laid_out)
    if fault is None and tree is not None and marks is not None and len(answers):
        answers = tree.meet_marks(marks, list(queries), answers)
    return tuple(np.split(answers, np.cumsum(counts)[:-1]))


def _put_back(fault: Exception | None, part: npt.NDArray[Any],
              *answers: npt.NDArray[np.bool_]) -> npt.NDArray[np.bool_]:
    """A chunk's answers in its queries' order, from each part's answers of its rows, `part`
    the part of each row."""
    if fault is not None:
        raise fault
    back = np.empty(len(part), dtype=bool)
    if answers:
        # Part after part, each part's rows in their order: a stable sort by part.
        back[np.argsort(part, kind="stable")] = np.concatenate(answers)
    return back


def _tree_arrays(nodes: Any, edges: Any) -> npt.NDArray[np.int32]:
    """The edges as an int32 array, once the node count and the edges are arguments
    pathclear.PartTree takes: what it raises of them (TypeError, ValueError) is raised here,
    at once, and what it raises of the tree they make (InputError) is left to the graph,
    which lays the tree out on the workers."""
    for probe in ((nodes, _NO_EDGES), (1, edges)):
        try:
            pathclear.solve(*probe, _NO_UPDATES, _NO_QUERIES, threads=1)
        except pathclear.InputError:
            pass  # a fault of the tree, not of the argument
    return np.ascontiguousarray(np.asarray(edges).reshape(-1, 2), dtype=np.int32)


def _lay_out(nodes: int, edges: npt.NDArray[np.int32],
             where: str | None) -> pathclear.PartTree | pathclear.InputError:
    """The tree laid out, on the worker `where` (which gives each worker's tree a key of
    its own), or the fault of the tree when the edges form none."""
    try:
        return pathclear.PartTree(nodes, edges)
    except pathclear.InputError as tree_fault:
        return tree_fault


def _laid_out(tree: pathclear.PartTree | pathclear.InputError) -> pathclear.PartTree | None:
    """The tree of _lay_out(), None when the edges form no tree."""
    return tree if isinstance(tree, pathclear.PartTree) else None


def _tree_fault(tree: pathclear.PartTree | pathclear.InputError) -> Exception | None:
    """The fault of the tree of _lay_out(), None when the edges form a tree."""
    return tree if isinstance(tree, pathclear.InputError) else None


def _default_parts() -> int:
    """One part per thread of the cluster's workers, or per CPU without a cluster."""
    try:
        from distributed import default_client
        return max(1, sum(default_client().nthreads().values()))  # type: ignore[no-untyped-call]
    except (ImportError, ValueError):
        return os.cpu_count() or 1


def _slots() -> list[str]:
    """The threads of the current Dask client's workers, as the worker of each, every
    worker once per thread, in the order of their addresses; none without a client."""
    try:
        from distributed import default_client
        threads = default_client().nthreads()  # type: ignore[no-untyped-call]
    except (ImportError, ValueError):
        return []
    return [worker for worker in sorted(threads) for _ in range(max(threads[worker], 1))]


def _at(worker: str | None) -> dict[str, Any]:
    """The Dask annotation that runs a task on `worker`, or lets other workers take it
    when that one has gone; none for no worker."""
    return {} if worker is None else {"workers": [worker], "allow_other_workers": True}


def solve(nodes: int, edges: npt.ArrayLike, updates: Any, queries: Any, *,
          parts: int | None = None,
          threads: int | Literal["auto"] | None = None) -> Array:
    """Answer each query of a problem on a Dask cluster: True for YES, False for NO.

    nodes, edges: as pathclear.solve() takes them; edges a NumPy array (or anything
        numpy.asarray takes), sent once to every worker.
    updates, queries: Dask arrays of shape (b, 4) and (c, 3), of an integer dtype, or
        Dask DataFrames with the columns t w x y and t x y; NumPy arrays too.
    parts: how many parts of times to cut the events into, 1 or more; None for one per
        thread of the current client's workers (or per CPU without a client). The answers
        never depend on it.
    threads: the threads of each part's solve on its worker, as pathclear.solve() takes
        them (None: pathclear chooses).

    Returns a Dask array of bools, one per query, in the queries' order and chunks,
    computed on the current Dask client (or Dask's default scheduler without one). A
    problem pathclear.solve() refuses raises, when the answers are computed, the same
    exception with the same message, rows numbered as in the whole problem; the faults of
    the arrays' dtypes and shapes, and of the tree's array, are raised at once.
    """
    edge_rows = _tree_arrays(nodes, edges)
    update_blocks, _ = _blocks(updates, "updates", UPDATE_COLUMNS)
    query_blocks, query_counts = _blocks(queries, "queries", QUERY_COLUMNS)
    if parts is None:
        parts = _default_parts()
    if isinstance(parts, bool) or not isinstance(parts, (int, np.integer)):
        raise TypeError(f"parts must be an integer, not {type(parts).__name__}")
    if parts < 1:
        raise ValueError(f"parts must be 1 or more, not {parts}")
    parts = int(parts)
    nodes = int(nodes)
    pathclear.solve(1, _NO_EDGES, _NO_UPDATES, _NO_QUERIES, threads=threads)  # its faults now
    d = delayed

    # Every chunk holds rows of every part, so no worker is nearer a part's events than
    # another, and Dask, left to choose, may pile several parts on one worker while another
    # waits: the parts are dealt out to the workers' threads in turn. Each worker lays the
    # tree out once, beside the first steps, for all its parts.
    slots = _slots()
    worker_of = [slots[k % len(slots)] if slots else None for k in range(parts)]
    shared_edges = d(edge_rows, pure=True)
    trees: dict[str | None, Any] = {}
    for worker in dict.fromkeys(worker_of):
        with annotate(**_at(worker)):
            trees[worker] = d(_lay_out, pure=True)(nodes, shared_edges, worker)

    counts = [d(_count_times, pure=True)(b, 4) for b in update_blocks]
    counts += [d(_count_times, pure=True)(b, 3) for b in query_blocks]
    cuts = d(_cut_times, pure=True)(parts, *counts)
    split_updates = [d(_split, pure=True, nout=parts + 2)(b, cuts, parts, 4, nodes, False)
                     for b in update_blocks]
    split_queries = [d(_split, pure=True, nout=parts + 3)(b, cuts, parts, 3, nodes, True)
                     for b in query_blocks]
    with annotate(**_at(worker_of[0])):  # where that tree is
        fault = d(_fault_of, pure=True)(
            nodes, shared_edges, trees[worker_of[0]], [s[parts] for s in split_updates],
            [s[parts + 1] for s in split_updates], [s[parts + 1] for s in split_queries],
            [s[parts + 2] for s in split_queries])

    chunks = len(query_blocks)
    answers: list[list[Any]] = [[] for _ in range(chunks)]  # per chunk, per part
    swept = []
    for k in range(parts if chunks else 0):
        with annotate(**_at(worker_of[k])):
            swept.append(d(_sweep_part, pure=True, nout=2)(
                trees[worker_of[k]], [s[k] for s in split_updates],
                [s[k] for s in split_queries], threads, cuts, k))
    # Per part, the marks the parts before it leave. The last part's raises are taken too,
    # though no part needs them: a sweep whose raises went unused would have one dependent,
    # which Dask fuses with it into a task that loses its annotation.
    carried: list[Any] = [None]
    for first in range(0, len(swept), _MARKS_PER_TASK):
        block = [part[1] for part in swept[first:first + _MARKS_PER_TASK]]
        with annotate(**_at(worker_of[first])):
            left = d(_running_max, pure=True, nout=len(block))(
                max(nodes, 1) - 1, carried[-1], *block)
        carried += [left[j] for j in range(len(block))]
    for k, part in enumerate(swept):
        with annotate(**_at(worker_of[k])):
            part_answers = d(_meet_part, pure=True, nout=chunks)(
                trees[worker_of[k]], fault, carried[k], part[0],
                *[s[k] for s in split_queries])
        for i in range(chunks):
            answers[i].append(part_answers[i])

    if chunks == 0:  # no queries, but the faults of the rest are still raised
        none = d(_put_back, pure=True)(fault, np.empty(0, dtype=np.uint8))
        return from_delayed(none, shape=(0,), dtype=bool)
    out = [from_delayed(d(_put_back, pure=True)(fault, split_queries[i][parts], *answers[i]),
                           shape=(query_counts[i],), dtype=bool) for i in range(chunks)]
    return concatenate(out)
