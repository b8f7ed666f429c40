"""min_child_rule: what a split that would leave a child below min_child does."""

import json
import subprocess

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor
from conftest import Table, command_path, mixed_data, regression_data, write_csv

# Eight records, the last two of the other class: the best cut (6.5) leaves a
# child of 2, below a minimum child of 3.
X8 = np.arange(1.0, 9.0).reshape(-1, 1)
Y8 = np.array([0, 0, 0, 0, 0, 0, 1, 1])
HAND = dict(min_parent=2, min_child=3, max_depth=1)


@pytest.mark.parametrize(
    "make, improvement",
    [
        # Equal priors: class 0 weighs 1/12 a record, class 1 1/4. The right
        # child (one 0, two 1s) has mass 7/12 and Gini 12/49: 1/2 - 1/7.
        (CARTClassifier, 5 / 14),
        # Squares about the mean: 1.5 in the root, 2/3 in the right child,
        # per record of the root: (1.5 - 2/3) / 8.
        (CARTRegressor, 5 / 48),
    ],
    ids=["classification", "regression"],
)
def test_the_hand_worked_case(scratch, make, improvement):
    with pytest.warns(UserWarning, match="nothing could be split"):
        undone = make(temp_dir=scratch, **HAND).fit(X8, Y8)
    assert undone.get_n_leaves() == 1

    kept = make(temp_dir=scratch, min_child_rule="restrict", **HAND).fit(X8, Y8)
    root = kept.tree_.root
    assert kept.get_n_leaves() == 2
    assert root.split.feature == 0
    below = next(b for b in root.split.branches if b.upper is not None)
    above = next(b for b in root.split.branches if b.lower is not None)
    assert below.upper == 5.5 and above.lower == 5.5
    counts = {b.child: kept.tree_[root.children[b.child]].count for b in root.split.branches}
    assert (counts[below.child], counts[above.child]) == (5, 3)
    assert root.split.improvement == pytest.approx(improvement, rel=1e-12)
    assert kept.apply(X8).tolist() == [root.children[below.child]] * 5 + [
        root.children[above.child]
    ] * 3


def best_allowed_cut(x, y, least):
    """The least-squares cut of one predictor leaving at least `least`
    records on each side: (threshold, improvement per root record)."""
    order = np.argsort(x)
    xs, ys = x[order], y[order]
    n = len(y)
    total = np.sum((ys - ys.mean()) ** 2)
    best = (None, -np.inf)
    for k in range(least, n - least + 1):
        if xs[k - 1] == xs[k]:
            continue
        left, right = ys[:k], ys[k:]
        gain = (total - np.sum((left - left.mean()) ** 2) - np.sum((right - right.mean()) ** 2)) / n
        if gain > best[1]:
            best = ((xs[k - 1] + xs[k]) / 2, gain)
    return best


@pytest.mark.parametrize("seed", range(6))
def test_restrict_takes_the_best_cut_that_leaves_both_children_large_enough(scratch, seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(20, 60))
    x = rng.permutation(n).astype(float)
    # A step near one end, where the best cut leaves a small child.
    y = (x >= n - int(rng.integers(2, 6))) * 3.0 + rng.normal(scale=0.5, size=n)
    least = int(rng.integers(6, n // 3))
    threshold, gain = best_allowed_cut(x, y, least)
    tree = CARTRegressor(temp_dir=scratch, max_depth=1, min_parent=2, min_child=least,
                         min_child_rule="restrict").fit(x.reshape(-1, 1), y)
    split = tree.tree_.root.split
    assert split is not None
    assert next(b.upper for b in split.branches if b.upper is not None) == threshold
    assert split.improvement == pytest.approx(gain, rel=1e-9)
    assert min(tree.tree_[c].count for c in tree.tree_.root.children) >= least


def command_nodes(tmp_path, data, args):
    saved = tmp_path / "command.json"
    subprocess.run([command_path(), "grow", str(data), "--target", "y", *args,
                    "--save", str(saved), "-q"], capture_output=True, text=True, check=True)
    return json.loads(saved.read_text())


@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_the_module_grows_the_commands_tree(tmp_path, scratch, kind):
    if kind == "classification":
        X, y = mixed_data(n=500, seed=3)
        names, make, extra = ["a", "b", "c", "colour"], CARTClassifier, ["--ordinal", "c"]
        table = Table(dict(zip(names, X.T)))
        fit_args = dict(ordinal="c")
    else:
        X, y = regression_data(n=400, seed=5)
        names, make, extra = ["a", "b", "c"], CARTRegressor, []
        table = Table(dict(zip(names, X.T)))
        fit_args = {}
    data = tmp_path / "data.csv"
    write_csv(data, X, list(y), names)
    settings = dict(max_depth=6, min_parent=20, min_child=7)
    flags = ["--max-depth", "6", "--min-parent", "20", "--min-child", "7", *extra]
    trees = {}
    for rule in ("undo", "restrict"):
        ours = make(temp_dir=scratch, min_child_rule=rule, **settings, **fit_args).fit(table, y)
        theirs = command_nodes(tmp_path, data, [*flags, "--min-child-rule", rule])
        mine = json.loads(ours.to_json())
        assert theirs["nodes"] == mine["nodes"], rule
        trees[rule] = ours
        # The model files carry the rule, and reading one back restores it.
        assert cartree.from_json(json.dumps(theirs)).get_params()["min_child_rule"] == rule
        assert make.from_json(ours.to_json()).get_params()["min_child_rule"] == rule
    # The rule matters on these data: restrict grows more leaves.
    assert trees["restrict"].get_n_leaves() > trees["undo"].get_n_leaves()


@pytest.mark.parametrize("make", [CARTClassifier, CARTRegressor])
@pytest.mark.parametrize("value", ["Restrict", "", "none", None, 1, True, ["restrict"]])
def test_other_values_are_refused_at_fit(scratch, make, value):
    est = make(temp_dir=scratch, min_child_rule=value, **HAND)
    with pytest.raises(ValueError, match="min_child_rule"):
        est.fit(X8, Y8)
    assert not hasattr(est, "tree_")


@pytest.mark.parametrize("make", [CARTClassifier, CARTRegressor])
def test_get_params_set_params_and_clone_carry_the_rule(scratch, make):
    clone = pytest.importorskip("sklearn.base").clone

    est = make(temp_dir=scratch, **HAND)
    assert est.get_params()["min_child_rule"] == "undo"
    assert list(est.get_params()).count("min_child_rule") == 1
    est.set_params(min_child_rule="restrict")
    copy = clone(est)
    assert copy.get_params()["min_child_rule"] == "restrict"
    assert copy.fit(X8, Y8).get_n_leaves() == 2
    with pytest.warns(UserWarning, match="nothing could be split"):
        again = clone(copy).set_params(min_child_rule="undo").fit(X8, Y8)
    assert again.get_n_leaves() == 1
