"""pathclear.dask.solve() on a cluster of worker processes: solve()'s answers and faults."""

import os
import random
import signal
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
import dask.array as da  # noqa: E402

import pathclear  # noqa: E402
import pathclear.dask  # noqa: E402
from conftest import crowded_problem, generate  # noqa: E402

WORKERS = 3


@pytest.fixture(scope="module")
def client():
    """One cluster for the module: worker processes on this machine, under nannies that
    start a killed one again."""
    with distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=2, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None, memory_limit=0,
                                  silence_logs=40) as cluster:
        with distributed.Client(cluster, timeout=60) as c:
            c.wait_for_workers(WORKERS, timeout=60)
            yield c


def name_of(key):
    """The name of a task's key: a str, or the first item of a tuple."""
    return key if isinstance(key, str) else key[0]


def as_form(table, form, chunk, columns):
    """`table` as solve() may be given it: a Dask array in chunks of `chunk` rows, a Dask
    DataFrame in partitions of as many, or the NumPy array itself."""
    if form == "numpy":
        return table
    if form == "dataframe":
        import pandas
        frame = pandas.DataFrame(table, columns=list(columns))
        return dd.from_pandas(frame, chunksize=chunk, sort=False)
    return da.from_array(table.astype(np.int32), chunks=(chunk, -1))


def test_random_problems_answer_as_solve(client):
    rng = random.Random(20270105)
    cases, expected, computed = [], [], []
    for round in range(150):
        # As int64 tables, which the workers turn into the library's 32-bit rows.
        nodes, edges, updates, queries = (
            t if isinstance(t, int) else t.astype(np.int64) for t in crowded_problem(rng))
        form = ("array", "dataframe", "numpy")[round % 3]
        parts = rng.choice([1, 2, 3, 5, 8, 13])
        threads = 1 + round % 3
        case = (round, form, parts)
        cases.append(case)
        expected.append(pathclear.solve(nodes, edges, updates, queries, threads=1))
        computed.append(pathclear.dask.solve(
            nodes, edges, as_form(updates, form, rng.randint(3, 12), "twxy"),
            as_form(queries, form, rng.randint(3, 12), "txy"), parts=parts, threads=threads))
    got = dask.compute(*computed)
    for case, want, have in zip(cases, expected, got):
        assert have.dtype == bool, case
        np.testing.assert_array_equal(have, want, err_msg=str(case))
    # Enough NO answers for a mark lost between parts to show.
    assert sum(np.count_nonzero(~w) for w in expected) > 300


def test_the_order_of_queries_in_a_chunk_is_kept(client):
    # Edge 1-2 raised at each even time t to t: a query of it is NO just at an even time,
    # and the queries' times go up and down within every chunk, across every part.
    nodes = 6
    edges = np.array([[v, v + 1] for v in range(1, nodes)])
    updates = np.array([[t, t, 1, 2] for t in range(2, 32, 2)])
    times = np.array([(17 * i) % 31 + 1 for i in range(200)])
    queries = np.stack([times, np.ones_like(times), np.full_like(times, 2)], axis=1)
    want = pathclear.solve(nodes, edges, updates, queries)
    np.testing.assert_array_equal(want, times % 2 == 1)
    got = pathclear.dask.solve(nodes, edges, da.from_array(updates, chunks=(4, 4)),
                               da.from_array(queries, chunks=(23, 3)), parts=6).compute()
    np.testing.assert_array_equal(got, want)


@pytest.fixture(scope="module")
def million(generator, tmp_path_factory):
    path = tmp_path_factory.mktemp("dask") / "million.in"
    return pathclear.read(str(generate(generator, path, "random", 10**6, 10**6, 10**6, "a", 3)))


def test_a_million_nodes_on_several_workers(client, million):
    nodes, edges, updates, queries = million
    want = pathclear.solve(nodes, edges, updates, queries, threads=2)
    answers = pathclear.dask.solve(nodes, edges, da.from_array(updates, chunks=(250_000, 4)),
                                   da.from_array(queries, chunks=(200_000, 3)), parts=6,
                                   threads=1)
    with distributed.get_task_stream(client) as stream:
        got = answers.compute()
    np.testing.assert_array_equal(got, want)
    assert 0 < np.count_nonzero(got) < len(got)
    # Every part is swept once, and not all on one worker (a task fused with another takes a
    # name that holds its own). Where each goes is the scheduler's to change: Dask may hand
    # a task to an idle worker.
    sweeps = [t["worker"] for t in stream.data if "sweep_part" in name_of(t["key"])]
    assert len(sweeps) == 6 and len(set(sweeps)) > 1, sweeps


