#!/usr/bin/python3
"""Fit and predict from Python against the C++ host on the same rows.

Builds: cmake --preset release && cmake --build --preset release
Runs:   /usr/bin/python3 python/bench/bench_fit.py [--rows 1000000] [--repeat 3]

The same rows (continuous predictors, target first) go to the C++ host
(build/release/bin/python_bench_host, which holds them in memory and hands
them over through its own iterator) and to CARTClassifier / CARTRegressor
from a numpy array. Each figure is the best of --repeat runs; the overhead is
the module's time over the host's, measured in the same run.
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
    parser.add_argument("--threads", type=int, default=1, help="growth threads (0: every core)")
    parser.add_argument("--max-depth", type=int, default=6)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import cartree

    host = os.path.join(args.build, "bin", "python_bench_host")
    print(f"{args.rows} rows, {args.predictors} continuous predictors, max_depth {args.max_depth}, "
          f"min_parent 100, min_child 50, growth threads {args.threads}; "
          f"{os.cpu_count()} cores; host and module runs interleaved, best of {args.repeat}")
    print(f"{'target':<15}{'step':<10}{'C++ host s':>12}{'Python s':>12}{'overhead':>10}")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as scratch:
        for classification in (True, False):
            X, y = make_rows(args.rows, args.predictors, classification)
            raw = os.path.join(scratch, "rows.bin")
            np.column_stack([y, X]).astype(np.float64).tofile(raw)
            make = cartree.CARTClassifier if classification else cartree.CARTRegressor
            host_runs, fits, fit_cpus, predicts = [], [], [], []
            for _ in range(args.repeat):
                out = subprocess.run(
                    [host, raw, str(args.rows), str(args.predictors), str(int(classification)),
                     str(args.max_depth), "100", "50", str(args.threads), scratch],
                    capture_output=True, text=True, check=True,
                )
                host_runs.append(json.loads(out.stdout))
                est = make(max_depth=args.max_depth, threads=args.threads, temp_dir=scratch)
                wall, cpu = time.perf_counter(), time.process_time()
                est.fit(X, y)
                fits.append(time.perf_counter() - wall)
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
            assert est.tree_.node_count == host_runs[0]["nodes"], "the trees differ"
            checksum = float(np.sum(predicted.astype(np.float64)))
            assert abs(checksum - host_runs[0]["checksum"]) <= 1e-6 * max(1.0, abs(checksum))
            name = "classification" if classification else "regression"
            h_predict = min(r["predict"] for r in host_runs)
            rows = (
                ("fit", min(r["fit"] for r in host_runs), min(fits)),
                ("fit cpu", min(r["fit_cpu"] for r in host_runs), min(fit_cpus)),
                ("predict", h_predict, min(predicts)),
                ("predict*", h_predict, min(threaded)),
            )
            for step, h, p in rows:
                print(f"{name:<15}{step:<10}{h:>12.3f}{p:>12.3f}{(p / h - 1) * 100:>9.1f}%")
    print("fit cpu: processor time of the fit; predict: one thread, as the host; predict*: the "
          f"module's own threads over the rows (up to {min(8, os.cpu_count() or 1)})")


if __name__ == "__main__":
    main()
