"""The explanation as compact integer arrays: its dtypes, pickling and pandas."""

import pickle

import numpy as np
import pytest

import pathclear

# examples/small.in, with a query outside the times swept added at the end.
NODES = 7
EDGES = [[1, 2], [1, 3], [2, 4], [2, 5], [3, 6], [3, 7]]
UPDATES = [[2, 5, 4, 5], [3, 8, 6, 1], [5, 2, 4, 7]]
QUERIES = [[1, 4, 5], [2, 4, 5], [6, 4, 5], [4, 7, 6], [9, 2, 1], [8, 6, 7], [100001, 1, 2]]
DTYPES = {"answer": np.bool_, "reason": np.uint8, "x": np.int32, "y": np.int32,
          "mark": np.int32, "update": np.int32, "line": np.int64, "column": np.int64}


def explained():
    return pathclear.solve(NODES, EDGES, UPDATES, QUERIES, explain=True, threads=2)


def test_fields_are_integer_arrays_with_reasons_by_name():
    why = explained()
    for name, dtype in DTYPES.items():
        field = getattr(why, name)
        assert field.dtype == dtype and field.shape == (len(QUERIES),), name
    R = pathclear.Reason
    assert list(why.reason) == [R.NONE, R.BLOCKED_EDGE, R.NONE, R.BLOCKED_EDGE, R.NONE,
                                R.BLOCKED_EDGE, R.TIME_OUTSIDE]
    assert [R(code).name for code in why.reason[[0, 1, 6]]] == ["NONE", "BLOCKED_EDGE",
                                                                  "TIME_OUTSIDE"]
    np.testing.assert_array_equal(why.x, [0, 4, 0, 3, 0, 6, 0])
    np.testing.assert_array_equal(why.update, [0, 1, 0, 2, 0, 2, 0])
    # A problem given as arrays has no text, so no update has a line or column in one.
    assert not why.line.any() and not why.column.any()


def test_a_pickled_explanation_comes_back_whole():
    why = explained()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(why, protocol=protocol))
        assert type(copy) is pathclear.Explanation and len(copy) == len(why)
        for name, dtype in DTYPES.items():
            assert getattr(copy, name).dtype == dtype, name
            np.testing.assert_array_equal(getattr(copy, name), getattr(why, name), err_msg=name)
    # The copy owns its arrays: it outlives the explanation it came from.
    copy = pickle.loads(pickle.dumps(explained()))
    np.testing.assert_array_equal(copy.mark, [0, 5, 0, 8, 0, 8, 0])


def test_arrays_that_do_not_fit_make_no_explanation():
    why = explained()
    good = [getattr(why, name) for name in DTYPES]
    np.testing.assert_array_equal(pathclear.Explanation(*good).mark, why.mark)
    bad = [
        good[:7],
        good[:1] + [good[1].astype(np.int64)] + good[2:],
        good[:2] + [good[2][:3]] + good[3:],
        good[:3] + [good[3].reshape(1, -1)] + good[4:],
        good[:6] + [list(good[6]), "column"],
    ]
    for arrays in bad:
        with pytest.raises(ValueError, match="an Explanation"):
            pathclear.Explanation(*arrays)


def test_to_pandas_has_a_row_per_query():
    pandas = pytest.importorskip("pandas")
    frame = explained().to_pandas()
    assert list(frame.columns) == list(DTYPES)
    assert list(frame.index) == list(range(1, len(QUERIES) + 1)) and frame.index.name == "query"
    assert list(frame["reason"]) == ["", "blocked-edge", "", "blocked-edge", "", "blocked-edge",
                                     "time-outside"]
    assert isinstance(frame["reason"].dtype, pandas.CategoricalDtype)
    assert frame.loc[4, ["x", "y", "mark", "update"]].tolist() == [3, 6, 8, 2]
    assert frame["answer"].dtype == bool and frame["mark"].dtype == np.int32
