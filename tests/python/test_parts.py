"""Parts of times from Python: pathclear.PartTree against pathclear.solve() of the whole, its
pickle, its use from several threads, its parts swept alone and then met with the marks of
the parts before, and its faults against the functions'."""

import collections
import pickle
import random
import sys
import threading

import numpy as np
import pytest

import pathclear
from conftest import crowded_problem


def parts_of(rng, updates, queries):
    """The events cut at up to 7 random times: per part, its updates, its queries, and
    where those queries stand among all."""
    cuts = sorted(set(rng.randint(0, 14) for _ in range(rng.randint(0, 7))))
    bounds = [-2**31] + cuts + [2**31 - 1]
    parts = []
    for first, end in zip(bounds, bounds[1:]):
        u = (updates[:, 0] >= first) & (updates[:, 0] < end)
        q = (queries[:, 0] >= first) & (queries[:, 0] < end)
        parts.append((updates[u], queries[q], np.flatnonzero(q)))
    return parts


def solve_by_parts(tree, parts, threads, raiser=None):
    """The answers of the whole problem from its parts solved in order of time on `tree`,
    the parts' raises found on `raiser` (`tree` when None), as a worker's may be."""
    raiser = tree if raiser is None else raiser
    answers = np.zeros(sum(len(places) for _, _, places in parts), dtype=bool)
    marks = np.zeros(max(tree.nodes, 1) - 1, dtype=np.int32)
    for updates, queries, places in parts:
        answers[places] = tree.solve_part(marks, updates, queries, threads=threads)
        marks = np.maximum(marks, raiser.largest_raises(updates))
    return answers


def test_parts_answer_as_solve_and_the_pickle_as_the_tree():
    rng = random.Random(20270301)
    carried = 0  # NO answers that only a mark carried from an earlier part gives
    for round in range(300):
        nodes, edges, updates, queries = crowded_problem(rng)
        want = pathclear.solve(nodes, edges, updates, queries, threads=1)
        tree = pathclear.PartTree(nodes, edges)
        assert tree.nodes == nodes
        np.testing.assert_array_equal(tree.edges, edges)
        parts = parts_of(rng, updates, queries)
        threads = 1 + round % 3
        got = solve_by_parts(tree, parts, threads)
        np.testing.assert_array_equal(got, want, err_msg=f"round {round}")
        # Unpickled, as on another worker: the raises of one meet the answers of the other.
        again = pickle.loads(pickle.dumps(tree))
        assert again.nodes == nodes
        np.testing.assert_array_equal(again.edges, edges)
        np.testing.assert_array_equal(solve_by_parts(again, parts, threads, raiser=tree), want,
                                      err_msg=f"round {round}, unpickled")
        np.testing.assert_array_equal(solve_by_parts(tree, parts, threads, raiser=again), want,
                                      err_msg=f"round {round}, raised unpickled")
        for u, q, places in parts:
            np.testing.assert_array_equal(tree.largest_raises(u),
                                          pathclear.largest_raises(nodes, edges, u))
            alone = pathclear.solve(nodes, edges, u, q, threads=1)
            carried += np.count_nonzero(alone & ~want[places])
    assert carried > 50


def tables(rng, table):
    """`table` cut at random into up to four tables, some empty, as a list or a tuple."""
    ends = sorted([0, len(table)] + [rng.randint(0, len(table)) for _ in range(rng.randint(0, 3))])
    cut = [table[a:b] for a, b in zip(ends, ends[1:])]
    return cut if rng.random() < 0.5 else tuple(cut)


def test_parts_swept_alone_then_met_answer_as_solve():
    rng = random.Random(20270411)
    met = 0  # YES answers of a sweep alone that the marks carried in turn to NO
    for round in range(300):
        nodes, edges, updates, queries = crowded_problem(rng)
        want = pathclear.solve(nodes, edges, updates, queries, threads=1)
        tree = pathclear.PartTree(nodes, edges)
        sweeper = pickle.loads(pickle.dumps(tree)) if round % 2 else tree
        got = np.zeros(len(queries), dtype=bool)
        marks = np.zeros(max(nodes, 1) - 1, dtype=np.int32)
        # Every part swept before any is met, as on a cluster.
        swept = []
        for u, q, places in parts_of(rng, updates, queries):
            q_pieces = tables(rng, q)
            alone, raises = sweeper.sweep_alone(tables(rng, u), q_pieces, threads=1 + round % 3)
            assert alone.dtype == bool and raises.dtype == np.int32
            np.testing.assert_array_equal(raises, tree.largest_raises(u))
            swept.append((q_pieces, places, alone, raises))
        for q_pieces, places, alone, raises in swept:
            got[places] = tree.meet_marks(marks, q_pieces, alone)
            met += np.count_nonzero(alone & ~got[places])
            marks = np.maximum(marks, raises)
        np.testing.assert_array_equal(got, want, err_msg=f"round {round}")
    assert met > 50


