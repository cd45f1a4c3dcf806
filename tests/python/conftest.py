"""What the tests of the Python module share: the built programs, and running the program."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (CTest sets it)")
    return path


@pytest.fixture(scope="session")
def program():
    """The pathclear program of the same build."""
    return _program("PATHCLEAR_BINARY")


@pytest.fixture(scope="session")
def generator():
    """The benchmark's input generator, pathclear_gen."""
    return _program("PATHCLEAR_GEN")


def cli_answers(program, path, *options):
    """The program's answers on the file at `path`, as a bool array."""
    out = subprocess.run([program, "-q", *options, str(path)], check=True,
                         capture_output=True, text=True).stdout
    return np.array([line == "YES" for line in out.splitlines()], dtype=bool)


def cli_records(program, path):
    """The program's --explain --format=jsonl records of the file at `path`."""
    out = subprocess.run([program, "-q", "--explain", "--format=jsonl", str(path)], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def cli_failure(program, text, tmp_path):
    """The program's one message on the input `text`, without "pathclear: FILE:L:C: "."""
    path = tmp_path / "bad.in"
    path.write_text(text)
    run = subprocess.run([program, str(path)], capture_output=True, text=True)
    assert run.returncode == 1 and run.stdout == ""
    prefix = f"pathclear: {path}:"
    line = run.stderr.rstrip("\n")
    assert line.startswith(prefix)
    return line[len("pathclear: "):], line[len(prefix):].split(": ", 1)[1]


def generate(generator, path, shape, nodes, updates, queries, mix, seed):
    """Writes an input of pathclear_gen to `path`."""
    with open(path, "wb") as out:
        subprocess.run([generator, shape, str(nodes), str(updates), str(queries), mix,
                        str(seed)], check=True, stdout=out)
    return path


def crowded_problem(rng):
    """A random tree of up to 30 nodes with events on few times, so that parts of times
    begin at times that hold updates and queries, and events of one time fall on both sides
    of where a part could end. Times and values reach past 1..100000's ends at both sides.
    Returns (nodes, edges, updates, queries), the tables as int32 arrays."""
    nodes = rng.randint(1, 30)
    edges = []
    for v in range(2, nodes + 1):
        parent = rng.randint(1, v - 1)
        edges.append([v, parent] if rng.random() < 0.5 else [parent, v])
    last = rng.randint(1, 12)
    time_of = lambda: rng.choice([-1, 0, 100001]) if rng.random() < 0.05 else rng.randint(1, last)
    updates = [[time_of(), rng.randint(-1, last + 4), rng.randint(1, nodes),
                rng.randint(1, nodes)] for _ in range(rng.randint(0, 40))]
    queries = [[time_of(), rng.randint(1, nodes), rng.randint(1, nodes)]
               for _ in range(rng.randint(0, 40))]
    return (nodes, np.array(edges, dtype=np.int32).reshape(-1, 2),
            np.array(updates, dtype=np.int32).reshape(-1, 4),
            np.array(queries, dtype=np.int32).reshape(-1, 3))
