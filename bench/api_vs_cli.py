#!/usr/bin/env python3
"""The Python module's solve() on arrays against the program on the same problem.

Generates one input (by default a random tree of a million nodes, a million updates and a
million queries, mix a) and measures, in alternating runs:

  pathclear      the program on the file, at its default threads (or --threads): wall time
                 and peak memory,
                 and the seconds of its reading phase from --stats=json
  floor, floor tN  pathclear_parse_only on one thread and on N (the program's default)
  solve()        pathclear.solve() on the arrays pathclear.read() returned, in a Python
                 process of its own: the call's wall time, the process's peak memory once the
                 arrays are read, and its peak after the calls

and checks that the module's answers are the program's. The table shows the medians, the
program's time less its reading phase and less the floor on N threads, which is what a
caller with the problem already in memory should at most wait for, and solve()'s share of it.

    python3 bench/api_vs_cli.py --build-dir build [--nodes N] [--runs R] [--shape S] [--mix M]

With --check-all it times nothing, and instead holds the module's answers and --explain
records to the program's on every workload of bench/run.py (every shape and mix) at
--nodes.

Needs a build with -DPATHCLEAR_PYTHON=ON and -DPATHCLEAR_BENCH=ON, and the interpreter the
module was built for (its path is in the build's CMakeCache.txt).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import BenchError, default_threads, timed_run  # noqa: E402

SHAPES = ["random", "binary", "path", "caterpillar", "star"]
MIXES = ["a", "b", "c", "d", "e"]

# Run in a process of its own: reads the problem, then times each solve() call.
CHILD = r"""
import json, resource, sys, time
import pathclear
problem = pathclear.read(sys.argv[1])
after_read = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
seconds = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    answers = pathclear.solve(*problem, threads=int(sys.argv[4]) or None)
    seconds.append(time.perf_counter() - start)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
with open(sys.argv[3], "w") as out:
    out.write("".join("YES\n" if yes else "NO\n" for yes in answers))
print(json.dumps({"seconds": seconds, "after_read": after_read, "peak": peak}))
"""


def cache_value(build_dir, name):
    """The value of `name` in the build's CMakeCache.txt, or None."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return None


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    p.add_argument("--build-dir", default="build")
    p.add_argument("--nodes", type=int, default=1_000_000,
                   help="nodes, and as many updates and queries (default 1000000)")
    p.add_argument("--runs", type=int, default=5, help="runs of each (default 5)")
    p.add_argument("--shape", default="random")
    p.add_argument("--mix", default="a")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=0,
                   help="threads of the program and of solve() (default: their own choice)")
    p.add_argument("--check-all", action="store_true",
                   help="compare answers and records on every shape and mix instead")
    return p.parse_args(argv)


# Run in a process of its own: the answers and records of the module, worded as the
# program's --explain --format=jsonl fields are, one line per query.
CHECK = r"""
import sys
import pathclear
why = pathclear.solve(*pathclear.read(sys.argv[1]), explain=True)
with open(sys.argv[2], "w") as out:
    for row in zip(why.answer.tolist(), why.reason.tolist(), why.x.tolist(), why.y.tolist(),
                   why.mark.tolist(), why.update.tolist()):
        out.write(" ".join(map(str, row)) + "\n")
"""


def check_all(build, python, env, nodes, seed):
    """Holds the module's answers and records to the program's on every workload."""
    program = os.path.join(build, "pathclear")
    with tempfile.TemporaryDirectory(prefix="pathclear-api-") as tmp:
        path = os.path.join(tmp, "in")
        for shape in SHAPES:
            for mix in MIXES:
                generate(build, path, shape, nodes, mix, seed)
                subprocess.run([python, "-c", CHECK, path, os.path.join(tmp, "py")], check=True,
                               env=env)
                cli = subprocess.run([program, "-q", "--explain", "--format=jsonl", path],
                                     check=True, capture_output=True, text=True).stdout
                expected = []
                for line in cli.splitlines():
                    r = json.loads(line)
                    expected.append(" ".join(map(str, [
                        r["answer"] == "YES", r["reason"] or "",
                        *(r[k] or 0 for k in ("x", "y", "mark", "update"))])))
                with open(os.path.join(tmp, "py"), encoding="utf-8") as got:
                    same = got.read().splitlines() == expected
                print(f"{shape:12} {mix}: {len(expected)} queries, "
                      f"{'the same answers and records' if same else 'DIFFERENT'}")
                if not same:
                    raise BenchError(f"{shape}, mix {mix}: the module's records are not the program's")


