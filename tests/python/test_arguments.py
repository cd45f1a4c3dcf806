"""Every kind of bad argument, and the program's messages for a problem it rejects."""

import re

import numpy as np
import pytest

import pathclear
from conftest import SOURCE, cli_failure

EDGES = np.array([[1, 2], [1, 3]])
NO_UPDATES = np.zeros((0, 4), dtype=np.int64)
NO_QUERIES = np.zeros((0, 3), dtype=np.int64)

# (what is wrong, call, exception, message)
BAD_CALLS = [
    ("float edges", lambda: pathclear.solve(3, EDGES.astype(float), [], []), TypeError,
     "edges must hold integers, not float64"),
    ("bool updates", lambda: pathclear.solve(3, EDGES, np.ones((1, 4), bool), []), TypeError,
     "updates must hold integers, not bool"),
    ("string queries", lambda: pathclear.solve(3, EDGES, [], [["1", "2", "3"]]), TypeError,
     "queries must hold integers, not <U1"),
    ("object edges", lambda: pathclear.solve(3, np.array([[1, None]], dtype=object), [], []),
     TypeError, "edges must hold integers, not object"),
    ("flat edges", lambda: pathclear.solve(3, EDGES.ravel(), [], []), ValueError,
     "edges must have shape (nodes - 1, 2), not (4,)"),
    ("edges of 3 columns", lambda: pathclear.solve(3, np.ones((2, 3), int), [], []), ValueError,
     "edges must have shape (nodes - 1, 2), not (2, 3)"),
    ("updates of 3 columns", lambda: pathclear.solve(3, EDGES, np.ones((1, 3), int), []),
     ValueError, "updates must have shape (b, 4), not (1, 3)"),
    ("queries of 3 dimensions", lambda: pathclear.solve(3, EDGES, [], np.ones((1, 1, 3), int)),
     ValueError, "queries must have shape (c, 3), not (1, 1, 3)"),
    ("a row of queries", lambda: pathclear.solve(3, EDGES, [], [1, 2, 3]), ValueError,
     "queries must have shape (c, 3), not (3,)"),
    ("an int64 past 32 bits", lambda: pathclear.solve(3, EDGES + 2**40, NO_UPDATES, NO_QUERIES),
     ValueError, "edges holds 1099511627777, which is outside the 32-bit integers"),
    ("a negative int64 past 32 bits",
     lambda: pathclear.solve(3, EDGES, [[1, -2**31 - 1, 1, 2]], NO_QUERIES), ValueError,
     "updates holds -2147483649, which is outside the 32-bit integers"),
    ("a uint64 past 63 bits",
     lambda: pathclear.solve(3, EDGES, np.full((1, 4), 2**63, np.uint64), NO_QUERIES),
     ValueError, "updates holds 9223372036854775808, which is outside the 32-bit integers"),
    ("a uint32 past 31 bits",
     lambda: pathclear.solve(3, EDGES, NO_UPDATES, np.full((1, 3), 2**31, np.uint32)),
     ValueError, "queries holds 2147483648, which is outside the 32-bit integers"),
    # numpy takes these lists for float64 or object, but they hold only ints.
    ("an int past 63 bits in a list",
     lambda: pathclear.solve(3, EDGES, [[1, 2**63, 1, 3]], NO_QUERIES), ValueError,
     "updates holds 9223372036854775808, which is outside the 32-bit integers"),
    ("an int past 64 bits in a list", lambda: pathclear.solve(3, [[1, 2], [1, 2**70]], [], []),
     ValueError, "edges holds 1180591620717411303424, which is outside the 32-bit integers"),
    ("an int far below 0 in a list",
     lambda: pathclear.solve(3, EDGES, NO_UPDATES, [[1, 2, 3], [-2**70, 1, 2]]), ValueError,
     "queries holds -1180591620717411303424, which is outside the 32-bit integers"),
    ("a large int in a list of 3 columns",
     lambda: pathclear.solve(3, EDGES, [[1, 2**70, 3]], NO_QUERIES), ValueError,
     "updates must have shape (b, 4), not (1, 3)"),
    ("a float beside a large int", lambda: pathclear.solve(3, EDGES, [[1, 2**70, 1.0, 3]], []),
     TypeError, "updates must hold integers, not object"),
    ("a float beside an int past 63 bits",
     lambda: pathclear.solve(3, EDGES, [[1, 2**63, 1.5, 3]], []), TypeError,
     "updates must hold integers, not float64"),
    ("too many nodes", lambda: pathclear.solve(2**31, EDGES, [], []), ValueError,
     "nodes must be a 32-bit integer, not 2147483648"),
    ("nodes far below 0", lambda: pathclear.solve(-2**40, EDGES, [], []), ValueError,
     "nodes must be a 32-bit integer, not -1099511627776"),
    ("nodes of no int", lambda: pathclear.solve(3.0, EDGES, [], []), TypeError,
     "nodes must be an integer, not float"),
    ("nodes of a bool", lambda: pathclear.solve(True, EDGES, [], []), TypeError,
     "nodes must be an integer, not bool"),
    ("threads -1", lambda: pathclear.solve(3, EDGES, [], [], threads=-1), ValueError,
     'threads must be None, 0, "auto" or 1 to 64, not -1'),
    ("threads 65", lambda: pathclear.solve(3, EDGES, [], [], threads=65), ValueError,
     'threads must be None, 0, "auto" or 1 to 64, not 65'),
    ("threads of a word", lambda: pathclear.solve(3, EDGES, [], [], threads="2"), ValueError,
     'threads must be None, 0, "auto" or 1 to 64, not \'2\''),
    ("threads of no int", lambda: pathclear.solve(3, EDGES, [], [], threads=2.0), TypeError,
     "threads must be an integer, not float"),
    ("explain of no bool", lambda: pathclear.solve(3, EDGES, [], [], explain=1), TypeError,
     "explain must be True or False, not int"),
    ("threads by position", lambda: pathclear.solve(3, EDGES, [], [], 2), TypeError, "solve()"),
    ("a read of no file", lambda: pathclear.read("/nonexistent/in"), OSError,
     "No such file or directory: '/nonexistent/in'"),
    ("a read of a folder", lambda: pathclear.read("/"), OSError, "Is a directory: '/'"),
    ("a read of no path", lambda: pathclear.read(3), TypeError,
     "expected str, bytes or os.PathLike object, not int"),
    ("a path with a NUL", lambda: pathclear.read(str(SOURCE / "examples/small.in") + "\0xyz"),
     ValueError, "the path given holds a NUL byte"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in BAD_CALLS],
                         ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
    if error is not OSError:
        assert not isinstance(raised.value, OSError)


# (a faulty problem as arrays, the same problem as text)
FAULTY = [
    ((-2, [], [], []), "-2 0 0\n"),
    ((3, [[1, 2], [2, 4]], [], []), "3 0 0\n1 2\n2 4\n"),
    ((3, [[1, 2], [0, 3]], [], []), "3 0 0\n1 2\n0 3\n"),
    ((3, [[1, 2], [2, 2]], [], []), "3 0 0\n1 2\n2 2\n"),
    ((3, [[1, 2], [2, 1]], [], []), "3 0 0\n1 2\n2 1\n"),
    ((4, [[1, 2], [2, 3], [3, 1]], [], []), "4 0 0\n1 2\n2 3\n3 1\n"),
    ((4, [[1, 2], [2, 3], [3, 1]], [[1, 1, 1, 9]], []), "4 1 0\n1 2\n2 3\n3 1\n1 1 1 9\n"),
    ((3, [[1, 2], [2, 3]], [[1, 1, 1, 2], [4, 4, 3, 9]], []),
     "3 2 0\n1 2\n2 3\n1 1 1 2\n4 4 3 9\n"),
    ((3, [[1, 2], [2, 3]], [], [[1, 1, 2], [1, -1, 2]]), "3 0 2\n1 2\n2 3\n1 1 2\n1 -1 2\n"),
]


@pytest.mark.parametrize("arrays, text", FAULTY, ids=[t.replace("\n", "|") for _, t in FAULTY])
def test_rejected_problems_have_the_programs_words(program, tmp_path, arrays, text):
    located, words = cli_failure(program, text, tmp_path)
    nodes, edges, updates, queries = arrays
    with pytest.raises(ValueError) as raised:
        pathclear.solve(nodes, np.array(edges, dtype=np.int64).reshape(-1, 2), updates, queries,
                        explain=True)
    assert str(raised.value) == words
    with pytest.raises(ValueError) as raised:
        pathclear.read(str(tmp_path / "bad.in"))
    assert str(raised.value) == located


def test_integers_of_numpy_are_integers():
    np.testing.assert_array_equal(
        pathclear.solve(np.int64(3), EDGES, [], [[1, 2, 3]], threads=np.uint8(2)), [True])


def test_faults_only_arrays_can_have():
    with pytest.raises(ValueError, match=re.escape("a tree of 4 nodes has 3 edges, but 2 were")):
        pathclear.solve(4, [[1, 2], [2, 3]], [], [])
    with pytest.raises(ValueError, match=re.escape("a tree of 1 nodes has 0 edges, but 1 were")):
        pathclear.solve(1, [[1, 1]], [], [])
