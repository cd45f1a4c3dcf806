#!/usr/bin/env python3
"""pathclear.dask.solve() on local clusters of 1, 2, 4 and 8 worker processes, against
pathclear.solve() in one process.

Reads an input (make one with pathclear_gen) and measures:

  solve()       pathclear.solve() at --threads in a process of its own: the call's wall
                time and the process's peak memory (the problem's arrays included);
  dask, W       pathclear.dask.solve() on a LocalCluster of W worker processes of
                --worker-threads threads each (host 127.0.0.1): the wall time from the Dask
                arrays made (dask.array.from_array of the arrays read, in --chunks chunks)
                to the answers back in this process, which sends the events to the workers;
                the same once the events' chunks are already on the workers (scattered
                first, not timed); and the largest worker's peak memory (its VmHWM), and
                an idle worker's.

Every run's answers must be solve()'s. The machine's load is printed before and after.

    python3 bench/dask_scale.py INPUT [--workers 1,2,4,8] [--chunks 40] [--threads 8]

Needs a build with -DPATHCLEAR_PYTHON=ON, its python/ folder on PYTHONPATH, and Dask's
distributed scheduler (on Debian: python3-dask python3-distributed).
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

# Run in a process of its own, so that its peak memory is its own.
CHILD = r"""
import json, sys, time
import numpy as np
import pathclear
problem = pathclear.read(sys.argv[1])
start = time.perf_counter()
answers = pathclear.solve(*problem, threads=int(sys.argv[2]))
seconds = time.perf_counter() - start
np.save(sys.argv[3], answers)
hwm = next(l for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"seconds": seconds, "peak": int(hwm.split()[1]) / 1024.0}))
"""


def load():
    with open("/proc/loadavg") as f:
        return f.read().strip()


def peak_mib():
    """This process's peak resident memory in MiB: VmHWM, which its exec began anew, not
    ru_maxrss, which a worker process keeps from the process that started it."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise OSError("no VmHWM in /proc/self/status")


def on_cluster(problem, workers, worker_threads, chunks, scattered):
    """Seconds of one pathclear.dask.solve() on a fresh cluster, the largest worker's peak
    memory in MiB, and the answers."""
    import dask.array as da
    import distributed

    import pathclear.dask

    nodes, edges, updates, queries = problem
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=worker_threads,
                                  processes=True, host="127.0.0.1", dashboard_address=None,
                                  memory_limit=0, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        idle = max(client.run(peak_mib).values())
        u_rows = -(-len(updates) // chunks)
        q_rows = -(-len(queries) // chunks)
        if scattered:
            # The chunks sent to the workers first, as they would be read there.
            u_parts = client.scatter([updates[i:i + u_rows] for i in range(0, len(updates), u_rows)])
            q_parts = client.scatter([queries[i:i + q_rows] for i in range(0, len(queries), q_rows)])
            distributed.wait(u_parts + q_parts)
            start = time.perf_counter()
            u = da.concatenate([da.from_delayed(f, shape=(min(u_rows, len(updates) - i * u_rows), 4),
                                                dtype=updates.dtype) for i, f in enumerate(u_parts)])
            q = da.concatenate([da.from_delayed(f, shape=(min(q_rows, len(queries) - i * q_rows), 3),
                                                dtype=queries.dtype) for i, f in enumerate(q_parts)])
        else:
            start = time.perf_counter()
            u = da.from_array(updates, chunks=(u_rows, 4))
            q = da.from_array(queries, chunks=(q_rows, 3))
        answers = pathclear.dask.solve(nodes, edges, u, q, threads=1).compute()
        seconds = time.perf_counter() - start
        peaks = client.run(peak_mib)
    return seconds, max(peaks.values()), idle, answers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--worker-threads", type=int, default=2)
    parser.add_argument("--chunks", type=int, default=40)
    parser.add_argument("--threads", type=int, default=8, help="solve()'s threads")
    args = parser.parse_args()

    import pathclear

    print("load before:", load())
    child = subprocess.run([sys.executable, "-c", CHILD, args.input, str(args.threads),
                            "/tmp/pathclear-dask-scale-answers.npy"],
                           check=True, capture_output=True, text=True)
    alone = json.loads(child.stdout)
    want = np.load("/tmp/pathclear-dask-scale-answers.npy")
    problem = pathclear.read(args.input)
    rows = [("solve()", args.threads, alone["seconds"], None, alone["peak"])]
    for workers in map(int, args.workers.split(",")):
        sent, peak, idle, got = on_cluster(problem, workers, args.worker_threads, args.chunks, False)
        assert np.array_equal(got, want), f"{workers} workers: other answers"
        there, peak_there, _, got = on_cluster(problem, workers, args.worker_threads, args.chunks,
                                            True)
        assert np.array_equal(got, want), f"{workers} workers, events there: other answers"
        rows.append((f"dask, {workers}", workers * args.worker_threads, sent, there,
                     max(peak, peak_there)))
        print(f"  {workers} workers: {sent:.2f} s, {there:.2f} s with the events there, "
              f"peak {max(peak, peak_there):.0f} MiB "
              f"(idle {idle:.0f} MiB); load {load()}", flush=True)
    print("load after:", load())
    print()
    print("| run | threads | wall s (events sent) | wall s (events on workers) | "
          "× solve() | largest peak MiB | × solve()'s |")
    print("|---|---|---|---|---|---|---|")
    for name, threads, sent, there, peak in rows:
        shown_there = f"{there:.2f}" if there is not None else "—"
        ratio = f"{sent / alone['seconds']:.2f} / {there / alone['seconds']:.2f}" \
            if there is not None else "1"
        print(f"| {name} | {threads} | {sent:.2f} | {shown_there} | {ratio} | {peak:.0f} | "
              f"{peak / alone['peak']:.2f} |")


if __name__ == "__main__":
    main()
