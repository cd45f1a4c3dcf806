import sys

import numpy as np
import pathclear


def answers(flag: bool) -> int:
    nodes, edges, updates, queries = pathclear.read(sys.argv[1])
    result = pathclear.solve(nodes, edges, updates, queries, threads=2, explain=flag)
    if isinstance(result, pathclear.Explanation):
        return int(np.count_nonzero(result.answer))
    return int(np.count_nonzero(result))


print(answers(len(sys.argv) > 2))
