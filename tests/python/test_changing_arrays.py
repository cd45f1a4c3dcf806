"""Arrays that other Python threads change while solve() works on them.

solve() releases the GIL, so another thread may write into the caller's arrays meanwhile.
Whatever it writes, each value must be read once and checked as read: the call either
answers the problem it saw or refuses a value outside the nodes, and never uses a value it
did not check (which, as an index, crashed the process).
"""

import sys
import threading

import numpy as np
import pytest

import pathclear

NODES = 1 << 17  # past the sizes from which solve() reads the events beside the layout
SOLVES = 32
OUTSIDE = 10**9  # no node


def random_problem(n, seed):
    """A random tree over 1..n with n updates and n queries, as int32 arrays in C order."""
    rng = np.random.default_rng(seed)
    children = np.arange(2, n + 1)
    edges = np.stack([children, rng.integers(1, children)], axis=1)
    t = rng.integers(1, 100001, n)
    updates = np.stack([t, t + rng.integers(0, 3000, n), rng.integers(1, n + 1, n),
                        rng.integers(1, n + 1, n)], axis=1)
    queries = np.stack([rng.integers(1, 100001, n), rng.integers(1, n + 1, n),
                        rng.integers(1, n + 1, n)], axis=1)
    return n, *(np.ascontiguousarray(a, dtype=np.int32) for a in (edges, updates, queries))


def flip(array, cells, stop):
    """Writes OUTSIDE into one of `cells` of `array` at a time and back, until `stop` is set.

    Each is OUTSIDE about a quarter of the time it is written, so that many calls find
    every value as it was, and many do not.
    """
    kept = [int(array[cell]) for cell in cells]
    while not stop.is_set():
        for cell, value in zip(cells, kept):
            array[cell] = OUTSIDE
            for _ in range(3):
                array[cell] = value


@pytest.mark.parametrize("threads, explain", [(2, False), (4, True)])
def test_values_changed_during_solve_are_checked_as_read(threads, explain):
    nodes, edges, updates, queries = random_problem(NODES, 5)
    expected = pathclear.solve(nodes, edges, updates, queries, threads=1)
    assert 0 < np.count_nonzero(expected) < NODES
    # A node field at the start, the middle and the end of each table.
    rows = [0, NODES // 2, NODES - 2]
    targets = [(edges, [(r, 0) for r in rows]), (updates, [(r, 2) for r in rows]),
               (queries, [(r, 1) for r in rows])]
    stop = threading.Event()
    writers = [threading.Thread(target=flip, args=(array, cells, stop)) for array, cells in targets]
    refused = 0
    # The writers take turns with the GIL often, so that each writes while solve() reads.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    for writer in writers:
        writer.start()
    try:
        for _ in range(SOLVES):
            try:
                got = pathclear.solve(nodes, edges, updates, queries, threads=threads,
                                      explain=explain)
            except ValueError as fault:
                assert f"node {OUTSIDE} is out of range" in str(fault)
                refused += 1
            else:
                # Every value read was the one first written: the problem as it was.
                np.testing.assert_array_equal(got.answer if explain else got, expected)
    finally:
        stop.set()
        for writer in writers:
            writer.join()
        sys.setswitchinterval(interval)
    assert refused > 0, "the writers never met a call"
    np.testing.assert_array_equal(pathclear.solve(nodes, edges, updates, queries,
                                                  threads=threads), expected)
