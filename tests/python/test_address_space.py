"""The address space of a process after solves on several threads: what they took comes back."""

import os
import subprocess
import sys

import pytest

# Run in a fresh interpreter: the C library gives each thread that takes heap memory an
# arena of 64 MiB of address space and keeps it for later threads, so that only a process
# whose threads have not run a solve before shows one.
SCRIPT = r"""
import numpy as np
import pathclear

def vm_size_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1])

rng = np.random.default_rng(7)
n = 300_000
events = 100_000
children = np.arange(2, n + 1)
parents = (rng.random(n - 1) * (children - 1)).astype(np.int64) + 1
edges = np.stack([parents, children], axis=1)
times = rng.integers(1, 100_001, events)
updates = np.stack([times, times + rng.integers(0, 51, events),
                    rng.integers(1, n + 1, events), rng.integers(1, n + 1, events)], axis=1)
queries = np.stack([rng.integers(1, 100_001, events), rng.integers(1, n + 1, events),
                    rng.integers(1, n + 1, events)], axis=1)
pathclear.solve(3, [[1, 2], [2, 3]], [[1, 2, 1, 3]], [[1, 1, 3]], threads=1)  # all loaded
before = vm_size_kib()
for threads in (8, 15):
    answers = pathclear.solve(n, edges, updates, queries, threads=threads)
solved = vm_size_kib()
for threads in (8, 15):
    explained = pathclear.solve(n, edges, updates, queries, threads=threads, explain=True)
    assert (explained.answer == answers).all()
    del explained
print(before, solved, vm_size_kib())
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs /proc")
def test_the_address_space_comes_back_after_solves_on_eight_and_fifteen_threads():
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                         check=False)
    assert run.returncode == 0, run.stderr
    before, solved, explained = map(int, run.stdout.split())
    said = f"VmSize {before} KiB before, {solved} after the solves, {explained} after --explain's"
    assert solved <= before * 1.1, said
    # Whatever the interpreter held before: half of one arena is too much. (The arrays of the
    # explanations, large and many, leave the heap of the interpreter's thread larger, which
    # the C library keeps; the threads of the solves leave nothing.)
    assert solved - before < 32 * 1024, said
    assert explained - solved < 32 * 1024, said
