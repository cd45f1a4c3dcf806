"""The module's answers and records against the program's on the same inputs."""

import numpy as np
import pytest

import pathclear
from conftest import SOURCE, cli_answers, cli_records, generate

SHAPES = ["random", "binary", "path", "caterpillar", "star"]
MIXES = ["a", "b", "c", "d", "e"]


def text_arrays(path):
    """The problem of the file at `path` parsed by numpy alone, without pathclear.read()."""
    numbers = np.array(path.read_text().split(), dtype=np.int64)
    a, b, c = numbers[:3]
    edges_end = 3 + 2 * max(a - 1, 0)
    updates_end = edges_end + 4 * b
    return (int(a), numbers[3:edges_end].reshape(-1, 2),
            numbers[edges_end:updates_end].reshape(-1, 4),
            numbers[updates_end:updates_end + 3 * c].reshape(-1, 3))


def inputs(generator, tmp_path):
    """The bundled examples and a generated input of every shape and mix."""
    yield from sorted((SOURCE / "examples").glob("*.in"))
    for k, (shape, mix) in enumerate((s, m) for s in SHAPES for m in MIXES):
        yield generate(generator, tmp_path / f"{shape}-{mix}.in", shape, 3000, 3000, 3000, mix, k)


def test_answers_are_the_programs(program, generator, tmp_path):
    for path in inputs(generator, tmp_path):
        expected = cli_answers(program, path)
        problem = pathclear.read(str(path))
        got = pathclear.solve(*problem)
        assert got.dtype == np.bool_ and got.shape == expected.shape, path
        np.testing.assert_array_equal(got, expected, err_msg=str(path))
        # The same problem as numpy parsed it: int64 arrays, in memory only.
        nodes, edges, updates, queries = text_arrays(path)
        np.testing.assert_array_equal(problem[1], edges)
        np.testing.assert_array_equal(problem[2], updates)
        np.testing.assert_array_equal(problem[3], queries)
        for threads in (1, 4):
            np.testing.assert_array_equal(
                pathclear.solve(nodes, edges, updates, queries, threads=threads), expected,
                err_msg=f"{path}, {threads} threads")


def misaligned(a, dtype):
    """`a` as an array of `dtype` that begins one byte past an aligned address."""
    dtype = np.dtype(dtype)
    shifted = np.frombuffer(bytearray(a.size * dtype.itemsize + 1), dtype, a.size, offset=1)
    shifted = shifted.reshape(a.shape)
    shifted[...] = a
    assert not shifted.flags.aligned
    return shifted


@pytest.mark.parametrize("convert", [
    pytest.param(lambda a: a.astype(np.int32), id="int32"),
    pytest.param(lambda a: misaligned(a, np.int32), id="misaligned-int32"),
    pytest.param(lambda a: misaligned(a, np.int64), id="misaligned-int64"),
    pytest.param(lambda a: misaligned(a, ">u4"), id="misaligned-big-endian-uint32"),
    pytest.param(lambda a: a.astype(">i4"), id="big-endian-int32"),
    pytest.param(lambda a: a.astype(">i8"), id="big-endian-int64"),
    pytest.param(lambda a: a.astype(np.uint64), id="uint64"),
    pytest.param(lambda a: np.asfortranarray(a), id="fortran-int64"),
    pytest.param(lambda a: np.asfortranarray(a.astype(np.int32)), id="fortran-int32"),
    pytest.param(lambda a: a.astype(np.uint32), id="uint32"),
    pytest.param(lambda a: a.astype(np.int64)[::-1][::-1], id="reversed-twice"),
    pytest.param(lambda a: np.repeat(a, 2, axis=0)[::2], id="strided"),
    pytest.param(lambda a: a.tolist(), id="list"),
    # numpy takes a list of its uint64 among ints for floats.
    pytest.param(lambda a: [[np.uint64(row[0]), *row[1:]] for row in a.tolist()],
                 id="list-with-uint64"),
])
def test_every_integer_layout_gives_the_same_answers(program, generator, tmp_path, convert):
    path = generate(generator, tmp_path / "in", "random", 2000, 2000, 2000, "a", 7)
    expected = cli_answers(program, path)
    nodes, edges, updates, queries = text_arrays(path)
    got = pathclear.solve(nodes, convert(edges), convert(updates), convert(queries))
    np.testing.assert_array_equal(got, expected)


