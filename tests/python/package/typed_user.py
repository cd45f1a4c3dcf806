import sys

import numpy as np
import numpy.typing as npt
import pathclear


def yes_count(result: npt.NDArray[np.bool_] | pathclear.Explanation) -> int:
    if isinstance(result, pathclear.Explanation):
        return int(np.count_nonzero(result.answer))
    return int(np.count_nonzero(result))


def answers(flag: bool) -> int:
    nodes, edges, updates, queries = pathclear.read(sys.argv[1])
    result = pathclear.solve(nodes, edges, updates, queries, threads=2, explain=flag)
    # The same answers as one part of times on a tree laid out once; -1 when they differ.
    tree = pathclear.PartTree(nodes, edges)
    marks: npt.NDArray[np.int32] = np.maximum(tree.largest_raises(updates[:0]), 0)
    part = tree.solve_part(marks, updates, queries, threads=2, explain=flag)
    return yes_count(result) if yes_count(part) == yes_count(result) else -1


print(answers(len(sys.argv) > 2))