def test_a_worker_killed_midway_gives_the_same_answers(client, million):
    nodes, edges, updates, queries = million
    want = pathclear.solve(nodes, edges, updates, queries, threads=2)
    answers = pathclear.dask.solve(nodes, edges, da.from_array(updates, chunks=(100_000, 4)),
                                   da.from_array(queries, chunks=(100_000, 3)), parts=12,
                                   threads=1)
    before = set(client.scheduler_info()["workers"])
    future = client.compute(answers)
    # Once some part is swept, a worker that holds results of the run goes.
    deadline = time.monotonic() + 40
    victim = None
    while victim is None and time.monotonic() < deadline and not future.done():
        held = client.who_has()
        if any("sweep_part" in name_of(key) and where for key, where in held.items()):
            busy = {}
            for where in held.values():
                for worker in where:
                    busy[worker] = busy.get(worker, 0) + 1
            victim = max(busy, key=busy.get)
        else:
            time.sleep(0.01)
    assert victim is not None and not future.done(), "the run ended before a worker could go"
    os.kill(client.run(os.getpid, workers=[victim])[victim], signal.SIGKILL)
    got = future.result(timeout=50)
    np.testing.assert_array_equal(got, want)
    client.wait_for_workers(WORKERS, timeout=30)
    assert victim not in set(client.scheduler_info()["workers"]) and before


def test_carried_marks_take_every_form_of_raises():
    # A part's lasting raises come as None, one per edge, or (indices, values) of a few;
    # each part's carried marks are the running maximum of all before it, whatever forms
    # they came in, a later small raise never lowering an earlier large one.
    from pathclear.dask import _running_max
    rng = np.random.default_rng(11)
    edges = 50
    for round in range(40):
        raises, dense = [], []
        for _ in range(rng.integers(1, 9)):
            full = np.zeros(edges, np.int32)
            form = rng.integers(0, 3)
            if form == 1:
                full = rng.integers(0, 100, edges).astype(np.int32)
                raises.append(full.copy())
            elif form == 2:
                where = rng.choice(edges, rng.integers(1, 6), replace=False).astype(np.int32)
                full[where] = rng.integers(1, 100, len(where))
                raises.append((where, full[where].copy()))
            else:
                raises.append(None)
            dense.append(full)
        start = rng.integers(0, 100, edges).astype(np.int32) if round % 2 else None
        got = _running_max(edges, start, *raises)
        want = np.maximum.accumulate(np.stack(
            [np.zeros(edges, np.int32) if start is None else start] + dense), axis=0)[1:]
        for k, (have, expected) in enumerate(zip(got, want)):
            if have is None:
                assert not expected.any(), (round, k)
            else:
                np.testing.assert_array_equal(have, expected, err_msg=f"round {round}, part {k}")


EDGES = np.array([[1, 2], [2, 3], [2, 4], [4, 5]])
UPDATES = np.array([[t % 9 + 1, t % 7 + 1, t % 5 + 1, (3 * t) % 5 + 1] for t in range(40)])
QUERIES = np.array([[t % 9 + 1, t % 5 + 1, (2 * t) % 5 + 1] for t in range(30)])


def changed(table, row, column, value, dtype=None):
    copy = table.astype(dtype or table.dtype)
    copy[row, column] = value
    return copy


# (nodes, edges, updates, queries) that solve() refuses; updates and queries are split in
# chunks of 7 rows over 4 parts, so a faulty row lies in a later chunk and part.
REFUSED = {
    "cycle": (5, [[1, 2], [2, 3], [3, 1], [4, 5]], UPDATES, QUERIES),
    "too few edges": (6, EDGES, UPDATES, QUERIES),
    "update node": (5, EDGES, changed(UPDATES, 33, 3, 6), changed(QUERIES, 20, 1, 0)),
    "first of two update nodes": (5, EDGES, changed(changed(UPDATES, 31, 2, 0), 36, 2, 9),
                                  QUERIES),
    "query node": (5, EDGES, UPDATES, changed(QUERIES, 22, 2, 7)),
    "node past a query value": (5, EDGES, changed(UPDATES, 2, 2, 9),
                                changed(QUERIES, 25, 0, 2**40, np.int64)),
    "value over a cycle": (5, [[1, 2], [2, 3], [3, 1], [4, 5]],
                           changed(UPDATES, 30, 1, -2**33, np.int64), QUERIES),
    "uint64 value": (5, EDGES, changed(UPDATES, 12, 0, 2**63, np.uint64), QUERIES),
}