def test_small_dtypes_where_the_values_fit():
    edges = np.array([[1, 2], [2, 3]], dtype=np.uint8)
    updates = np.array([[1, 4, 1, 3]], dtype=np.int16)
    queries = np.array([[2, 1, 2], [5, 3, 2], [100001, 1, 1]], dtype=np.uint64)
    np.testing.assert_array_equal(pathclear.solve(3, edges, updates, queries),
                                  [False, True, False])


def test_explain_records_are_the_programs_lines(program, generator, tmp_path):
    blocked = 0
    for path in inputs(generator, tmp_path):
        records = cli_records(program, path)
        why = pathclear.solve(*pathclear.read(str(path), places=True), explain=True, threads=2)
        assert len(why) == len(records)
        for name, dtype in (("x", np.int32), ("y", np.int32), ("mark", np.int32),
                            ("update", np.int32), ("line", np.int64), ("column", np.int64)):
            got = getattr(why, name)
            assert got.dtype == dtype
            np.testing.assert_array_equal(got, [r[name] or 0 for r in records],
                                          err_msg=f"{path}: {name}")
        words = {"": pathclear.Reason.NONE, "blocked-edge": pathclear.Reason.BLOCKED_EDGE,
                 "time-outside": pathclear.Reason.TIME_OUTSIDE}
        np.testing.assert_array_equal(why.reason, [words[r["reason"] or ""] for r in records])
        np.testing.assert_array_equal(why.answer, [r["answer"] == "YES" for r in records])
        np.testing.assert_array_equal(why.answer, cli_answers(program, path))
        blocked += int(np.count_nonzero(why.reason == pathclear.Reason.BLOCKED_EDGE))
    assert blocked > 10000


def test_places_go_with_the_four_values_read_returned(program, tmp_path):
    path = SOURCE / "examples" / "small.in"
    told = [(r["line"] or 0, r["column"] or 0) for r in cli_records(program, path)]
    assert any(line for line, _ in told)
    nodes, edges, updates, queries = pathclear.read(path, places=True)
    cases = [
        ("as read", (nodes, edges, updates, queries), told),
        # Read without places, or solved from other arrays than read()'s, the updates
        # have no place kept: a copy may have been changed.
        ("read without places", pathclear.read(path), None),
        ("updates copied", (nodes, edges, updates.copy(), queries), None),
        ("queries copied", (nodes, edges, updates, queries.copy()), None),
        ("fewer updates", (nodes, edges, updates[:2], queries), None),
    ]
    for name, problem, wanted in cases:
        why = pathclear.solve(*problem, explain=True)
        got = list(zip(why.line.tolist(), why.column.tolist()))
        assert got == (wanted or [(0, 0)] * len(told)), name
    with pytest.raises(TypeError, match="places must be True or False"):
        pathclear.read(path, places=1)


def test_a_single_node_and_no_events(tmp_path):
    path = tmp_path / "one.in"
    path.write_text("0 1 2\n1 5 1 1\n1 1 1\n0 1 1\n")
    nodes, edges, updates, queries = pathclear.read(str(path))
    assert nodes == 0 and edges.shape == (0, 2) and updates.shape == (1, 4)
    np.testing.assert_array_equal(queries, [[1, 1, 1], [0, 1, 1]])
    np.testing.assert_array_equal(pathclear.solve(nodes, edges, updates, queries), [True, False])
    assert pathclear.solve(1, [], [], []).shape == (0,)
    np.testing.assert_array_equal(pathclear.solve(0, np.zeros((0, 2), np.int32), [[1, 9, 1, 1]],
                                                  [[1, 1, 1], [0, 1, 1]]), [True, False])
    why = pathclear.solve(1, [], [], [[0, 1, 1]], explain=True)
    assert list(why.reason) == [pathclear.Reason.TIME_OUTSIDE] and list(why.answer) == [False]