def test_sweep_alone_and_meet_marks_refuse_as_solve_part():
    tree = pathclear.PartTree(3, PATH)
    updates = np.array([[1, 5, 1, 3], [2, 6, 2, 3], [3, 7, 1, 4]])
    queries = np.array([[2, 1, 3], [5, 3, 2], [6, 0, 1]])
    for u, q in ((updates, queries[:2]), (updates[:2], queries)):
        with pytest.raises(pathclear.InputError) as whole:
            pathclear.solve_part(3, PATH, [0, 0], u, q)
        with pytest.raises(pathclear.InputError) as parted:
            tree.sweep_alone([u[:1], u[1:]], (q[:2], q[2:]))
        assert (str(parted.value), parted.value.group, parted.value.index) == \
            (str(whole.value), whole.value.group, whole.value.index)
        assert whole.value.index == 3
    with pytest.raises(pathclear.InputError, match="query 3"):
        tree.meet_marks([0, 0], [queries[:2], queries[2:]], [True, True, False])
    with pytest.raises(pathclear.InputError, match="1 marks were given"):
        tree.meet_marks([0], queries[:2], [True, True])
    with pytest.raises(pathclear.InputError, match="3 answers were given for 2 queries"):
        tree.meet_marks([0, 0], queries[:2], [True, True, False])
    with pytest.raises(TypeError, match="answers must be a one-dimensional array of bools"):
        tree.meet_marks([0, 0], queries[:2], [1, 1])
    with pytest.raises(ValueError, match="updates must have shape"):
        tree.sweep_alone([updates, updates[:, :3]], queries)


@pytest.mark.parametrize("parts", [1, 2, 7, 256, 257, 300])
def test_split_by_time_as_a_search_of_the_cuts(parts):
    rng = np.random.default_rng(parts)
    # Times past both ends of 1..100000 and the int32 range, and cuts that repeat.
    times = np.concatenate([rng.integers(-5, 100_010, 2000), [-2**31, 2**31 - 1, 0, 100_000]])
    rows = np.stack([times, rng.integers(-9, 9, len(times)), np.arange(len(times))],
                    axis=1).astype(np.int32)
    cuts = np.sort(rng.choice(np.arange(-3, 100_005), parts - 1))
    if parts > 2:
        cuts[1] = cuts[0]  # an empty part between
    tables, part = pathclear.split_by_time(rows, cuts)
    want = np.searchsorted(cuts, rows[:, 0], side="right")
    np.testing.assert_array_equal(part, want)
    assert part.dtype == (np.uint8 if parts <= 256 else np.uint16)
    assert len(tables) == parts
    for k, table in enumerate(tables):
        assert table.dtype == np.int32 and table.shape[1] == 3
        np.testing.assert_array_equal(table, rows[want == k])  # in the rows' order
    # As updates t w x y: only those that can block a query, a value of at least a time of
    # 1..100000; every row still has its part.
    updates = np.concatenate([rows, rows[:, 2:]], axis=1)
    updates[:, 1] = updates[:, 0] + np.clip(updates[:, 1], -9, 2**31 - 1 - updates[:, 0])
    blocking, part = pathclear.split_by_time(updates, cuts, blocking_only=True)
    np.testing.assert_array_equal(part, want)
    can_block = (updates[:, 0] >= 1) & (updates[:, 0] <= 100_000) & (updates[:, 1] >= updates[:, 0])
    assert 0 < np.count_nonzero(can_block) < len(updates)
    for k, table in enumerate(blocking):
        np.testing.assert_array_equal(table, updates[(want == k) & can_block])


