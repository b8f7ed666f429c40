"""Pruning a fitted tree where the user points: the path of the subtree
sequence worked out by hand on small trees, the boundary of a complexity
value, the leaf counts, and the pruned estimator against one the library
pruned itself at fit."""

import copy
import json
import math
import pickle
import subprocess

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor, NotFittedError
from conftest import Table, command_path, mixed_data, regression_data, write_csv

# y = 0, 1, 4, 9 in blocks of four along x = 0 .. 15: the tree cuts off the
# 9s, then the 4s, then the 1s. With N = 16 and R(T) the weighted mean
# squared error: the root 196/16, {0, 1, 4} | {9} leaves 34 2/3 / 16 = 13/6,
# then {0, 1} | {4} leaves 2/16 = 1/8, and the full tree 0. The weakest
# links: (1/8 - 0) / 1, (13/6 - 1/8) / 1 = 49/24, (49/4 - 13/6) / 1 = 121/12.
BLOCKS_X = np.arange(16.0).reshape(-1, 1)
BLOCKS_Y = np.repeat([0.0, 1.0, 4.0, 9.0], 4)
BLOCKS_ALPHAS = [0.0, 1 / 8, 49 / 24, 121 / 12]
BLOCKS_RISKS = [0.0, 1 / 8, 13 / 6, 49 / 4]
BLOCKS_LEAVES = [4, 3, 2, 1]


def blocks(scratch):
    return CARTRegressor(min_parent=2, min_child=1, temp_dir=scratch).fit(BLOCKS_X, BLOCKS_Y)


def below(value, ulps):
    for _ in range(ulps):
        value = math.nextafter(value, 0.0)
    return value


