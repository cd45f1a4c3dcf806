"""Memory running short: MemoryError from every call, wherever it runs short."""

import os
import subprocess
import sys

import pytest

from conftest import generate

# Run in a process of its own, whose address space it caps ever tighter: each call must
# answer or raise MemoryError. Prints one outcome per call and cap.
CHILD = r"""
import resource, sys
import numpy as np
import pathclear

path = sys.argv[1]
problem = pathclear.read(path)
wide = [problem[0]] + [a.astype(np.int64) for a in problem[1:]]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)


def mapped():
    with open("/proc/self/status") as status:
        line = next(l for l in status if l.startswith("VmSize:"))
    return int(line.split()[1]) * 1024


calls = {
    "read": lambda: pathclear.read(path),
    "solve": lambda: pathclear.solve(*problem, threads=4),
    "solve-int64-explain": lambda: pathclear.solve(*wide, threads=4, explain=True),
}
for name, call in calls.items():
    for mib in (0, 1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 512, 4096):
        try:
            resource.setrlimit(resource.RLIMIT_AS, (mapped() + (mib << 20), hard))
            call()
            outcome = "answered"
        except BaseException as e:
            outcome = type(e).__name__
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(name, mib, outcome, flush=True)
"""


def test_memory_running_short_is_memory_error(generator, tmp_path):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer cannot run under a cap on the address space")
    path = generate(generator, tmp_path / "in", "random", 200_000, 200_000, 200_000, "a", 3)
    run = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True,
                         text=True, timeout=100)
    assert run.returncode == 0, run.stderr
    outcomes = [line.split() for line in run.stdout.splitlines()]
    assert len(outcomes) == 3 * 16
    for name, mib, outcome in outcomes:
        assert outcome in ("answered", "MemoryError"), f"{name} with {mib} MiB: {outcome}"
    for name in ("read", "solve", "solve-int64-explain"):
        got = {outcome for call, _, outcome in outcomes if call == name}
        assert got == {"answered", "MemoryError"}, f"{name}: {got}"
