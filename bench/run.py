#!/usr/bin/env python3
"""Times pathclear against the plain reference solver and the parse-only floor.

By default it times these programs on every tree shape and answer mix at 1,000,000 nodes,
1,000,000 updates and 1,000,000 queries, plus the random shape at 100,000 of each:
  baseline   the plain reference solver (bench/baseline.cc)
  floor      pathclear_parse_only, which only maps the file and parses it into integers,
             eight digits at a time, into a table written once (bench/parse_only.cc): the
             least any solver has to do
  floor tN   the same on N threads (pathclear_parse_only --threads N), N the threads pathclear
             takes by default: each parses the tokens of its contiguous byte range into a
             table of its own, on huge pages, waiting for no other
  t1         pathclear --threads 1
  pathclear  pathclear with no --threads option, at the thread count it chooses itself
With --earlier BINARY an earlier build of pathclear is timed the same two ways too (earlier
t1, earlier), and with --explain `pathclear --explain` (explain); --no-baseline leaves the
baseline out. Runs alternate (baseline, floor, floor tN, earlier t1, earlier, t1, pathclear,
explain, baseline, ...). Every answer list must equal the first one; for explain, the first
word of each of its lines must be that answer. The floors print no answers and are not
compared.

The table gives, per workload, the share of YES answers (YES %), the median wall seconds of
every program, then the ratios of those times
  baseline / pathclear   the speed-up over the baseline
  pathclear / floor      how many times the floor's time pathclear takes (t1 / floor: the
                         same at one thread; pathclear / floor tN: against the floor on N
                         threads)
  earlier t1 / t1, earlier / pathclear    the speed-up over the earlier build (--earlier)
  explain / pathclear    what --explain costs over the plain run (--explain)
then the peak resident MiB of every program but the floor, baseline / pathclear MiB and
(with --explain) explain / pathclear MiB; first as plain text, then as Markdown for the
README.

Binaries: the script uses pathclear, pathclear_gen, pathclear_baseline and
pathclear_parse_only from --build-dir (default: build, as made by the README's build
command). With --build it first runs
  cmake -S <repo> -B <build-dir> -DCMAKE_BUILD_TYPE=Release
  cmake --build <build-dir> -j --target pathclear pathclear_gen pathclear_baseline \\
      pathclear_parse_only
It warns when the build directory is not a Release build.

Other modes (--scale and --plot each replace the table unless --table is also given):
  --inputs F,... the table on input files that already exist instead of generated ones
                 (they are kept)
  --scale        all of the table's programs but the baseline and explain on 10,000,000
                 nodes, updates and queries (random, mix c: nearly every answer NO)
  --plot FILE    the baseline and pathclear at 100k, 300k, 1M, 3M and 10M nodes (random,
                 mix a, events = nodes), time against size on log-log axes, drawn by gnuplot
                 into FILE (PNG). The baseline is left out at sizes where it is expected to
                 need more than --baseline-limit seconds a run (from its time at the size
                 before).

The default table takes about 25 minutes at 5 runs (the baseline needs 5-30 s a
run at 1M nodes); --quick takes seconds.

Inputs are written to a temporary directory (see --tmp), one workload at a time, and the
directory is removed at the end. A 1M-node input is about 60 MB, a 10M-node one 650 MB.
Speeds are only meaningful as the ratios shown: all programs run on the same machine in
the same session, interleaved, so load from elsewhere hits them alike.
"""

import argparse
import hashlib
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHAPES = ["random", "binary", "path", "caterpillar", "star"]
MIXES = ["a", "b", "c", "d", "e"]
MIX_NAMES = {"a": "half YES", "b": "mostly YES", "c": "mostly NO", "d": "short-lived raises",
             "e": "mixed reaches"}
PLOT_SIZES = [100_000, 300_000, 1_000_000, 3_000_000, 10_000_000]
SCALE_SIZE = 10_000_000


