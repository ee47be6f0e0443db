#!/usr/bin/python3
"""Counts the requests per URI of many logs on a Dask cluster.

Each log is one task: a worker runs uritally on it, with URITALLY_THREADS
set to the worker's number of threads, and hands back the report's bytes
as they are; the reports are then summed here by uritally-merge, which
writes the merged report on standard output. The logs must lie where every
worker reads them under the same path (shared storage).

    uritally_dask.py --scheduler tcp://HOST:8786 -start_time S -end_time E \\
        -time_position 3 -uri_position 6 LOG [LOG ...]

Exit status: 0 after the merged report; 1 when a run of uritally fails or
its report is refused by the merge (one line on standard error names the
log and the host); 2 for a malformed command line.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading

from distributed import Client, get_worker

# A worker runs one uritally at a time, on all of its threads; the lock is
# kept on the worker object, which lives as long as the worker.
_LOCK_ATTRIBUTE = "_uritally_lock"


def count_log(log, options, uritally):
    """Runs uritally on `log` on this worker; returns what it gave."""
    worker = get_worker()
    lock = worker.__dict__.setdefault(_LOCK_ATTRIBUTE, threading.Lock())
    nthreads = getattr(getattr(worker, "state", worker), "nthreads", 1)
    env = dict(os.environ, URITALLY_THREADS=str(max(1, nthreads)))
    result = {"log": log, "host": f"{socket.gethostname()} ({worker.address})"}
    try:
        with lock:
            run = subprocess.run([uritally, "-f", log, *options], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 check=False)
    except OSError as e:  # uritally cannot be started there
        return {**result, "status": 127, "report": b"", "message": str(e)}
    return {**result, "status": run.returncode, "report": run.stdout,
            "message": (run.stderr or run.stdout).decode(errors="replace").strip()}


def first_line(text):
    return text.splitlines()[0] if text else ""


def fail(message):
    sys.stderr.write(f"uritally_dask: {message}\n")
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(
        description="uritally over a Dask cluster, one task per log")
    parser.add_argument("--scheduler", required=True,
                        help="the scheduler's address, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--uritally", default="uritally",
                        help="uritally as the workers find it")
    parser.add_argument("--merge", default="uritally-merge",
                        help="uritally-merge as found here")
    parser.add_argument("--min-workers", type=int, default=1,
                        help="workers to wait for before starting")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds to wait for the scheduler and the workers")
    for name in ("start_time", "end_time", "time_position", "uri_position"):
        parser.add_argument("-" + name, required=True)
    parser.add_argument("logs", nargs="+", metavar="LOG")
    args = parser.parse_args()

    options = ["-start_time", args.start_time, "-end_time", args.end_time,
               "-time_position", args.time_position, "-uri_position", args.uri_position]
    logs = [os.path.abspath(log) for log in args.logs]
    try:
        with Client(args.scheduler, timeout=args.timeout) as client:
            client.wait_for_workers(args.min_workers, timeout=args.timeout)
            # The tasks are pure: a task whose worker died runs again on
            # another, with the same result. A log named twice is one task
            # whose report is summed twice, as often as it is named.
            futures = [client.submit(count_log, log, options, args.uritally,
                                     pure=True, retries=2)
                       for log in logs]
            results = client.gather(futures)
    except Exception as e:  # the cluster failed: unreachable, or tasks lost
        fail(f"the cluster at {args.scheduler} failed: {type(e).__name__}: {e}")

    for r in results:
        if r["status"] != 0:
            fail(f"{r['log']} on {r['host']}: uritally exited with status "
                 f"{r['status']}: {first_line(r['message'])}")

    with tempfile.TemporaryDirectory(prefix="uritally-dask-") as scratch:
        paths = {}
        for i, r in enumerate(results):
            path = os.path.join(scratch, f"report-{i}.txt")
            with open(path, "wb") as f:
                f.write(r["report"])
            paths[path] = r
        # The merged report goes straight to standard output; on a refusal
        # the merge writes nothing there.
        merge = subprocess.run([args.merge, *paths], stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, check=False)
    if merge.returncode != 0:
        message = merge.stderr.decode(errors="replace").strip()
        for path, r in paths.items():
            if path + "：" in message:
                refusal = first_line(message).replace(path, "report")
                fail(f"{r['log']} on {r['host']}: its report was refused: {refusal}")
        fail(f"uritally-merge exited with status {merge.returncode}: {first_line(message)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
