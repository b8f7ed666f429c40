#!/usr/bin/python3
"""Fit and predict from Python against the C++ host on the same rows.

Builds: cmake --preset release && cmake --build --preset release
Runs:   /usr/bin/python3 python/bench/bench_fit.py [--rows 1000000] [--repeat 3] [--threads 0]

The same rows (continuous predictors, target first) go to the C++ host
(build/release/bin/python_bench_host, which holds them in memory and hands
them over through its own iterator) and to CARTClassifier / CARTRegressor
from a numpy array, with the same settings, thread count and memory budget:
0 (temporary files only, the library's default) and the module's default
("auto", a share of the memory available, measured once before the runs and
given to both as a number of bytes). The host reads what the module's fit
reads of the grown tree (subtrees, statistics, importances, the scoring
snapshot). Each figure is the best of --repeat runs, host and module
interleaved, each after a first fit in its process (which also maps the
memory it takes first); the ratio is the module's time over the host's,
measured in the same run. "grow" is the host's Grow and GrowBranch alone.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def make_rows(rows, predictors, classification, seed=20261224):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, predictors))
    signal = X[:, 0] + 0.5 * X[:, 1] * (X[:, 2] > 0) - 0.3 * X[:, 3]
    noisy = signal + rng.normal(scale=0.5, size=rows)
    if classification:
        y = np.digitize(noisy, np.quantile(noisy, [0.3, 0.7])).astype(np.float64)
    else:
        y = noisy
    return X, y


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--predictors", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="growth threads (0: every core)")
    parser.add_argument("--max-depth", type=int, default=6)
    parser.add_argument(
        "--budget", action="append", default=None,
        help='memory budget in bytes, or "auto" for the module\'s default (repeatable; '
        "default: 0 and auto)",
    )
    parser.add_argument("--target", choices=("both", "classification", "regression"),
                        default="both")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import cartree
    from cartree import _cartree

    # The time of each fit inside the module's growth call, so that the
    # module's own time (the checks and coding of the data before it, the
    # tree's attributes after it) shows apart from the growth's, which the
    # other processes of a busy machine make vary from run to run.
    grow = _cartree.grow
    inside = []

    def timed_grow(*a, **k):
        t = time.perf_counter()
        try:
            return grow(*a, **k)
        finally:
            inside.append(time.perf_counter() - t)

    _cartree.grow = timed_grow

    budgets = []
    for b in args.budget or ["0", "auto"]:
        budgets.append(int(_cartree.default_memory_budget()) if b == "auto" else int(b))
    host = os.path.join(args.build, "bin", "python_bench_host")
    print(f"{args.rows} rows, {args.predictors} continuous predictors, max_depth {args.max_depth}, "
          f"min_parent 100, min_child 50, growth threads {args.threads} (0: every core); "
          f"{os.cpu_count()} cores; host and module runs interleaved, best of {args.repeat}")
    print(f"{'target':<15}{'budget MB':>10}  {'step':<10}{'C++ host s':>12}{'Python s':>12}"
          f"{'ratio':>8}")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as scratch:
        for classification in (True, False):
            if args.target != "both" and classification != (args.target == "classification"):
                continue
            X, y = make_rows(args.rows, args.predictors, classification)
            raw = os.path.join(scratch, "rows.bin")
            np.column_stack([y, X]).astype(np.float64).tofile(raw)
            make = cartree.CARTClassifier if classification else cartree.CARTRegressor
            name = "classification" if classification else "regression"
            for budget in budgets:
                host_runs, fits, fit_cpus, predicts, own = [], [], [], [], []
                # The first fit of a process also maps the memory it takes
                # first: the host grows twice a run, the module once before.
                make(max_depth=args.max_depth, threads=args.threads, temp_dir=scratch,
                     memory_budget=budget).fit(X, y)
                for _ in range(args.repeat):
                    out = subprocess.run(
                        [host, raw, str(args.rows), str(args.predictors), str(int(classification)),
                         str(args.max_depth), "100", "50", str(args.threads), scratch,
                         str(budget), "2"],
                        capture_output=True, text=True, check=True,
                    )
                    host_runs.append(json.loads(out.stdout))
                    est = make(max_depth=args.max_depth, threads=args.threads, temp_dir=scratch,
                               memory_budget=budget)
                    wall, cpu = time.perf_counter(), time.process_time()
                    est.fit(X, y)
                    fits.append(time.perf_counter() - wall)
                    own.append(fits[-1] - inside[-1])
                    fit_cpus.append(time.process_time() - cpu)
                    est._threads = 1  # the host scores on one thread
                    t = time.perf_counter()
                    predicted = est.predict(X)
                    predicts.append(time.perf_counter() - t)
                est._threads = 0
                threaded = []
                for _ in range(args.repeat):
                    t = time.perf_counter()
                    est.predict(X)
                    threaded.append(time.perf_counter() - t)
                first = host_runs[0]
                assert est.tree_.node_count == first["nodes"], "the trees differ"
                checksum = float(np.sum(predicted.astype(np.float64)))
                assert abs(checksum - first["checksum"]) <= 1e-6 * max(1.0, abs(checksum))
                assert est.risk_ == first["risk"], "the risks differ"
                h_predict = min(r["predict"] for r in host_runs)
                rows = (
                    ("fit", min(r["fit"] for r in host_runs), min(fits)),
                    ("fit cpu", min(r["fit_cpu"] for r in host_runs), min(fit_cpus)),
                    ("grow", min(r["grow"] for r in host_runs), None),
                    ("own", None, min(own)),
                    ("predict", h_predict, min(predicts)),
                    ("predict*", h_predict, min(threaded)),
                )
                for step, h, p in rows:
                    host_shown = f"{h:>12.3f}" if h is not None else f"{'':>12}"
                    shown = f"{p:>12.3f}" if p is not None else ""
                    if h is not None and p is not None:
                        shown += f"{p / h:>8.3f}"
                    print(f"{name:<15}{budget / 1e6:>10.0f}  {step:<10}{host_shown}{shown}",
                          flush=True)
    print("fit cpu: processor time of the fit; grow: the host's growth before the results are "
          "read; own: the module's fit outside its growth call (checks, coding, attributes); "
          "predict: one thread, as the host; predict*: the module's own threads over the "
          f"rows (up to {min(8, os.cpu_count() or 1)})")


if __name__ == "__main__":
    main()
