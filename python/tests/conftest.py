"""Shared data makers and helpers of the Python module's tests."""

import csv
import json
import os
import subprocess

import numpy as np
import pytest


class Table:
    """A minimal table: named columns, each an array (as pandas gives them)."""

    def __init__(self, columns):
        self._data = dict(columns)
        self.columns = list(self._data)

    def __getitem__(self, name):
        return self._data[name]


def mixed_data(n=600, seed=0, missing=0.1):
    """Two continuous, one ordinal and one nominal (text) predictor with
    missing values, and a three-class target that depends on all four."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = rng.uniform(0, 10, size=n)
    c = rng.integers(1, 6, size=n).astype(float)
    colour = rng.choice(["red", "green", "blue", "grey"], size=n)
    score = a + 0.3 * b - 0.5 * c + np.where(np.isin(colour, ["red", "grey"]), 1.5, 0)
    score += rng.normal(scale=0.7, size=n)
    y = np.digitize(score, np.quantile(score, [0.33, 0.66]))
    X = np.empty((n, 4), dtype=object)
    X[:, 0], X[:, 1], X[:, 2], X[:, 3] = a, b, c, colour
    holes = rng.random((n, 4)) < missing
    X[holes[:, 0], 0] = np.nan
    X[holes[:, 1], 1] = None
    X[holes[:, 3], 3] = None
    return X, np.array(["low", "mid", "high"], dtype=object)[y]


def regression_data(n=500, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    X[rng.random(n) < 0.08, 1] = np.nan
    y = 3 * (X[:, 0] > 0.2) + np.nan_to_num(X[:, 1]) ** 2 + rng.normal(scale=0.3, size=n)
    return X, y


@pytest.fixture
def scratch(tmp_path):
    """A temporary directory for the trees' files, checked empty afterwards."""
    d = tmp_path / "trees"
    d.mkdir()
    yield str(d)
    left = os.listdir(d)
    assert not left, f"temporary files left behind: {left}"


def command_path():
    path = os.environ.get("CARTREE_COMMAND")
    if not path or not os.path.exists(path):
        pytest.skip("the cartree command is not built (CARTREE_COMMAND unset)")
    return path


def write_csv(path, X, y, names, target="y", weights=None):
    """X and y as the command reads them: an empty field is a missing value."""
    weights = weights or {}
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(list(names) + [target] + list(weights))
        for i in range(len(y)):
            row = []
            for v in X[i]:
                missing = v is None or (isinstance(v, float) and v != v)
                row.append("" if missing else (repr(float(v)) if not isinstance(v, str) else v))
            row.append(y[i] if isinstance(y[i], str) else repr(y[i]))
            row.extend(repr(float(weights[k][i])) for k in weights)
            w.writerow(row)


def run_command(args):
    out = subprocess.run([command_path(), *args], capture_output=True, text=True, check=False)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)