def generate(build, path, shape, nodes, mix, seed):
    """Writes the workload of pathclear_gen to `path`."""
    with open(path, "wb") as out:
        n = str(nodes)
        subprocess.run([os.path.join(build, "bench", "pathclear_gen"), shape, n, n, n, mix,
                        str(seed)], check=True, stdout=out)


def main(argv):
    args = parse_args(argv)
    build = os.path.abspath(args.build_dir)
    python = cache_value(build, "_Python3_EXECUTABLE")
    if cache_value(build, "PATHCLEAR_PYTHON") != "ON" or not python:
        raise BenchError(f"{build} has no Python module: configure it with -DPATHCLEAR_PYTHON=ON")
    program = os.path.join(build, "pathclear")
    floor = os.path.join(build, "bench", "pathclear_parse_only")
    threads = args.threads or default_threads()
    chosen = ["--threads", str(args.threads)] if args.threads else []
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    if args.check_all:
        check_all(build, python, env, args.nodes, args.seed)
        return 0
    with tempfile.TemporaryDirectory(prefix="pathclear-api-") as tmp:
        path = os.path.join(tmp, "in")
        generate(build, path, args.shape, args.nodes, args.mix, args.seed)
        times = {"pathclear": [], "reading": [], "floor": [], "floor tN": [], "solve()": []}
        peaks = {"pathclear": [], "after read": [], "solve()": []}
        for _ in range(args.runs):
            wall, peak, _ = timed_run(program, path, os.path.join(tmp, "cli.out"), 600,
                                      ["--stats=json", *chosen])
            times["pathclear"].append(wall)
            peaks["pathclear"].append(peak)
            with open(os.path.join(tmp, "cli.out.err"), encoding="utf-8") as err:
                stats = json.loads(err.read().strip().splitlines()[-1])
            times["reading"].append(sum(p["seconds"] for p in stats["phases"]
                                        if p["name"] == "reading"))
            times["floor"].append(timed_run(floor, path, os.path.join(tmp, "f"), 600)[0])
            times["floor tN"].append(timed_run(floor, path, os.path.join(tmp, "f"), 600,
                                               ["--threads", str(threads)])[0])
            child = subprocess.run([python, "-c", CHILD, path, "1", os.path.join(tmp, "py.out"),
                                    str(args.threads)],
                                   check=True, capture_output=True, text=True, env=env)
            got = json.loads(child.stdout)
            times["solve()"].extend(got["seconds"])
            peaks["after read"].append(got["after_read"])
            peaks["solve()"].append(got["peak"])
        with open(os.path.join(tmp, "cli.out"), "rb") as a, open(os.path.join(tmp, "py.out"),
                                                                 "rb") as b:
            if a.read() != b.read():
                raise BenchError("solve()'s answers are not the program's")
    med = {k: statistics.median(v) for k, v in times.items()}
    top = {k: max(v) for k, v in peaks.items()}
    print(f"{args.shape}, {args.nodes} nodes, updates and queries, mix {args.mix}; "
          f"{args.runs} runs, medians; N = {threads} threads"
          + ("" if args.threads else " (the program's default)"))
    print(f"  pathclear (the program)          {med['pathclear']:.3f} s   peak {top['pathclear']:.0f} MiB")
    print(f"    its reading phase              {med['reading']:.3f} s")
    print(f"  floor (parse only, 1 thread)     {med['floor']:.3f} s")
    print(f"  floor tN (parse only, N threads) {med['floor tN']:.3f} s")
    print(f"  pathclear less its reading       {med['pathclear'] - med['reading']:.3f} s")
    print(f"  pathclear less floor tN          {med['pathclear'] - med['floor tN']:.3f} s")
    print(f"  solve() on the arrays            {med['solve()']:.3f} s   peak {top['solve()']:.0f} MiB"
          f" (the process; {top['after read']:.0f} MiB once read, so "
          f"{top['solve()'] - top['after read']:.0f} MiB more for solve())")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BenchError as e:
        print(f"api_vs_cli: {e}", file=sys.stderr)
        sys.exit(1)
