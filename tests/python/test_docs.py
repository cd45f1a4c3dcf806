"""The module's documentation: help(), its type stub, and the README's example run as written."""

import ast
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import pathclear
from conftest import SOURCE


def test_help_describes_every_name():
    text = pydoc.render_doc(pathclear, renderer=pydoc.plaintext)
    assert "pathclear - Answer timed questions about paths in a tree." in text
    assert "solve(nodes, edges, updates, queries, *, threads=None, explain=False, progress=None)" in text
    assert "read(path)" in text
    for name in ("answer", "reason", "x", "y", "mark", "update", "line", "column", "to_pandas"):
        assert getattr(pathclear.Explanation, name).__doc__, name
    for name in ("InputError", "Reason"):
        assert getattr(pathclear, name).__doc__, name
    assert pathclear.__version__ == re.search(r"project\(pathclear VERSION ([0-9.]+)",
                                              (SOURCE / "CMakeLists.txt").read_text())[1]


def test_stub_declares_what_the_module_has():
    # The package's stub, which type checkers read because py.typed lies beside it.
    assert pathlib.Path(pathclear.__file__).with_name("py.typed").is_file()
    stub_path = pathlib.Path(pathclear.__file__).with_name("__init__.pyi")
    stub = ast.parse(stub_path.read_text())
    declared = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in dir(pathclear) if not name.startswith("_")} | {"__version__"}
    assert declared == public
    fields = {node.name for node in next(n for n in stub.body if getattr(n, "name", "") ==
                                         "Explanation").body if isinstance(node, ast.FunctionDef)}
    assert fields == {name for name in dir(pathclear.Explanation)
                      if not name.startswith("_")} | {"__init__", "__len__"}


def readme_blocks(heading):
    """The code blocks of the README's section `heading`, in order, as (language, text)."""
    readme = (SOURCE / "README.md").read_text()
    section = readme.split(f"### {heading}\n", 1)[1].split("\n#", 1)[0]
    return re.findall(r"```([a-z]*)\n(.*?)```", section, flags=re.S)


def test_readme_example_runs_as_written():
    blocks = readme_blocks("From Python")
    # The Python block, and the text block after it, which shows what it prints.
    at = next(i for i, (language, _) in enumerate(blocks) if language == "python")
    (_, example), (_, output) = blocks[at], blocks[at + 1]
    run = subprocess.run([sys.executable, "-c", example], cwd=SOURCE, capture_output=True,
                         text=True, env=dict(os.environ), check=True)
    assert run.stdout == output


def test_readme_dask_example_runs_as_written():
    pytest.importorskip("distributed")
    blocks = readme_blocks("On a Dask cluster")
    at = next(i for i, (language, _) in enumerate(blocks) if language == "python")
    (_, example), (_, output) = blocks[at], blocks[at + 1]
    run = subprocess.run([sys.executable, "-c", example], cwd=SOURCE, capture_output=True,
                         text=True, env=dict(os.environ), check=True, timeout=50)
    assert run.stdout == output


# A user's program, typed as the stub says; mypy --strict must pass it and refuse the
# calls below it, each on its own line.
TYPED_PROGRAM = '''
import pathlib
import pickle

import numpy as np
import numpy.typing as npt

import pathclear


def blocked(path: pathlib.Path) -> int:
    try:
        nodes, edges, updates, queries = pathclear.read(path)
    except FileNotFoundError as missing:
        return -1 if missing.errno else -2
    except pathclear.InputError as fault:
        line: int | None = fault.line
        index: int | None = fault.index
        return -(line or index or 1)
    why = pathclear.solve(nodes, edges, updates, queries, threads="auto", explain=True)
    copy: pathclear.Explanation = pickle.loads(pickle.dumps(why))
    reasons: npt.NDArray[np.uint8] = copy.reason
    places: npt.NDArray[np.int64] = why.line + why.column
    answers: npt.NDArray[np.bool_] = pathclear.solve(nodes, edges, updates, queries, threads=0)
    print(places.sum(), answers.sum(), why.to_pandas(), pathclear.read(b"in"))
    return int(np.count_nonzero(reasons == pathclear.Reason.BLOCKED_EDGE))
'''
MISTYPED_CALLS = [
    'pathclear.solve(1, [], [], [], threads="four")',
    'word: str = pathclear.solve(1, [], [], [], explain=True).reason',
    'pathclear.read(3)',
    'group: int = pathclear.InputError().group',
]


def test_stub_types_a_program_under_mypy_strict(tmp_path, monkeypatch):
    try:
        import mypy.api
    except ImportError:
        pytest.skip("mypy is not installed (on Debian: python3-mypy)")
    program = tmp_path / "user.py"
    program.write_text(TYPED_PROGRAM + "\n" + "\n".join(MISTYPED_CALLS) + "\n")
    first_bad = TYPED_PROGRAM.count("\n") + 2
    # Where the build puts the stub: beside the module, or in the package's folder.
    where = pathlib.Path(pathclear.__file__).parent
    if pathlib.Path(pathclear.__file__).name.startswith("__init__."):
        where = where.parent
    monkeypatch.setenv("MYPYPATH", str(where))
    out, err, status = mypy.api.run(["--strict", "--cache-dir", str(tmp_path / "cache"),
                                     str(program)])
    assert status == 1, out + err
    flagged = sorted({int(line.split(":")[1]) for line in out.splitlines()
                      if ": error:" in line})
    assert flagged == list(range(first_bad, first_bad + len(MISTYPED_CALLS))), out