def default_threads():
    """The threads pathclear takes by default: every CPU this process may run on, at most
    64."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except AttributeError:
        cpus = os.cpu_count() or 1
    return max(1, min(cpus, 64))


# The floor parsed on as many threads as pathclear takes by default.
PARALLEL_FLOOR = f"floor t{default_threads()}"


def is_floor(name):
    """True for the two floors, which print no answers and whose memory is not shown."""
    return name in ("floor", PARALLEL_FLOOR)


class BenchError(Exception):
    """A failure that stops the benchmark with a message."""


def human_count(n):
    """1000000 -> '1M', 300000 -> '300k'."""
    for unit, div in (("M", 1_000_000), ("k", 1_000)):
        if n >= div and n % div == 0:
            return f"{n // div}{unit}"
    return str(n)


def parse_args(argv):
    """Reads the command line."""
    p = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"),
                   help="where the four binaries are built (default: %(default)s)")
    p.add_argument("--build", action="store_true",
                   help="configure (Release) and build the binaries in --build-dir first")
    p.add_argument("--runs", type=int, default=None,
                   help="timed runs of each solver per workload (default 5, 1 with --quick)")
    p.add_argument("--sizes", default=None,
                   help="comma-separated node counts; every shape and mix is timed at each "
                        "(events = nodes). Default: every shape and mix at 1000000, and the "
                        "random shape at 100000")
    p.add_argument("--shapes", default=",".join(SHAPES),
                   help="comma-separated subset of %(default)s")
    p.add_argument("--mixes", default=",".join(MIXES),
                   help="comma-separated subset of %(default)s "
                        "(a: about half YES, b: nearly all YES, c: raises that last to the "
                        "end, nearly all NO; d: raises that last 0 to 39 times; e: half "
                        "of them as in c, half as in d)")
    p.add_argument("--quick", action="store_true",
                   help="every shape and mix at 100000 only, one run each unless --runs")
    p.add_argument("--explain", action="store_true",
                   help="also time pathclear --explain in the table, against the plain run")
    p.add_argument("--table", action="store_true",
                   help="time the table too when --scale or --plot is given")
    p.add_argument("--scale", action="store_true",
                   help="time all but the baseline and explain on 10M nodes, updates and "
                        "queries")
    p.add_argument("--inputs", default=None, metavar="FILE,...",
                   help="time the table on these existing input files instead of generated "
                        "ones")
    p.add_argument("--no-baseline", action="store_true",
                   help="leave the reference solver out of the table")
    p.add_argument("--earlier", metavar="BINARY", default=None,
                   help="also time this earlier build of pathclear, at --threads 1 and at "
                        "its default")
    p.add_argument("--plot", metavar="FILE.png", default=None,
                   help="time the baseline and pathclear at 100k..10M nodes and plot time "
                        "against size")
    p.add_argument("--plot-sizes", default=",".join(str(n) for n in PLOT_SIZES),
                   help="node counts for --plot (default: %(default)s)")
    p.add_argument("--baseline-limit", type=float, default=60.0,
                   help="--plot skips the baseline where a run is expected to take longer "
                        "than this many seconds (default: %(default)s)")
    p.add_argument("--markdown", metavar="FILE", default=None,
                   help="also write the Markdown tables to FILE")
    p.add_argument("--seed", type=int, default=1, help="first generator seed (default: 1)")
    p.add_argument("--timeout", type=float, default=900.0,
                   help="kill a run after this many seconds (default: %(default)s)")
    p.add_argument("--tmp", default=None,
                   help="parent of the temporary input directory (default: the system's)")
    args = p.parse_args(argv)
    if args.runs is None:
        args.runs = 1 if args.quick else 5
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.earlier is not None and not os.access(args.earlier, os.X_OK):
        p.error(f"--earlier {args.earlier}: not an executable file")
    if args.inputs is not None:
        args.inputs = [f for f in args.inputs.split(",") if f]
        if not args.inputs:
            p.error("--inputs needs at least one file")
        for f in args.inputs:
            if not os.path.isfile(f):
                p.error(f"--inputs: {f} is not a file")
    args.shapes = [s for s in args.shapes.split(",") if s]
    args.mixes = [m for m in args.mixes.split(",") if m]
    for s in args.shapes:
        if s not in SHAPES:
            p.error(f"unknown shape {s!r}")
    for m in args.mixes:
        if m not in MIXES:
            p.error(f"unknown mix {m!r}")
    try:
        args.plot_sizes = [int(s) for s in args.plot_sizes.split(",") if s]
    except ValueError:
        p.error("--plot-sizes takes comma-separated integers")
    if not args.plot_sizes or min(args.plot_sizes) < 1:
        p.error("--plot-sizes needs positive node counts")
    if args.sizes is not None:
        try:
            args.sizes = [int(s) for s in args.sizes.split(",") if s]
        except ValueError:
            p.error("--sizes takes comma-separated integers")
        if not args.sizes or min(args.sizes) < 1:
            p.error("--sizes needs positive node counts")
    return args


def build(build_dir):
    """Configures a Release build in build_dir and builds the four binaries."""
    for cmd in (["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                ["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2),
                 "--target", "pathclear", "pathclear_gen", "pathclear_baseline",
                 "pathclear_parse_only"]):
        print("+", " ".join(cmd), flush=True)
        if subprocess.run(cmd).returncode != 0:
            raise BenchError("the build failed")


def find_binaries(build_dir):
    """Paths of pathclear, the generator, the baseline and the floor; checks they exist."""
    paths = {
        "pathclear": os.path.join(build_dir, "pathclear"),
        "gen": os.path.join(build_dir, "bench", "pathclear_gen"),
        "baseline": os.path.join(build_dir, "bench", "pathclear_baseline"),
        "floor": os.path.join(build_dir, "bench", "pathclear_parse_only"),
    }
    for path in paths.values():
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} is missing; build first (see --help, or pass --build)")
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    kind = line.split("=", 1)[1].strip()
                    if kind != "Release":
                        print(f"warning: {build_dir} is a {kind or 'plain'} build, not Release",
                              file=sys.stderr)
                if line.startswith("PATHCLEAR_SANITIZE:") and line.strip().endswith("ON"):
                    print(f"warning: {build_dir} is built with sanitizers", file=sys.stderr)
    return paths


class Workload:
    """One generated input: shape, mix, sizes and seed."""

    generated = True

    def __init__(self, shape, mix, nodes, seed):
        self.shape, self.mix, self.nodes, self.seed = shape, mix, nodes, seed

    @property
    def name(self):
        """For example 'random-a-1M'."""
        return f"{self.shape}-{self.mix}-{human_count(self.nodes)}"

    def input_path(self, tmp):
        """Where the input is written: in tmp, so that measure() removes it afterwards."""
        return os.path.join(tmp, self.name + ".in")

    def generate(self, gen, path):
        """Writes the input to path with the generator."""
        cmd = [gen, self.shape, str(self.nodes), str(self.nodes), str(self.nodes), self.mix,
               str(self.seed)]
        with open(path, "wb") as out:
            if subprocess.run(cmd, stdout=out).returncode != 0:
                raise BenchError(f"generator failed: {' '.join(cmd)}")


class GivenInput:
    """An input file that exists already (--inputs): it is neither generated nor removed."""

    generated = False

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.name = os.path.splitext(os.path.basename(path))[0]

    def input_path(self, _tmp):
        """The file itself."""
        return self.path

    def generate(self, _gen, _path):
        """Nothing to do: the file is there."""


def timed_run(binary, input_path, output_path, timeout, options=()):
    """Runs `binary OPTIONS... input_path` with stdout to output_path.

    Returns (wall seconds, peak resident MiB, exit status). The child's own peak RSS comes
    from wait4, so nothing else in this process is counted.
    """
    err_path = output_path + ".err"
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(binary, [binary, *options, input_path], os.environ,
                         file_actions=actions)
    killer = threading.Timer(timeout, lambda: os.kill(pid, signal.SIGKILL))
    killer.start()
    try:
        _, status, usage = os.wait4(pid, 0)
    finally:
        killer.cancel()
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(err_path, encoding="utf-8", errors="replace") as f:
            detail = f.read(500).strip()
        what = f"killed by signal {-code}" if code < 0 else f"exit status {code}"
        raise BenchError(f"{binary} {input_path}: {what}"
                         + (" (timed out)" if wall >= timeout else "")
                         + (f": {detail}" if detail else ""))
    return wall, usage.ru_maxrss / 1024.0, code


def file_digest(path):
    """SHA-256 of a file, to compare answer lists without keeping them around."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def first_words_digest(path):
    """SHA-256 of the first word of each line (up to a colon), as file_digest() gives it for
    the plain answers: what --explain must agree with."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for line in f:
            h.update(line.split(b":", 1)[0].rstrip(b"\n") + b"\n")
    return h.hexdigest()


class Solver:
    """One way of running a program on an input: its name in the table, the binary, the
    options before the input, and the digest its output is compared by (file_digest for a
    plain answer list, first_words_digest for --explain's lines, None for output that holds
    no answers, like the floor's)."""

    def __init__(self, name, binary, options=(), digest=file_digest):
        self.name, self.binary, self.options, self.digest = name, binary, tuple(options), digest


def solvers_for(bins, with_baseline=True, explain=False):
    """The programs a workload is timed with, in the order their runs alternate: the
    baseline, the floor, an earlier build (when bins has one) at one thread and at its
    default, pathclear the same two ways, and pathclear --explain."""
    out = [Solver("baseline", bins["baseline"])] if with_baseline else []
    out.append(Solver("floor", bins["floor"], digest=None))
    out.append(Solver(PARALLEL_FLOOR, bins["floor"], ("--threads", str(default_threads())),
                      digest=None))
    if "earlier" in bins:
        out += [Solver("earlier t1", bins["earlier"], ("--threads", "1")),
                Solver("earlier", bins["earlier"])]
    out += [Solver("t1", bins["pathclear"], ("--threads", "1")),
            Solver("pathclear", bins["pathclear"])]
    if explain:
        out.append(Solver("explain", bins["pathclear"], ("--explain",),
                          digest=first_words_digest))
    return out


def yes_fraction(path):
    """Share of YES lines in an answer file."""
    yes = total = 0
    with open(path, "rb") as f:
        for line in f:
            total += 1
            yes += line == b"YES\n"
    return yes / total if total else float("nan")


class Measurement:
    """Times and peaks of every solver on one workload, by the solver's name."""

    def __init__(self, name):
        self.name = name
        self.times = {}
        self.peaks = {}
        self.yes = float("nan")

    def median(self, who):
        """Median wall seconds of a solver, or None when it was not run."""
        return statistics.median(self.times[who]) if self.times.get(who) else None

    def peak(self, who):
        """Largest peak resident MiB over a solver's runs, or None."""
        return max(self.peaks[who]) if self.peaks.get(who) else None


def measure(workload, bins, tmp, runs, timeout, solvers):
    """Generates a workload (unless it is a given file), runs the solvers alternately `runs`
    times each and checks that every answer list equals the first one, each by its solver's
    digest. Removes a generated input afterwards."""
    input_path = workload.input_path(tmp)
    m = Measurement(workload.name)
    print(f"{workload.name}:", "generating" if workload.generated else "given",
          end="", flush=True)
    workload.generate(bins["gen"], input_path)
    size_mb = os.path.getsize(input_path) / 1e6
    names = ", ".join(s.name for s in solvers)
    print(f" ({size_mb:.0f} MB), running {names} {runs}x", end="", flush=True)
    expected = None
    try:
        for _ in range(runs):
            for solver in solvers:
                out = os.path.join(tmp, f"{workload.name}.{solver.name.replace(' ', '_')}.out")
                wall, peak, _ = timed_run(solver.binary, input_path, out, timeout,
                                          options=solver.options)
                m.times.setdefault(solver.name, []).append(wall)
                m.peaks.setdefault(solver.name, []).append(peak)
                if solver.digest is not None:
                    digest = solver.digest(out)
                    if expected is None:
                        expected = (solver.name, digest)
                        m.yes = yes_fraction(out)
                    elif digest != expected[1]:
                        raise BenchError(f"{workload.name}: {solver.name}'s answers differ "
                                         f"from {expected[0]}'s")
                os.remove(out)
                print(".", end="", flush=True)
    finally:
        for leftover in os.listdir(tmp):
            if leftover.startswith(workload.name + "."):
                os.remove(os.path.join(tmp, leftover))
    print(" ok", flush=True)
    return m


def fmt(value, pattern, missing="—"):
    """Formats a number, or gives `missing` for None."""
    return missing if value is None else format(value, pattern)


def ratio(num, den):
    """num / den, or None when either is missing."""
    return None if num is None or den is None or den == 0 else num / den


def times_ratio(num, den):
    """num / den written as "2.50×", or "—" when either is missing."""
    r = ratio(num, den)
    return fmt(r, ".2f") + ("×" if r is not None else "")


def table(results, solvers):
    """The header and rows of the comparison table, one row per measurement: the median time
    of every solver, the ratios of those times named in the module's docstring (those whose
    solvers ran), the peak memory of every solver but the floor, and the ratios of peaks."""
    names = [s.name for s in solvers]
    has = set(names)
    times = []  # (column title, numerator, denominator)
    if "baseline" in has:
        times.append(("baseline / pathclear", "baseline", "pathclear"))
    times += [("pathclear / floor", "pathclear", "floor"), ("t1 / floor", "t1", "floor"),
              (f"pathclear / {PARALLEL_FLOOR}", "pathclear", PARALLEL_FLOOR)]
    if "earlier" in has:
        times += [("earlier t1 / t1", "earlier t1", "t1"),
                  ("earlier / pathclear", "earlier", "pathclear")]
    if "explain" in has:
        times.append(("explain / pathclear", "explain", "pathclear"))
    peaks = [f"{n} MiB" for n in names if not is_floor(n)]
    peak_ratios = [(f"{who} / pathclear MiB", who, "pathclear")
                   for who in ("baseline", "explain") if who in has]
    header = (["workload", "YES %"] + [f"{n} s" for n in names]
              + [title for title, _, _ in times] + peaks
              + [title for title, _, _ in peak_ratios])
    rows = []
    for m in results:
        row = [m.name, fmt(100 * m.yes, ".1f")]
        row += [fmt(m.median(n), ".3f") for n in names]
        row += [times_ratio(m.median(a), m.median(b)) for _, a, b in times]
        row += [fmt(m.peak(n), ".0f") for n in names if not is_floor(n)]
        row += [times_ratio(m.peak(a), m.peak(b)) for _, a, b in peak_ratios]
        rows.append(row)
    return header, rows


# The table of --plot: the baseline against pathclear at its default.
PLOT_HEADER = ["workload", "YES %", "baseline s", "pathclear s", "speed ratio",
               "baseline MiB", "pathclear MiB", "memory ratio"]


def plot_rows(results):
    """Rows of PLOT_HEADER, one per measurement."""
    rows = []
    for m in results:
        bt, pt = m.median("baseline"), m.median("pathclear")
        bm, pm = m.peak("baseline"), m.peak("pathclear")
        rows.append([m.name, fmt(100 * m.yes, ".1f"), fmt(bt, ".3f"), fmt(pt, ".3f"),
                     times_ratio(bt, pt), fmt(bm, ".0f"), fmt(pm, ".0f"),
                     times_ratio(bm, pm)])
    return rows


def plain_table(header, rows):
    """An aligned text table."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    lines = ["  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                       for i, (c, w) in enumerate(zip(r, widths))) for r in [header] + rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def markdown_table(header, rows):
    """The same table in Markdown, numbers right-aligned."""
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join([":---"] + ["---:"] * (len(header) - 1)) + "|"]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(lines)


def machine_line(runs):
    """What the numbers were measured on."""
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{time.strftime('%Y-%m-%d')}, {cpu}, {os.cpu_count()} cores, "
            f"median of {runs} alternating runs each")


def table_workloads(args):
    """The workloads of the comparison table."""
    out = []
    seed = args.seed
    if args.sizes is not None or args.quick:
        grid = [(n, args.shapes) for n in (args.sizes or [100_000])]
    else:
        grid = [(100_000, [s for s in args.shapes if s == "random"]), (1_000_000, args.shapes)]
    for nodes, shapes in grid:
        for shape in shapes:
            for mix in args.mixes:
                out.append(Workload(shape, mix, nodes, seed))
                seed += 1
    return out


def run_table(args, bins, tmp, report):
    """Times every solver on every table workload (or --inputs file) and prints the
    tables."""
    solvers = solvers_for(bins, with_baseline=not args.no_baseline, explain=args.explain)
    workloads = ([GivenInput(f) for f in args.inputs] if args.inputs is not None
                 else table_workloads(args))
    results = [measure(w, bins, tmp, args.runs, args.timeout, solvers) for w in workloads]
    header, rows = table(results, solvers)
    print()
    print(plain_table(header, rows))
    names = {s.name for s in solvers}
    report.append(f"pathclear against the baseline and the floor ({machine_line(args.runs)}); "
                  "pathclear runs at the thread count it chooses, t1 at --threads 1, floor "
                  "is the parse-only program (floor tN: on N threads)"
                  + (", earlier an earlier build the same two ways" if "earlier" in names
                     else "")
                  + (", explain pathclear --explain" if "explain" in names else "")
                  + ". Ratios are of median times (MiB: of peaks); YES % is the share of "
                  "YES answers.\n\n" + markdown_table(header, rows))


def run_scale(args, bins, tmp, report):
    """Times all of the table's programs but the baseline and explain on the 10M-node
    input."""
    w = Workload("random", "c", SCALE_SIZE, args.seed + 1000)
    solvers = solvers_for(bins, with_baseline=False)
    m = measure(w, bins, tmp, args.runs, args.timeout, solvers)
    header, rows = table([m], solvers)
    print()
    print(plain_table(header, rows))
    for solver in solvers:
        times = ", ".join(f"{t:.3f}" for t in m.times[solver.name])
        print(f"({solver.name} runs: {times} s)")
    report.append(f"At 10M nodes, 10M updates, 10M queries ({machine_line(args.runs)}); "
                  "pathclear runs at the thread count it chooses, t1 at --threads 1, floor "
                  "is the parse-only program (floor tN: on N threads).\n\n"
                  + markdown_table(header, rows))


def run_plot(args, bins, tmp, report):
    """Times the baseline and pathclear over --plot-sizes and draws the PNG."""
    results, skipped = [], []
    last = None  # (nodes, baseline median) at the previous size
    for i, nodes in enumerate(args.plot_sizes):
        solvers = ["baseline", "pathclear"]
        if last is not None:
            growth = nodes / last[0]
            expected = last[1] * growth ** 1.3  # the baseline grows worse than linearly
            if last[1] < 0 or expected > args.baseline_limit:
                solvers = ["pathclear"]
                skipped.append(nodes)
        w = Workload("random", "a", nodes, args.seed + 2000 + i)
        m = measure(w, bins, tmp, args.runs, args.timeout,
                    [Solver(who, bins[who]) for who in solvers])
        results.append((nodes, m))
        bt = m.median("baseline")
        last = (nodes, bt if bt is not None else -1.0)

    rows = plot_rows([m for _, m in results])
    print()
    print(plain_table(PLOT_HEADER, rows))
    note = ""
    if skipped:
        note = (f"baseline not run at {', '.join(human_count(n) for n in skipped)} nodes "
                f"(expected over {args.baseline_limit:g} s a run)")
        print(note)
    report.append(f"Time against size, random tree, mix a, events = nodes "
                  f"({machine_line(args.runs)}).\n\n" + markdown_table(PLOT_HEADER, rows)
                  + (f"\n\n{note[0].upper() + note[1:]}." if note else ""))

    data = os.path.splitext(args.plot)[0] + ".dat"
    with open(data, "w", encoding="utf-8") as f:
        f.write("# nodes baseline_s pathclear_s (NaN: not run)\n")
        for nodes, m in results:
            bt, pt = m.median("baseline"), m.median("pathclear")
            f.write(f"{nodes} {bt if bt is not None else 'NaN'} {pt}\n")
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        print(f"gnuplot is not installed, so {args.plot} was not drawn; the points are in "
              f"{data}. On Debian: apt-get update && apt-get install -y gnuplot-nox",
              file=sys.stderr)
        return False
    title = "pathclear and the baseline: random tree, mix a, updates = queries = nodes"
    script = f"""
set terminal pngcairo size 900,600 noenhanced font ",11"
set output "{args.plot}"
set title "{title}"
set logscale xy
set xlabel "nodes"
set ylabel "wall time, median of {args.runs} (s)"
set format x "%.0s%c"
set grid
set key top left
set datafile missing "NaN"
{f'set label 1 "{note}" at graph 0.98, graph 0.05 right' if note else ''}
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "baseline", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 title "pathclear"
"""
    proc = subprocess.run([gnuplot], input=script, text=True, capture_output=True)
    if proc.returncode != 0:
        raise BenchError(f"gnuplot failed: {proc.stderr.strip()}")
    print(f"wrote {args.plot} (points in {data})")
    return True


def main(argv):
    """Runs the chosen benchmarks; returns the exit status."""
    args = parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    try:
        if args.build:
            build(build_dir)
        bins = find_binaries(build_dir)
        if args.earlier is not None:
            bins["earlier"] = os.path.abspath(args.earlier)
        if args.plot:
            args.plot = os.path.abspath(args.plot)
        tmp = tempfile.mkdtemp(prefix="pathclear-bench-", dir=args.tmp)
        report = []
        ok = True
        try:
            if args.table or not (args.scale or args.plot):
                run_table(args, bins, tmp, report)
            if args.scale:
                run_scale(args, bins, tmp, report)
            if args.plot:
                ok = run_plot(args, bins, tmp, report)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        markdown = "\n\n".join(report) + "\n"
        print("\nMarkdown:\n")
        print(markdown)
        if args.markdown:
            with open(args.markdown, "w", encoding="utf-8") as f:
                f.write(markdown)
            print(f"wrote {args.markdown}")
        return 0 if ok else 1
    except BenchError as e:
        print(f"\nrun.py: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\nrun.py: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