def test_split_by_time_of_rows_off_their_alignment():
    # As a Dask worker may receive a chunk: int32 rows over a byte buffer at an odd offset.
    rng = np.random.default_rng(5)
    rows = np.stack([rng.integers(1, 100_001, 500), rng.integers(0, 100_001, 500),
                     rng.integers(1, 9, 500), rng.integers(1, 9, 500)], axis=1).astype(np.int32)
    shifted = np.frombuffer(bytearray(rows.nbytes + 1), np.int32, rows.size,
                            offset=1).reshape(rows.shape)
    shifted[...] = rows
    assert shifted.ctypes.data % 4 != 0
    cuts = [30_000, 60_000]
    for blocking_only in (False, True):
        tables, part = pathclear.split_by_time(shifted, cuts, blocking_only=blocking_only)
        want_tables, want_part = pathclear.split_by_time(rows, cuts, blocking_only=blocking_only)
        np.testing.assert_array_equal(part, want_part)
        for table, want in zip(tables, want_tables, strict=True):
            np.testing.assert_array_equal(table, want)


def test_split_by_time_refuses_what_it_cannot_split():
    rows = np.array([[1, 2], [3, 4]], dtype=np.int32)
    with pytest.raises(TypeError, match="rows must be an int32 array"):
        pathclear.split_by_time(rows.astype(np.int64), [2])
    with pytest.raises(TypeError, match="rows must be an int32 array"):
        pathclear.split_by_time(rows[0], [2])
    with pytest.raises(ValueError, match="blocking_only takes updates"):
        pathclear.split_by_time(rows, [2], blocking_only=True)
    with pytest.raises(TypeError, match="blocking_only must be True or False"):
        pathclear.split_by_time(rows, [2], blocking_only=1)
    with pytest.raises(ValueError, match="cuts must not decrease"):
        pathclear.split_by_time(rows, [3, 2])
    with pytest.raises(TypeError, match="cuts must be a one-dimensional array of integers"):
        pathclear.split_by_time(rows, [2.5])
    # A view of every other row is read as it stands.
    tables, part = pathclear.split_by_time(np.arange(16, dtype=np.int32).reshape(4, 4)[::2], [5])
    np.testing.assert_array_equal(part, [0, 1])
    np.testing.assert_array_equal(tables[1], [[8, 9, 10, 11]])


def test_explain_names_what_solve_part_names():
    nodes, edges = 4, np.array([[1, 2], [2, 3], [3, 4]])
    updates = np.array([[2, 9, 1, 3], [3, 4, 3, 4]])
    queries = np.array([[3, 1, 2], [5, 4, 3], [9, 2, 4]])
    marks = np.array([0, 0, 6])
    tree = pathclear.PartTree(nodes, edges)
    got = tree.solve_part(marks, updates, queries, explain=True)
    want = pathclear.solve_part(nodes, edges, marks, updates, queries, explain=True)
    for field in ("answer", "reason", "x", "y", "mark", "update"):
        np.testing.assert_array_equal(getattr(got, field), getattr(want, field), err_msg=field)
    np.testing.assert_array_equal(got.answer, [False, False, False])
    np.testing.assert_array_equal(got.update, [1, 0, 1])  # 0: the mark carried in


