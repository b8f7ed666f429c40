"""Nominal predictors of many categories: the exact search by default, the
max_categories limit, and the mark of a split not proven best, which
pickles and model files keep."""

import json
import pickle
import warnings

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor

ROOT = dict(max_depth=1, min_parent=2, min_child=1)


def tyres(three=False):
    """30 tyre types; the class follows the type, one record in four flipped."""
    types, xs, ys = [], [], []
    for t in range(30):
        yes = t % 4 == 3 or t < 8
        for r in range(4):
            y = "yes" if (r == 3) != yes else "no"
            if three and t % 5 == 2 and r < 2:
                y = "maybe"
            types.append(f"t{t}")
            xs.append(float((t * 7 + r) % 10))
            ys.append(y)
    X = np.empty((len(ys), 2), dtype=object)
    X[:, 0] = types
    X[:, 1] = xs
    return X, np.array(ys, dtype=object)


def test_thirty_categories_split_the_root_by_default(scratch):
    X, y = tyres()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = CARTClassifier(temp_dir=scratch, **ROOT).fit(X, y)
    split = est.tree_[0].split
    assert split.feature == 0 and split.nominal and split.proven_best
    yes = {f"t{t}" for t in range(30) if t % 4 == 3 or t < 8}
    sides = [set(b.categories) for b in split.branches]
    assert yes in sides and set(f"t{t}" for t in range(30)) - yes in sides


def test_regression_by_the_means_of_many_categories(scratch):
    X, _ = tyres()
    level = np.array([float(int(t[1:]) * 7 % 30) for t in X[:, 0]])
    est = CARTRegressor(temp_dir=scratch, **ROOT).fit(X, level)
    split = est.tree_[0].split
    assert split.feature == 0 and split.proven_best
    # The cut of the sorted means that the sums of squares find best.
    means = sorted({(v, t) for v, t in zip(level, X[:, 0])})
    best = -1.0
    for cut in range(1, len(means)):
        left = {t for _, t in means[:cut]}
        mask = np.array([t in left for t in X[:, 0]])
        a, b = level[mask], level[~mask]
        best = max(best, len(a) * len(b) * (a.mean() - b.mean()) ** 2 / len(level) ** 2)
    assert split.improvement == pytest.approx(best, rel=1e-9)


def test_the_limit_leaves_larger_predictors_out_with_a_warning(scratch):
    X, y = tyres()
    with pytest.warns(UserWarning, match="10034"):
        est = CARTClassifier(temp_dir=scratch, max_categories=25, **ROOT).fit(X, y)
    assert est.tree_[0].split.feature == 1
    est = CARTClassifier(temp_dir=scratch, max_categories=30, **ROOT).fit(X, y)
    assert est.tree_[0].split.feature == 0


@pytest.mark.parametrize("value", [1, 0, -2, 2.5, "none", True])
def test_a_limit_that_is_no_limit_is_refused(scratch, value):
    X, y = tyres()
    with pytest.raises(ValueError, match="max_categories"):
        CARTClassifier(temp_dir=scratch, max_categories=value, **ROOT).fit(X, y)


def test_a_split_not_proven_best_says_so_and_keeps_saying_it(scratch, tmp_path):
    X, y = tyres(three=True)
    gini = CARTClassifier(temp_dir=scratch, **ROOT).fit(X, y)
    assert gini.tree_[0].split.feature == 0
    assert gini.tree_[0].split.proven_best is False
    # Through a pickle and a model file.
    again = pickle.loads(pickle.dumps(gini))
    assert again.tree_[0].split.proven_best is False
    path = tmp_path / "m.json"
    again.to_json(path)
    rules = json.loads(path.read_text())["nodes"][0]["rules"]
    assert rules[0]["proven_best"] is False
    assert cartree.from_json(path).tree_[0].split.proven_best is False
    # Twoing finds the best grouping of three classes exactly.
    twoing = CARTClassifier(temp_dir=scratch, impurity="twoing", **ROOT).fit(X, y)
    assert twoing.tree_[0].split.proven_best is True
    twoing.to_json(path)
    assert "proven_best" not in json.loads(path.read_text())["nodes"][0]["rules"][0]
