"""Faults a caller can tell apart: InputError with its place, OSError of the errno's kind."""

import errno
import os
import pathlib
import pickle

import numpy as np
import pytest

import pathclear

EDGES = [[1, 2], [2, 3]]


# (a problem pathclear refuses, (group, index) of the faulty member, words in the message)
REFUSED = [
    ((3, [[1, 2], [2, 4]], [], []), ("edge", 2), "node 4 is out of range"),
    ((3, [[1, 2], [2, 1]], [], []), ("edge", 2), ""),
    ((3, EDGES, [[1, 1, 1, 2], [4, 4, 3, 9]], []), ("update", 2), "node 9"),
    ((3, EDGES, [], [[1, 1, 2], [1, 2, 3], [1, 0, 2]]), ("query", 3), "node 0"),
    ((-2, [], [], []), (None, None), "must not be negative"),
    ((4, EDGES, [], []), (None, None), "a tree of 4 nodes has 3 edges"),
]


@pytest.mark.parametrize("problem, member, words", REFUSED,
                         ids=[f"{m[0]}-{m[1]}-{w or 'cycle'}" for _, m, w in REFUSED])
def test_refused_arrays_name_the_member(problem, member, words):
    with pytest.raises(pathclear.InputError) as raised:
        pathclear.solve(*problem)
    fault = raised.value
    assert isinstance(fault, ValueError)
    assert words in str(fault)
    assert (fault.group, fault.index) == member
    assert (fault.line, fault.column) == (None, None)


def test_refused_text_names_its_line_and_column(tmp_path):
    path = tmp_path / "bad.in"
    path.write_text("2 1 0\n1 2\n1 x 1 2\n")
    with pytest.raises(pathclear.InputError) as raised:
        pathclear.read(path)
    fault = raised.value
    assert str(fault) == f'{path}:3:3: expected an integer (the value of update 1), found "x"'
    assert (fault.line, fault.column, fault.group, fault.index) == (3, 3, None, None)
    # An InputError survives pickling, attributes and all, as a worker process sends it.
    copy = pickle.loads(pickle.dumps(fault))
    assert type(copy) is pathclear.InputError
    assert (str(copy), copy.line, copy.column) == (str(fault), 3, 3)


def test_a_path_with_a_nul_is_an_input_error_without_a_place():
    with pytest.raises(pathclear.InputError) as raised:
        pathclear.read("a\0b")
    assert (raised.value.line, raised.value.group) == (None, None)


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode])
def test_read_takes_every_kind_of_path(tmp_path, kind):
    path = tmp_path / "small é.in"  # a name beyond ASCII, as the file system encodes it
    path.write_text("3 1 1\n1 2\n2 3\n1 5 1 3\n2 1 3\n")
    nodes, edges, updates, queries = pathclear.read(kind(str(path)))
    assert nodes == 3
    np.testing.assert_array_equal(edges, EDGES)
    np.testing.assert_array_equal(queries, [[2, 1, 3]])


def test_files_that_cannot_be_read_raise_the_errnos_own_kind(tmp_path):
    missing = tmp_path / "missing.in"
    cases = [
        (missing, FileNotFoundError, errno.ENOENT),
        (os.fsencode(missing), FileNotFoundError, errno.ENOENT),
        (tmp_path, IsADirectoryError, errno.EISDIR),
    ]
    for path, kind, number in cases:
        with pytest.raises(kind) as raised:
            pathclear.read(path)
        assert raised.value.errno == number, path
        assert raised.value.filename == os.fspath(path)
        assert raised.value.strerror == os.strerror(number)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may read any file")
def test_a_file_without_leave_to_read_is_a_permission_error(tmp_path):
    path = tmp_path / "closed.in"
    path.write_text("1 0 0\n")
    path.chmod(0)
    with pytest.raises(PermissionError) as raised:
        pathclear.read(path)
    assert raised.value.errno == errno.EACCES


@pytest.mark.parametrize("threads", [None, 0, "auto", 1, 3, np.int8(0)])
def test_every_way_to_let_pathclear_choose_the_threads(threads):
    queries = [[1, 1, 3], [3, 1, 3], [3, 2, 1], [0, 1, 1]]
    got = pathclear.solve(3, EDGES, [[2, 3, 2, 3]], queries, threads=threads, explain=True)
    np.testing.assert_array_equal(got.answer, [True, False, True, False])
