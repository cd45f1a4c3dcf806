"""A problem of a million nodes, updates and queries, and the GIL while it is solved."""

import threading
import time

import numpy as np
import pytest

import pathclear
from conftest import cli_answers, generate

MILLION = 1_000_000


@pytest.fixture(scope="module")
def large(generator, tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "million.in"
    return generate(generator, path, "random", MILLION, MILLION, MILLION, "a", 1)


def test_a_million_nodes_as_the_program_answers(program, large):
    nodes, edges, updates, queries = problem = pathclear.read(str(large))
    assert nodes == MILLION and edges.shape == (MILLION - 1, 2)
    assert updates.shape == (MILLION, 4) and queries.shape == (MILLION, 3)
    expected = cli_answers(program, large)
    got = pathclear.solve(*problem)
    np.testing.assert_array_equal(got, expected)
    assert 0 < np.count_nonzero(got) < MILLION  # both answers come up
    # Fortran order and another dtype go through a conversion of their own.
    np.testing.assert_array_equal(
        pathclear.solve(nodes, np.asfortranarray(edges), updates.astype(np.int64),
                        queries.astype(np.uint32), threads=3),
        expected)


def test_the_gil_is_released_while_solving(large):
    problem = pathclear.read(str(large))
    result = {}

    def solve():
        start = time.perf_counter()
        result["answers"] = pathclear.solve(*problem, threads=1)
        result["seconds"] = time.perf_counter() - start

    worker = threading.Thread(target=solve)
    ticks = 0
    worker.start()
    # Each tick needs the GIL back after a millisecond's sleep: held by the solve, it would
    # come back only once the solve is over.
    while worker.is_alive():
        time.sleep(0.001)
        ticks += 1
    worker.join()
    assert result["answers"].shape == (MILLION,)
    if result["seconds"] < 0.1:
        pytest.skip(f"the solve took {result['seconds']:.3f} s, too short to tell")
    assert ticks >= 10, f"{ticks} ticks in {result['seconds']:.3f} s of solving"