def test_the_path_is_the_subtree_sequence_worked_by_hand(scratch):
    tree = blocks(scratch)
    path = tree.cost_complexity_pruning_path()
    assert set(path) == {"ccp_alphas", "impurities", "n_leaves"}
    np.testing.assert_allclose(path.ccp_alphas, BLOCKS_ALPHAS, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(path.impurities, BLOCKS_RISKS, rtol=1e-12, atol=1e-15)
    assert path.n_leaves.tolist() == BLOCKS_LEAVES
    # The library's own table of the grown tree says the same.
    np.testing.assert_array_equal(path.ccp_alphas, tree.subtrees_.complexity)
    np.testing.assert_array_equal(path.impurities, tree.subtrees_.risk)


@pytest.mark.parametrize("k", range(4))
def test_a_complexity_value_keeps_the_subtree_of_its_row(scratch, k):
    alpha = BLOCKS_ALPHAS[k]
    nxt = BLOCKS_ALPHAS[k + 1] if k + 1 < 4 else 2 * alpha
    # (value, leaves kept): the row's own value, a few ulps below it (the
    # rounding of a computed value must not lose the row), halfway to the
    # next row, and below it by more than the tolerance (the row before).
    cases = [(alpha, BLOCKS_LEAVES[k]), (below(alpha, 3), BLOCKS_LEAVES[k]),
             ((alpha + nxt) / 2, BLOCKS_LEAVES[k])]
    if k > 0:
        cases.append((alpha - 1e-8, BLOCKS_LEAVES[k - 1]))
    for value, leaves in cases:
        tree = blocks(scratch).prune_to(complexity=value)
        assert tree.get_n_leaves() == leaves, value
        assert tree.risk_ == pytest.approx(BLOCKS_RISKS[BLOCKS_LEAVES.index(leaves)], abs=1e-12)


def test_the_computed_alphas_reach_their_rows(scratch):
    path = blocks(scratch).cost_complexity_pruning_path()
    for k, alpha in enumerate(path.ccp_alphas):
        assert blocks(scratch).prune_to(complexity=alpha).get_n_leaves() == path.n_leaves[k]
    assert blocks(scratch).prune_to(complexity=math.inf).get_n_leaves() == 1


@pytest.mark.parametrize("n,leaves", [(1, 1), (2, 2), (3, 3), (4, 4), (5, 4), (100, 4)])
def test_a_leaf_count_keeps_the_largest_subtree_within_it(scratch, n, leaves):
    tree = blocks(scratch).prune_to(leaves=n)
    assert tree.get_n_leaves() == leaves
    means = {1: [3.5] * 16, 2: [5 / 3] * 12 + [9.0] * 4, 3: [0.5] * 8 + [4.0] * 4 + [9.0] * 4}
    expected = means.get(leaves, BLOCKS_Y)
    np.testing.assert_allclose(tree.predict(BLOCKS_X), expected, rtol=1e-12)


def test_equally_weak_links_are_cut_together(scratch):
    # A class-1 record at the start of a class-0 run of 15, a class-0 record
    # at the end of a class-1 run of 25: isolating either lowers the risk by
    # 1/40, so the two cuts have one complexity value and go together.
    x = np.arange(40.0).reshape(-1, 1)
    y = np.array([int((i < 15) == (i in (0, 39))) for i in range(40)])
    tree = CARTClassifier(priors="data", min_parent=2, min_child=1, temp_dir=scratch).fit(x, y)
    assert tree.get_n_leaves() == 4
    path = tree.cost_complexity_pruning_path()
    assert path.n_leaves.tolist() == [4, 2, 1]
    np.testing.assert_allclose(path.ccp_alphas, [0, 1 / 40, 13 / 40], rtol=1e-12)
    np.testing.assert_allclose(path.impurities, [0, 2 / 40, 15 / 40], rtol=1e-12)
    # Three leaves is no subtree a complexity value keeps.
    assert tree.prune_to(leaves=3).get_n_leaves() == 2


@pytest.mark.parametrize("folds", [0, 5])
@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_pruning_a_fitted_tree_gives_what_pruning_at_fit_gives(scratch, kind, folds):
    if kind == "classification":
        X, y = mixed_data(n=500, seed=4)
        make = CARTClassifier
    else:
        X, y = regression_data(n=500, seed=4)
        make = CARTRegressor
    settings = dict(max_depth=6, min_parent=20, min_child=7, cv_folds=folds, temp_dir=scratch)
    at_fit = make(prune=True, **settings).fit(X, y)
    chosen = at_fit.subtrees_.chosen
    assert 0 < at_fit.get_n_leaves() < make(**settings).fit(X, y).get_n_leaves()
    by_value = make(**settings).fit(X, y).prune_to(complexity=at_fit.subtrees_.complexity[chosen])
    by_leaves = make(**settings).fit(X, y).prune_to(leaves=at_fit.get_n_leaves())
    for later in (by_value, by_leaves):
        assert list(later.tree_) == list(at_fit.tree_)
        assert later._model.state() == at_fit._model.state()
        np.testing.assert_array_equal(later.feature_importances_, at_fit.feature_importances_)
        assert later.risk_ == pytest.approx(at_fit.risk_, rel=1e-12)
        assert later.risk_se_ == pytest.approx(at_fit.risk_se_, rel=1e-9)
        assert later.cv_risk_ == at_fit.cv_risk_
        if kind == "classification":
            np.testing.assert_array_equal(later.misclassification_, at_fit.misclassification_)
            np.testing.assert_array_equal(later.predict_proba(X), at_fit.predict_proba(X))
        np.testing.assert_array_equal(later.predict(X), at_fit.predict(X))
        np.testing.assert_array_equal(later.apply(X), at_fit.apply(X))
        ours, theirs = json.loads(later.to_json()), json.loads(at_fit.to_json())
        ours.pop("settings", None)
        theirs.pop("settings", None)
        assert ours == theirs
    # The tree pruned at fit goes on along the rest of the grown tree's path.
    whole = make(**settings).fit(X, y).cost_complexity_pruning_path()
    rest = at_fit.cost_complexity_pruning_path()
    k = whole.n_leaves.tolist().index(at_fit.get_n_leaves())
    assert rest.n_leaves.tolist() == whole.n_leaves[k:].tolist()
    np.testing.assert_array_equal(rest.ccp_alphas[1:], whole.ccp_alphas[k + 1:])
    further = make(**settings).fit(X, y).prune_to(leaves=int(whole.n_leaves[-2]))
    assert list(at_fit.prune_to(leaves=int(whole.n_leaves[-2])).tree_) == list(further.tree_)


def test_pruning_goes_on_from_the_pruned_tree_and_never_grows_it_back(scratch):
    X, y = regression_data(n=400, seed=2)
    settings = dict(max_depth=6, min_parent=10, min_child=4, temp_dir=scratch)
    grown = CARTRegressor(**settings).fit(X, y)
    path = grown.cost_complexity_pruning_path()
    assert len(path.n_leaves) > 4
    k = len(path.n_leaves) // 2
    tree = CARTRegressor(**settings).fit(X, y).prune_to(complexity=path.ccp_alphas[k])
    assert tree.get_n_leaves() == path.n_leaves[k]
    # The pruned tree's path is the rest of the grown tree's, from 0.
    rest = tree.cost_complexity_pruning_path()
    np.testing.assert_array_equal(rest.ccp_alphas[1:], path.ccp_alphas[k + 1:])
    assert rest.ccp_alphas[0] == 0.0
    np.testing.assert_array_equal(rest.n_leaves, path.n_leaves[k:])
    np.testing.assert_array_equal(rest.impurities, path.impurities[k:])
    before = tree.tree_
    assert tree.prune_to(complexity=0.0).tree_ is before
    assert tree.prune_to(leaves=path.n_leaves[0]).tree_ is before
    # Further on: the same as pruning the grown tree there at once.
    tree.prune_to(complexity=path.ccp_alphas[k + 1])
    once = CARTRegressor(**settings).fit(X, y).prune_to(complexity=path.ccp_alphas[k + 1])
    assert list(tree.tree_) == list(once.tree_)
    assert tree._model.state() == once._model.state()


def test_a_pickled_estimator_still_prunes(scratch):
    X, y = mixed_data(n=400, seed=6)
    settings = dict(max_depth=5, min_parent=20, min_child=7, temp_dir=scratch)
    tree = CARTClassifier(**settings).fit(X, y)
    back = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(back.cost_complexity_pruning_path().ccp_alphas,
                                  tree.cost_complexity_pruning_path().ccp_alphas)
    back.prune_to(leaves=3)
    tree.prune_to(leaves=3)
    assert list(back.tree_) == list(tree.tree_)
    twice = pickle.loads(pickle.dumps(back)).prune_to(leaves=2)
    assert twice.get_n_leaves() == 2
    assert list(twice.tree_) == list(tree.prune_to(leaves=2).tree_)
    # A copy that shares the record is not pruned with the original.
    original = CARTClassifier(**settings).fit(X, y)
    shallow = copy.copy(original)
    shallow.prune_to(leaves=2)
    assert original.get_n_leaves() > 2
    assert original.prune_to(leaves=3).get_n_leaves() == 3
    # A damaged sequence is refused as the pickle is read.
    state = pickle.dumps(tree)
    damaged = CARTClassifier(**settings).fit(X, y)
    damaged._pruning = dict(damaged._pruning, row=99)
    with pytest.raises(cartree.ModelError, match="pruning sequence"):
        pickle.loads(pickle.dumps(damaged))
    assert pickle.loads(state).get_n_leaves() == 2


def test_a_tree_of_one_node_has_a_path_of_one_row(scratch):
    X = np.arange(10.0).reshape(-1, 1)
    tree = CARTRegressor(temp_dir=scratch).fit(X, np.full(10, 3.0))
    path = tree.cost_complexity_pruning_path()
    assert path.ccp_alphas.tolist() == [0.0] and path.n_leaves.tolist() == [1]
    assert tree.prune_to(leaves=1).get_n_leaves() == 1
    with pytest.warns(UserWarning, match="nothing could be split"):
        tree = CARTRegressor(min_parent=200, temp_dir=scratch).fit(BLOCKS_X, BLOCKS_Y)
    assert tree.cost_complexity_pruning_path().n_leaves.tolist() == [1]
    assert tree.prune_to(complexity=math.inf).get_n_leaves() == 1


def test_what_cannot_be_pruned_is_refused_plainly(scratch):
    tree = blocks(scratch)
    refusals = [dict(), dict(complexity=1.0, leaves=2), dict(complexity=-1e-9),
                dict(complexity=math.nan), dict(complexity=True), dict(complexity="1"),
                dict(leaves=0), dict(leaves=2.0), dict(leaves=True)]
    for kwargs in refusals:
        with pytest.raises(ValueError):
            tree.prune_to(**kwargs)
        assert tree.get_n_leaves() == 4, kwargs
    with pytest.raises(NotFittedError):
        CARTRegressor().prune_to(leaves=2)
    with pytest.raises(NotFittedError):
        CARTRegressor().cost_complexity_pruning_path()
    read = cartree.from_json(tree.to_json())
    for call in (lambda: read.prune_to(leaves=2), read.cost_complexity_pruning_path):
        with pytest.raises(ValueError, match="model file"):
            call()


@pytest.mark.skipif(not cartree._cartree.has_model_file, reason="built without the model file")
@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_the_command_prunes_where_the_estimator_prunes(tmp_path, scratch, kind):
    command = command_path()
    X, y = regression_data(n=400, seed=5)
    make = CARTRegressor
    if kind == "classification":
        y = np.where(y > np.median(y), "hi", "lo").astype(object)
        make = CARTClassifier
    names = ["a", "b", "c"]
    data = tmp_path / "data.csv"
    write_csv(data, X, list(y), names)
    table = Table(dict(zip(names, X.T)))
    settings = dict(max_depth=6, min_parent=20, min_child=7)
    path = make(temp_dir=scratch, **settings).fit(table, y).cost_complexity_pruning_path()
    assert len(path.n_leaves) > 3
    k = len(path.n_leaves) // 2
    points = [("--prune-at-complexity", repr(float(path.ccp_alphas[k])), dict(complexity=path.ccp_alphas[k])),
              ("--prune-at-complexity", repr(float(below(path.ccp_alphas[k], 2))),
               dict(complexity=below(path.ccp_alphas[k], 2))),
              ("--prune-at-complexity", "inf", dict(complexity=math.inf)),
              ("--prune-to-leaves", str(int(path.n_leaves[k]) + 1), dict(leaves=int(path.n_leaves[k]) + 1)),
              ("--prune-to-leaves", "1", dict(leaves=1))]
    for flag, value, how in points:
        ours = make(temp_dir=scratch, **settings).fit(table, y).prune_to(**how)
        saved = tmp_path / "command.json"
        out = subprocess.run([command, "grow", str(data), "--target", "y", "--max-depth", "6",
                              "--min-parent", "20", "--min-child", "7", flag, value,
                              "--save", str(saved), "--format", "json", "-q"],
                             capture_output=True, text=True, check=True)
        report = json.loads(out.stdout)
        theirs = json.loads(saved.read_text())
        assert theirs["nodes"] == json.loads(ours.to_json())["nodes"], (flag, value)
        pruning = report["evaluation"]["pruning"]
        assert pruning["sample"] == "learning"
        assert (pruning["at_complexity"] is not None) == (flag == "--prune-at-complexity")
        kept = [row["leaves"] for row in report["evaluation"]["subtrees"] if row["chosen"]]
        assert kept == [ours.get_n_leaves()], (flag, value)
        np.testing.assert_allclose(report["summary"]["risk"], ours.risk_, rtol=1e-12)