def test_threads_share_one_tree():
    rng = random.Random(9)
    nodes, edges, updates, queries = crowded_problem(rng)
    while nodes < 20 or len(queries) < 30:
        nodes, edges, updates, queries = crowded_problem(rng)
    want = pathclear.solve(nodes, edges, updates, queries, threads=1)
    tree = pathclear.PartTree(nodes, edges)
    parts = parts_of(rng, updates, queries)
    results = []

    def solve_often(threads):
        results.extend(solve_by_parts(tree, parts, threads) for _ in range(100))

    callers = [threading.Thread(target=solve_often, args=(1 + k % 2,)) for k in range(4)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    assert len(results) == 400
    for got in results:
        np.testing.assert_array_equal(got, want)


PATH = np.array([[1, 2], [2, 3]])
FAULTS = [
    # (case, nodes, edges, updates, queries, marks); marks None: the tree's fault
    ("cycle", 3, [[1, 2], [2, 1]], None, None, None),
    ("edge node out of range", 3, [[1, 2], [2, 4]], None, None, None),
    ("too few edges", 3, [[1, 2]], None, None, None),
    ("negative node count", -1, np.empty((0, 2)), None, None, None),
    ("update node out of range", 3, PATH, [[1, 5, 1, 4]], np.empty((0, 3)), [0, 0]),
    ("query node out of range", 3, PATH, [[1, 5, 1, 3]], [[2, 0, 3]], [0, 0]),
    ("marks of the wrong count", 3, PATH, [[1, 5, 1, 3]], [[2, 1, 3]], [0]),
]


@pytest.mark.parametrize("case,nodes,edges,updates,queries,marks", FAULTS,
                         ids=[f[0] for f in FAULTS])
def test_faults_as_the_functions_raise_them(case, nodes, edges, updates, queries, marks):
    def fault_of(call):
        with pytest.raises(pathclear.InputError) as caught:
            call()
        return str(caught.value), caught.value.group, caught.value.index

    if marks is None:
        want = fault_of(lambda: pathclear.solve(nodes, edges, np.empty((0, 4)),
                                                np.empty((0, 3))))
        assert fault_of(lambda: pathclear.PartTree(nodes, edges)) == want
        return
    tree = pathclear.PartTree(nodes, edges)
    want = fault_of(lambda: pathclear.solve_part(nodes, edges, marks, updates, queries))
    assert fault_of(lambda: tree.solve_part(marks, updates, queries)) == want
    if len(marks) == len(edges) and len(queries) == 0:
        assert fault_of(lambda: tree.largest_raises(updates)) == \
            fault_of(lambda: pathclear.largest_raises(nodes, edges, updates))


def test_arguments_refused_as_the_functions_refuse_them():
    tree = pathclear.PartTree(3, PATH)
    with pytest.raises(ValueError, match="marks must have shape"):
        tree.solve_part([[0, 0]], np.empty((0, 4)), np.empty((0, 3)))
    with pytest.raises(TypeError, match="explain must be True or False"):
        tree.solve_part([0, 0], np.empty((0, 4)), np.empty((0, 3)), explain=1)
    with pytest.raises(ValueError, match="updates must have shape"):
        tree.largest_raises([[1, 2, 3]])
    with pytest.raises(TypeError):
        pathclear.PartTree(3, np.array([[1.5, 2], [2, 3]]))


def test_tables_changed_while_swept_are_read_as_checked():
    # Another thread writes into the tables while sweep_alone() and meet_marks() read them,
    # without the GIL: a node outside the tree, and a query's time outside 1..100000. Each
    # call either refuses the node, finds that the rows changed between its two reads, or
    # answers the problem it read, which differs from the first at most in that query.
    from test_changing_arrays import OUTSIDE, flip, random_problem
    n = 1 << 17
    nodes, edges, updates, queries = random_problem(n, 7)
    tree = pathclear.PartTree(nodes, edges)
    half = n // 2
    u_tables, q_tables = [updates[:half], updates[half:]], [queries[:half], queries[half:]]
    alone, raises = tree.sweep_alone(u_tables, q_tables)
    marks = raises // 2
    met = tree.meet_marks(marks, q_tables, alone)
    assert 0 < np.count_nonzero(alone & ~met)
    timed = half + 5  # the query whose time is written
    stop = threading.Event()
    writers = [threading.Thread(target=flip, args=(array, cells, stop)) for array, cells in (
        (updates, [(0, 2), (n - 2, 3)]), (queries, [(1, 1)]), (queries, [(timed, 0)]))]
    seen = collections.Counter()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    for writer in writers:
        writer.start()
    try:
        for call in range(48):
            try:
                if call % 2:
                    got, want = tree.meet_marks(marks, q_tables, alone), met
                else:
                    got, want = tree.sweep_alone(u_tables, q_tables)[0], alone
            except pathclear.InputError as fault:
                changed = "the events changed while they were read" in str(fault)
                assert changed or f"node {OUTSIDE} is out of range" in str(fault), str(fault)
                seen["changed" if changed else "node"] += 1
            else:
                differs = np.flatnonzero(got != want)
                assert set(differs) <= {timed}, differs
                seen["answered"] += 1
    finally:
        stop.set()
        for writer in writers:
            writer.join()
        sys.setswitchinterval(interval)
    assert seen["node"] > 0 and seen["answered"] > 0, seen
