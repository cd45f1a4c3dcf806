"""Ctrl-C during a solve, and its progress callback: the solve stops, its threads end."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pathclear

# A child that solves a problem of ten million nodes, updates and queries, which takes
# seconds, and tells on its standard output when it begins, how it ended and its threads
# before and after. Any library's threads of its own (numpy's BLAS) are kept to one.
CHILD = r"""
import os, sys, time
import numpy as np
import pathclear

def threads():
    return len(os.listdir("/proc/self/task"))

n = 10_000_000
rng = np.random.default_rng(5)
children = np.arange(2, n + 1, dtype=np.int32)
parents = (rng.random(n - 1) * (children - 1)).astype(np.int32) + 1
edges = np.stack([parents, children], axis=1)
t = rng.integers(1, 100_001, n, dtype=np.int32)
updates = np.stack([t, t + rng.integers(0, 50, n, dtype=np.int32),
                    rng.integers(1, n + 1, n, dtype=np.int32),
                    rng.integers(1, n + 1, n, dtype=np.int32)], axis=1)
queries = np.stack([rng.integers(1, 100_001, n, dtype=np.int32),
                    rng.integers(1, n + 1, n, dtype=np.int32),
                    rng.integers(1, n + 1, n, dtype=np.int32)], axis=1)
before = threads()
print("solving", flush=True)
try:
    pathclear.solve(n, edges, updates, queries, threads=int(sys.argv[1]))
    print("finished", before, threads(), flush=True)
except KeyboardInterrupt:
    print("interrupted", before, threads(), flush=True)
"""

SINGLE_THREADED = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def interrupt_child(threads):
    """Runs the child, sends it SIGINT half a second into its solve; returns what it said
    last, split, and the seconds from the signal to that line."""
    env = dict(os.environ, **SINGLE_THREADED)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(threads)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Bounds the whole test: the child is killed if any step hangs.
        timer = threading.Timer(90, child.kill)
        timer.start()
        assert child.stdout.readline() == "solving\n", child.stderr.read()
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        said = child.stdout.readline()
        took = time.monotonic() - sent
        child.wait()
        timer.cancel()
        assert said, f"the child said nothing more: {child.stderr.read()}"
        return said.split(), took
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_a_large_solve_within_a_second_and_its_threads_end(threads):
    said, took = interrupt_child(threads)
    assert said[0] == "interrupted", f"the solve was not interrupted: {said}"
    before, after = int(said[1]), int(said[2])
    assert before == 1, f"{before} threads before the solve"
    assert after == 1, f"{after} threads left after the interrupted solve"
    # Under a sanitizer every step of the engine takes many times as long; the stop there
    # need only come, and every thread end.
    bound = 10.0 if "san" in os.environ.get("LD_PRELOAD", "") else 1.0
    assert took < bound, f"KeyboardInterrupt came {took:.2f} s after SIGINT"


def tree_problem(n, events, seed):
    rng = np.random.default_rng(seed)
    children = np.arange(2, n + 1)
    parents = (rng.random(n - 1) * (children - 1)).astype(np.int64) + 1
    edges = np.stack([parents, children], axis=1)
    times = rng.integers(1, 100_001, events)
    updates = np.stack([times, times + rng.integers(0, 40, events),
                        rng.integers(1, n + 1, events), rng.integers(1, n + 1, events)], axis=1)
    queries = np.stack([rng.integers(1, 100_001, events), rng.integers(1, n + 1, events),
                        rng.integers(1, n + 1, events)], axis=1)
    return n, edges, updates, queries


PHASES = ["reading", "layout", "sorting by time", "sweep", "explain"]


@pytest.mark.parametrize("explain", [False, True])
def test_progress_is_told_in_order_on_the_calling_thread(explain):
    problem = tree_problem(1_000_000, 1_000_000, 3)
    heard = []
    caller = threading.get_ident()

    def progress(phase, share):
        heard.append((phase, share, threading.get_ident()))

    result = pathclear.solve(*problem, threads=2, explain=explain, progress=progress)
    answers = result.answer if explain else result
    assert (answers == pathclear.solve(*problem, threads=2)).all()
    assert {ident for _, _, ident in heard} == {caller}
    expected = PHASES if explain else PHASES[:-1]
    firsts = []
    last = {}
    for phase, share, _ in heard:
        assert phase in expected
        assert 0 <= share <= 1
        if phase not in last:
            firsts.append(phase)
        assert last.get(phase, -1) < 1, f"{phase} told again after its end"
        assert share >= last.get(phase, -1), f"{phase} went back"
        last[phase] = share
    assert firsts == expected
    assert all(last[phase] == 1 for phase in expected)


def test_an_exception_of_the_progress_callback_stops_the_solve_and_is_raised():
    problem = tree_problem(300_000, 300_000, 4)

    class Enough(Exception):
        pass

    def progress(phase, share):
        if phase == "layout":
            raise Enough(phase)

    with pytest.raises(Enough):
        pathclear.solve(*problem, progress=progress)
    with pytest.raises(TypeError, match="progress must be callable"):
        pathclear.solve(*problem, progress=3)