@pytest.mark.parametrize("name", REFUSED)
@pytest.mark.parametrize("form", ["array", "dataframe"])
def test_faults_as_solve_raises_them(client, name, form):
    nodes, edges, updates, queries = REFUSED[name]
    with pytest.raises(Exception) as whole:
        pathclear.solve(nodes, edges, updates, queries)
    if form == "dataframe" and updates.dtype == np.uint64:
        pytest.skip("a DataFrame of uint64 and int64 columns holds floats")
    tables = [as_form(t, form, 7, c) for t, c in ((updates, "twxy"), (queries, "txy"))]
    if form == "array":  # as_form narrows to int32 for the arrays of valid values
        tables = [da.from_array(t, chunks=(7, -1)) for t in (updates, queries)]
    with pytest.raises(Exception) as parted:
        pathclear.dask.solve(nodes, edges, *tables, parts=4).compute()
    fault, want = parted.value, whole.value
    assert (type(fault), str(fault)) == (type(want), str(want))
    if isinstance(want, pathclear.InputError):
        assert (fault.group, fault.index) == (want.group, want.index)


# Tables of a dtype or shape solve() refuses, which pathclear.dask.solve() refuses at once.
MISSHAPEN = {
    "updates of 3 columns": (da.from_array(UPDATES[:, :3], chunks=7), QUERIES),
    "queries of floats": (UPDATES, da.from_array(QUERIES.astype(float), chunks=7)),
    "queries in 1-D": (UPDATES, da.from_array(QUERIES.ravel(), chunks=7)),
    "bool updates": (da.from_array(UPDATES > 2, chunks=7), QUERIES),
}


@pytest.mark.parametrize("name", MISSHAPEN)
def test_misshapen_tables_are_refused_at_once(name):
    updates, queries = MISSHAPEN[name]
    with pytest.raises((TypeError, ValueError)) as whole:
        pathclear.solve(5, EDGES, np.asarray(updates), np.asarray(queries))
    with pytest.raises((TypeError, ValueError)) as parted:
        pathclear.dask.solve(5, EDGES, updates, queries, parts=2)
    assert (type(parted.value), str(parted.value)) == (type(whole.value), str(whole.value))


@pytest.mark.parametrize("nodes, edges", [
    (5, EDGES.astype(float)), (5, EDGES[:, :1]), (5, EDGES.ravel()), (5.0, EDGES),
    (5, np.where(EDGES == 4, 2**40, EDGES)), (True, EDGES)], ids=[
    "float edges", "one column", "1-D edges", "float node count", "edge past int32",
    "bool node count"])
def test_misshapen_trees_are_refused_at_once(nodes, edges):
    with pytest.raises((TypeError, ValueError)) as laid_out:
        pathclear.PartTree(nodes, edges)
    with pytest.raises((TypeError, ValueError)) as parted:
        pathclear.dask.solve(nodes, edges, UPDATES, QUERIES, parts=2)
    assert (type(parted.value), str(parted.value)) == \
        (type(laid_out.value), str(laid_out.value))


def test_a_dataframe_without_its_columns_is_refused():
    frame = dd.from_pandas(__import__("pandas").DataFrame(QUERIES, columns=list("tab")),
                           npartitions=2)
    with pytest.raises(ValueError, match="queries must have the columns t x y, not t a b"):
        pathclear.dask.solve(5, EDGES, UPDATES, frame)


def test_no_queries_still_checks_the_updates(client):
    got = pathclear.dask.solve(5, EDGES, da.from_array(UPDATES, chunks=7), np.empty((0, 3)))
    assert got.compute().shape == (0,)
    bad = da.from_array(changed(UPDATES, 20, 3, 6), chunks=7)
    with pytest.raises(pathclear.InputError, match=r"of update 21\)") as raised:
        pathclear.dask.solve(5, EDGES, bad, []).compute()
    assert (raised.value.group, raised.value.index) == ("update", 21)
