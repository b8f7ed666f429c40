"""The estimators' behaviour: predictions against the library's own tables,
missing values, nominal texts, weights, priors and costs, pickling, the
tree view, and the errors for bad input."""

import json
import os
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor
from conftest import Table, mixed_data, regression_data

SMALL = dict(max_depth=4, min_parent=30, min_child=10)



def splits_of(est):
    """Each node's split, its variable and branches exact, its improvement rounded."""
    return [
        None if n.split is None
        else (n.split.feature, n.split.branches, round(n.split.improvement, 10))
        for n in est.tree_
    ]


def confusion(est, X, y, weights=None):
    """Rows: predicted class; columns: actual class; in classes_ order."""
    k = len(est.classes_)
    index = {c: i for i, c in enumerate(est.classes_.tolist())}
    table = np.zeros((k, k))
    w = np.ones(len(y)) if weights is None else weights
    for p, a, wi in zip(est.predict(X).tolist(), y.tolist(), w):
        table[index[p], index[a]] += wi
    return table


@pytest.mark.parametrize(
    "params, weighting",
    [
        pytest.param(dict(SMALL), None, id="gini"),
        pytest.param(dict(SMALL, surrogates=0), None, id="no-surrogates"),
        pytest.param(dict(SMALL, impurity="twoing", priors="data"), None, id="twoing-data-priors"),
        pytest.param(dict(SMALL, costs=[[0, 1, 3], [1, 0, 1], [5, 1, 0]]), None, id="costs"),
        pytest.param(dict(SMALL, priors={"low": 0.6, "mid": 0.1, "high": 0.3}), "freq", id="freq"),
    ],
)
def test_predict_on_the_learning_data_gives_the_librarys_table(scratch, params, weighting):
    X, y = mixed_data(n=500, seed=7, missing=0.15)
    w = None
    kwargs = {}
    if weighting == "freq":
        w = np.random.default_rng(1).integers(1, 4, size=len(y)).astype(float)
        kwargs["freq_weight"] = w
    est = CARTClassifier(temp_dir=scratch, **params).fit(X, y, **kwargs)
    assert est.tree_.node_count >= 5
    np.testing.assert_array_equal(confusion(est, X, y, w), est.misclassification_)
    # The leaf a row reaches is a leaf, and its prediction is the leaf's.
    leaves = est.apply(X)
    predicted = est.predict(X)
    for leaf, p in zip(leaves[:50].tolist(), predicted[:50].tolist()):
        assert est.tree_[leaf].is_leaf
        assert est.tree_[leaf].prediction == p
    proba = est.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:20], [est.tree_[n].probabilities for n in leaves[:20]])


def test_missing_values_follow_the_surrogates_or_the_majority(scratch):
    X, y = mixed_data(n=500, seed=11, missing=0.0)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    root = est.tree_.root
    feature = root.split.feature
    holes = X.copy()
    holes[:, feature] = None
    leaves = est.apply(holes)
    # A row without the root's variable goes where the first surrogate that
    # has a value sends it; with every predictor missing, to the majority child.
    nothing = np.full((1, X.shape[1]), None, dtype=object)
    node = est.tree_.root
    while not node.is_leaf:
        node = est.tree_[node.children[node.majority_child]]
    assert est.apply(nothing)[0] == node.number
    surrogate = root.surrogates[0]
    for i in range(40):
        value = X[i, surrogate.feature]
        child = next(
            b.child for b in surrogate.branches
            if (b.categories is not None and value in b.categories)
            or (b.categories is None and (b.lower is None or value > b.lower)
                and (b.upper is None or value <= b.upper))
        )
        n = est.tree_[leaves[i]]
        while n.parent != root.number:
            n = est.tree_[n.parent]
        assert n.number == root.children[child]


def test_nominal_texts_and_tables_give_the_same_tree_as_codes(scratch):
    X, y = mixed_data(n=400, seed=2)
    by_text = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    codes = X.copy()
    labels = sorted({v for v in X[:, 3] if v is not None})
    codes[:, 3] = [np.nan if v is None else float(labels.index(v)) for v in X[:, 3]]
    by_code = CARTClassifier(temp_dir=scratch, categorical=[3], **SMALL).fit(
        codes.astype(float), y
    )
    table = Table({"a": X[:, 0], "b": X[:, 1], "c": X[:, 2], "colour": X[:, 3]})
    by_name = CARTClassifier(temp_dir=scratch, categorical=["colour"], **SMALL).fit(table, y)
    assert list(by_name.feature_names_in_) == ["a", "b", "c", "colour"]
    assert not hasattr(by_text, "feature_names_in_")
    np.testing.assert_array_equal(by_text.apply(X), by_code.apply(codes.astype(float)))
    np.testing.assert_array_equal(by_text.apply(X), by_name.apply(table))
    shuffled = Table({"b": X[:, 1], "a": X[:, 0], "c": X[:, 2], "colour": X[:, 3]})
    with pytest.raises(ValueError, match="feature names"):
        by_name.predict(shuffled)
    texts = [
        b.categories for n in by_text.tree_ for s in (n.split, *n.surrogates)
        if s is not None and s.nominal for b in s.branches
    ]
    assert texts and all(set(t) <= set(labels) for t in texts)


def test_frequency_weights_equal_repeated_rows_and_zero_weights_removed_rows(scratch):
    X, y = mixed_data(n=300, seed=4, missing=0.05)
    counts = np.random.default_rng(3).integers(0, 4, size=len(y))
    weighted = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y, freq_weight=counts)
    repeated = CARTClassifier(temp_dir=scratch, **SMALL).fit(
        np.repeat(X, counts, axis=0), np.repeat(y, counts)
    )
    assert [n.count for n in weighted.tree_] == [n.count for n in repeated.tree_]
    assert splits_of(weighted) == splits_of(repeated)
    np.testing.assert_array_equal(weighted.apply(X), repeated.apply(X))

    keep = counts > 0
    zeroed = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y, sample_weight=keep * 1.0)
    removed = CARTClassifier(temp_dir=scratch, **SMALL).fit(X[keep], y[keep])
    np.testing.assert_array_equal(zeroed.apply(X), removed.apply(X))


def test_costs_folded_into_the_priors_equal_the_altered_priors(scratch):
    X, y = mixed_data(n=400, seed=8)
    costs = np.array([[0, 1, 1], [4, 0, 1], [2, 3, 0]], dtype=float)
    folded = CARTClassifier(
        temp_dir=scratch, costs=costs, adjust_priors_by_costs=True, **SMALL
    ).fit(X, y)
    # Equal priors altered by the costs: p_j x (sum of column j of the costs), normalised.
    altered = costs.sum(axis=0) / costs.sum()
    direct = CARTClassifier(temp_dir=scratch, priors=list(altered), **SMALL).fit(X, y)
    assert splits_of(folded) == splits_of(direct)
    np.testing.assert_allclose(folded.predict_proba(X), direct.predict_proba(X), rtol=1e-12)
    plain = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    assert splits_of(plain) != splits_of(folded)


def test_every_thread_count_grows_the_same_tree(scratch):
    X, y = mixed_data(n=400, seed=12)
    one = CARTClassifier(temp_dir=scratch, threads=1, **SMALL).fit(X, y)
    four = CARTClassifier(temp_dir=scratch, threads=4, **SMALL).fit(X, y)
    assert list(one.tree_) == list(four.tree_)
    np.testing.assert_array_equal(one.predict_proba(X), four.predict_proba(X))


def files_under(directory):
    return [name for _, _, names in os.walk(directory) for name in names]


@pytest.mark.parametrize("kind", ["classifier", "regressor"])
def test_every_memory_budget_grows_the_same_tree(scratch, kind):
    if kind == "classifier":
        X, y = mixed_data(n=3000, seed=14)
        make = CARTClassifier
    else:
        X, y = regression_data(n=3000)
        make = CARTRegressor
    params = dict(temp_dir=scratch, max_depth=6, min_parent=20, min_child=10, cv_folds=3)
    seen = {}
    trees = {}
    for budget in [0, 1 << 15, 1 << 17, "auto", 1 << 40]:
        # The files in the temporary directory while the tree grows.
        seen[budget] = []
        est = make(memory_budget=budget, progress=lambda info, b=budget: seen[b].append(
            len(files_under(scratch))), **params).fit(X, y)
        trees[budget] = est
        assert est.get_params()["memory_budget"] == budget
    reference = trees[0]
    assert reference.tree_.n_leaves > 8
    for budget, est in trees.items():
        assert list(est.tree_) == list(reference.tree_), budget
        np.testing.assert_array_equal(est.predict(X), reference.predict(X))
        assert est.cv_risk_ == reference.cv_risk_
        np.testing.assert_array_equal(est.subtrees_.complexity, reference.subtrees_.complexity)
    # Without a budget the data are on files; with room for them, in memory.
    assert max(seen[0]) > 0
    assert max(seen["auto"]) == 0 and max(seen[1 << 40]) == 0


def test_trees_growing_side_by_side_with_the_default_budget_are_the_same(scratch):
    X, y = mixed_data(n=2000, seed=15)
    params = dict(temp_dir=scratch, threads=1, **SMALL)
    alone = CARTClassifier(memory_budget=0, **params).fit(X, y)
    with ThreadPoolExecutor(4) as pool:
        fits = list(pool.map(lambda _: CARTClassifier(**params).fit(X, y), range(6)))
    for est in fits:
        assert list(est.tree_) == list(alone.tree_)


def test_the_memory_budget_is_a_parameter_and_stays_out_of_the_model_file(scratch):
    est = CARTRegressor(temp_dir=scratch, memory_budget=1 << 20, **SMALL)
    assert est.get_params()["memory_budget"] == 1 << 20
    clone = pytest.importorskip("sklearn.base").clone
    assert clone(est).memory_budget == 1 << 20
    assert CARTClassifier().memory_budget == "auto"
    est.set_params(memory_budget=0)
    X, y = regression_data(n=300)
    est.fit(X, y)
    document = json.loads(est.to_json())
    assert "memory_budget" not in document["settings"]
    # A budget belongs to the machine that grew the tree: a model file's is not taken.
    document["settings"]["memory_budget"] = 123
    back = cartree.from_json(json.dumps(document))
    assert back.memory_budget == "auto"
    np.testing.assert_array_equal(back.predict(X), est.predict(X))


def test_pruning_keeps_the_subtree_the_table_chooses(scratch):
    X, y = mixed_data(n=400, seed=3)
    params = dict(max_depth=5, min_parent=20, min_child=5, cv_folds=3, temp_dir=scratch)
    grown = CARTClassifier(**params).fit(X, y)
    pruned = CARTClassifier(prune=True, **params).fit(X, y)
    table = grown.subtrees_
    # Row 0 is the grown tree less the splits that lower no risk.
    assert table.leaves[0] <= grown.tree_.n_leaves and table.leaves[-1] == 1
    assert (np.diff(table.complexity) >= 0).all() and (np.diff(table.leaves) < 0).all()
    assert table.chosen_by == "cross-validation"
    assert pruned.tree_.n_leaves == table.leaves[table.chosen] < grown.tree_.n_leaves
    np.testing.assert_array_equal(pruned.subtrees_.complexity, table.complexity)
    assert grown.cv_risk_ == pytest.approx(table.cv_risk[0])


def test_regression_predicts_the_leaf_means(scratch):
    X, y = regression_data(n=400)
    est = CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y)
    leaves = est.apply(X)
    for leaf in set(leaves.tolist()):
        assert est.predict(X)[leaves == leaf][0] == pytest.approx(np.mean(y[leaves == leaf]))
    assert est.score(X, y) > 0.7
    assert est.feature_importances_.sum() == pytest.approx(1.0)
    assert est.feature_importances_[2] < est.feature_importances_[0]


def test_pickled_estimators_predict_the_same(scratch):
    X, y = mixed_data(n=400, seed=9)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    back = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(back.predict(X), est.predict(X))
    np.testing.assert_array_equal(back.apply(X), est.apply(X))
    np.testing.assert_array_equal(back.predict_proba(X), est.predict_proba(X))
    assert list(back.tree_) == list(est.tree_)
    Xr, yr = regression_data(n=300)
    reg = CARTRegressor(temp_dir=scratch, **SMALL).fit(Xr, yr)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(reg)).predict(Xr), reg.predict(Xr))


def test_weights_of_both_kinds_equal_rows_repeated_by_their_frequency(scratch):
    X, y = mixed_data(n=300, seed=14, missing=0.05)
    rng = np.random.default_rng(5)
    counts = rng.integers(0, 4, size=len(y))
    case = rng.uniform(0.2, 3.0, size=len(y))
    both = CARTClassifier(temp_dir=scratch, **SMALL).fit(
        X, y, sample_weight=case, freq_weight=counts
    )
    repeated = CARTClassifier(temp_dir=scratch, **SMALL).fit(
        np.repeat(X, counts, axis=0), np.repeat(y, counts),
        sample_weight=np.repeat(case, counts),
    )
    assert both.tree_.node_count >= 5
    assert [(n.number, n.count) for n in both.tree_] == pytest.approx(
        [(n.number, n.count) for n in repeated.tree_], rel=1e-12
    )
    assert [(s[0], s[1]) for s in splits_of(both) if s] == [
        (s[0], s[1]) for s in splits_of(repeated) if s
    ]
    np.testing.assert_array_equal(both.apply(X), repeated.apply(X))
    np.testing.assert_allclose(both.predict_proba(X), repeated.predict_proba(X), rtol=1e-12)
    # Without the case weights the tree is another: they were used.
    plain = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y, freq_weight=counts)
    assert splits_of(plain) != splits_of(both)


def model_from_pickled_state(state):
    """What unpickling a cartree.Model does: a new object given its state."""
    model = cartree.Model.__new__(cartree.Model)
    model.__setstate__(state)
    return model


class DamagedModel:
    """Pickles as a cartree.Model whose state is `state`, as a hand-edited
    or corrupted pickle would hold it."""

    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return (model_from_pickled_state, (self.state,))


def edit_node(state, index, position, value):
    state = list(state)
    nodes = list(state[5])
    node = list(nodes[index])
    node[position] = value(node[position]) if callable(value) else value
    nodes[index] = tuple(node)
    state[5] = nodes
    return tuple(state)


def edit_rule(state, index, position, value):
    rules = list(state[5][index][3])
    rule = list(rules[0])
    rule[position] = value
    rules[0] = tuple(rule)
    return edit_node(state, index, 3, rules)


# Node fields: number, parent, children, rules, majority child, prediction,
# probabilities, count, records. Rule fields: variable, nominal, missing
# code, cuts, cut children, right child, category children, missing child,
# improvement, association.
DAMAGES = {
    "children out of range": lambda s: edit_node(s, 0, 2, [1, 99]),
    "class code -1": lambda s: edit_node(s, 1, 5, -1.0),
    "class code past the classes": lambda s: edit_node(s, 1, 5, 3.0),
    "class code not whole": lambda s: edit_node(s, 1, 5, 0.5),
    "probabilities all 0": lambda s: edit_node(s, 1, 6, [0.0, 0.0, 0.0]),
    "probabilities above 1 in sum": lambda s: edit_node(s, 1, 6, [0.9, 0.9, 0.9]),
    "a negative probability": lambda s: edit_node(s, 1, 6, [1.5, -0.5, 0.0]),
    "too few probabilities": lambda s: edit_node(s, 1, 6, [1.0]),
    "a count that is NaN": lambda s: edit_node(s, 1, 7, float("nan")),
    "a negative count": lambda s: edit_node(s, 1, 7, -1.0),
    "an infinite cut": lambda s: edit_rule(s, 0, 3, [float("inf")]),
    "a rule on no variable": lambda s: edit_rule(s, 0, 0, 7),
    "a statistic that is NaN": lambda s: edit_rule(s, 0, 8, float("nan")),
    "a wrong type": lambda s: edit_node(s, 1, 5, "low"),
    "a node of the wrong shape": lambda s: tuple(s[:5]) + ([(1, 2)],),
    "no tuple": lambda s: ["cartree-model", 1],
    "another version": lambda s: ("cartree-model", 2) + tuple(s[2:]),
}


@pytest.mark.parametrize("damage", list(DAMAGES))
def test_a_damaged_model_state_is_refused_with_the_model_error(damage):
    X = np.arange(200.0).reshape(-1, 1)
    y = np.array(["low", "mid", "high"])[(np.arange(200) * 3) // 200]
    est = CARTClassifier(max_depth=1, min_parent=20, min_child=5).fit(X, y)
    state = est._model.state()
    assert state[5][0][2] == [1, 2] and state[5][0][3][0][1] is False  # an ordered root split
    damaged = DAMAGES[damage](state)
    with pytest.raises(cartree.ModelError, match="not sound|not a cartree model state"):
        cartree.Model.from_state(damaged)
    with pytest.raises(cartree.ModelError):
        model_from_pickled_state(damaged)
    # A pickle of the estimator holding such a model is refused as it is read.
    est._model = DamagedModel(damaged)
    blob = pickle.dumps(est)
    with pytest.raises(cartree.ModelError):
        pickle.loads(blob)
    assert issubclass(cartree.ModelError, ValueError)


@pytest.mark.parametrize(
    "edit, message",
    [
        (lambda est: setattr(est, "classes_", est.classes_[:2]), "2 classes for a tree of 3"),
        (lambda est: setattr(est, "n_features_in_", 5), "n_features_in_"),
        (lambda est: est._encoding.levels.__setitem__(0, 0), "ordered on predictor 0"),
        (lambda est: (est._encoding.levels.__setitem__(3, 2),
                      est._encoding.categories.__setitem__(3, None)), "nominal on predictor 3"),
        (lambda est: est._encoding.categories.__setitem__(3, est._encoding.categories[3][:1]),
         "routes 4 categories of predictor 3, which has 1"),
        (lambda est: est._encoding.levels.append(2), "4 predictors"),
        (lambda est: setattr(est, "_model", CARTRegressor(max_depth=1).fit(
            np.arange(40.0).reshape(-1, 4), np.arange(10.0))._model), "regression tree"),
        (lambda est: setattr(est, "_threads", -1), "thread count"),
    ],
    ids=["classes", "features", "nominal-level", "continuous-level", "categories", "columns",
         "regression-model", "threads"],
)
def test_an_unpickled_estimator_must_fit_its_model(scratch, edit, message):
    X, y = mixed_data(n=400, seed=9, missing=0.0)
    est = CARTClassifier(temp_dir=scratch, max_depth=3, min_parent=30, min_child=10).fit(X, y)
    kinds = {s.feature: s.nominal for n in est.tree_ for s in ((n.split,) + n.surrogates) if s}
    assert kinds.get(0) is False and kinds.get(3) is True  # rules on both predictors edited
    # The untouched estimator comes back whole.
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(est)).predict(X), est.predict(X))
    edit(est)
    blob = pickle.dumps(est)
    with pytest.raises(cartree.ModelError, match=message):
        pickle.loads(blob)


def test_tree_view_is_consistent_and_read_only(scratch):
    X, y = mixed_data(n=400, seed=1)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    tree = est.tree_
    for node in tree:
        if node.is_leaf:
            continue
        kids = [tree[c] for c in node.children]
        assert sum(k.count for k in kids) == pytest.approx(node.count)
        assert all(k.parent == node.number and k.depth == node.depth + 1 for k in kids)
        assert node.split.improvement > 0
        assert all(0 < s.association <= 1 for s in node.surrogates)
        assert sum(node.probabilities) == pytest.approx(1.0)
    with pytest.raises(AttributeError):
        tree.root.count = 3
    text = est.export_text()
    assert text.count("class:") == tree.n_leaves
    assert f"{tree.root.split.feature_name} " in text.splitlines()[0]
    dot = est.to_dot()
    assert dot.startswith("digraph") and dot.count("->") == tree.node_count - 1
    path = est.decision_path(X[:5]).toarray()
    assert (path[:, 0] == 1).all() and (path.sum(axis=1) == [tree[l].depth + 1 for l in est.apply(X[:5])]).all()


def test_a_single_class_gives_a_one_node_tree(scratch):
    X, _ = mixed_data(n=50, seed=1)
    est = CARTClassifier(temp_dir=scratch).fit(X, ["only"] * 50)
    assert est.tree_.node_count == 1
    assert list(est.predict(X[:3])) == ["only"] * 3
    np.testing.assert_array_equal(est.predict_proba(X[:2]), [[1.0], [1.0]])
    reg = CARTRegressor(temp_dir=scratch).fit(np.arange(20.0).reshape(-1, 1), np.full(20, 2.5))
    assert reg.predict([[3.0]])[0] == 2.5


def test_progress_reports_the_growth_and_the_folds(scratch):
    X, y = mixed_data(n=400, seed=5)
    seen = []
    CARTClassifier(temp_dir=scratch, progress=seen.append, cv_folds=3, **SMALL).fit(X, y)
    assert seen and isinstance(seen[0], cartree.ProgressInfo)
    main = [p for p in seen if p.folds == 0]
    assert max(p.root for p in main) == 1.0
    assert [p.nodes for p in main] == sorted(p.nodes for p in main)
    assert main[-1].nodes > 1
    folds = [p.fold for p in seen if p.folds == 3]
    assert folds and folds == sorted(folds) and set(folds) == {1, 2, 3}


def test_an_exception_in_the_progress_callback_stops_the_fit(scratch):
    X, y = mixed_data(n=400, seed=5)

    def fail(info):
        if info.nodes >= 2:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        CARTClassifier(temp_dir=scratch, progress=fail, **SMALL).fit(X, y)


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda X, y: ((X[:, 0], y), {}), ValueError, "Expected 2D array"),
        (lambda X, y: ((X, y[:-1]), {}), ValueError, "inconsistent numbers of samples"),
        (lambda X, y: ((X, np.where(np.arange(len(y)) == 3, np.nan, 1.0)), {}), ValueError, "NaN"),
        (lambda X, y: ((X, y), {"sample_weight": -np.ones(len(y))}), ValueError, "negative"),
        (lambda X, y: ((X, y), {"freq_weight": np.full(len(y), 1.5)}), ValueError, "whole"),
        (lambda X, y: ((X, y), {"sample_weight": np.full(len(y), 1e16)}), ValueError, "1e15"),
        (lambda X, y: ((X, y), {"sample_weight": np.ones(3)}), ValueError, "shape"),
        (lambda X, y: ((X[:0], y[:0]), {}), ValueError, "0 sample"),
        (lambda X, y: ((X, None), {}), ValueError, "requires y"),
        (lambda X, y: ((X.astype(complex), y), {}), ValueError, "Complex"),
        (lambda X, y: ((np.where(X == X, np.inf, X), y), {}), ValueError, "infinity"),
        (lambda X, y: ((X, np.where(y > 0, "a", " \t")), {}), ValueError, "blank label"),
        (lambda X, y: ((X, np.where(y > 0, "a", "").astype(object)), {}), ValueError, "blank"),
    ],
    ids=["1d-X", "short-y", "nan-in-y", "negative-weight", "fractional-freq", "huge-weight",
         "weight-shape",
         "empty", "no-y", "complex", "infinity", "blank-class", "blank-class-object"],
)
def test_bad_input_is_refused(scratch, make, error, message):
    X, y = regression_data(n=60)
    args, kwargs = make(X, (y > 0).astype(float))
    with pytest.raises(error, match=message):
        CARTClassifier(temp_dir=scratch).fit(*args, **kwargs)


@pytest.mark.parametrize(
    "params, message",
    [
        (dict(min_parent_pct=150), "min_parent_pct"),
        (dict(max_depth=-1), "max_depth"),
        (dict(impurity="entropy"), "impurity"),
        (dict(priors=[1, 2]), "priors"),
        (dict(costs=[[0, 1], [1, 0]]), "costs"),
        (dict(costs=[[1, 1, 1], [1, 0, 1], [1, 1, 0]]), "diagonal"),
        (dict(cv_folds=1), "cv_folds"),
        (dict(temp_dir="/no/such/directory"), "temp_dir"),
        (dict(memory_budget=-1), "memory_budget"),
        (dict(memory_budget="lots"), "memory_budget"),
        (dict(memory_budget="2G"), "memory_budget"),
        (dict(memory_budget=2**63), "memory_budget"),
        (dict(memory_budget=1.5), "memory_budget"),
        (dict(memory_budget=True), "memory_budget"),
        (dict(memory_budget=None), "memory_budget"),
        (dict(categorical=["nope"]), "no column"),
        (dict(categorical=[0], ordinal=[0]), "both"),
        (dict(categorical=[4]), "out of range"),
        (dict(ordinal=[-5]), "out of range"),
    ],
)
def test_bad_settings_are_refused_at_fit(params, message):
    X, y = mixed_data(n=60)
    est = CARTClassifier(**params)
    assert est.get_params()[next(iter(params))] is params[next(iter(params))]
    with pytest.raises(ValueError, match=message):
        est.fit(X, y)


def test_bad_input_at_predict_time_is_refused(scratch):
    X, y = mixed_data(n=300, seed=3)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    with pytest.raises(ValueError, match="X has 3 features, but CARTClassifier is expecting 4"):
        est.predict(X[:, :3])
    with pytest.raises(cartree.NotFittedError):
        CARTClassifier().predict(X)
    with pytest.raises(TypeError, match="sparse"):
        from scipy.sparse import csr_matrix

        CARTRegressor().fit(csr_matrix(np.eye(3)), [1.0, 2.0, 3.0])


@pytest.mark.parametrize(
    "params, weight, message",
    [(dict(cv_folds=30), None, "10022"), (dict(cv_folds=3), 0.0, "10005")],
    ids=["more-folds-than-rows", "no-weight"],
)
def test_the_librarys_refusals_are_value_errors(scratch, params, weight, message):
    X = np.arange(40.0).reshape(-1, 2)
    y = np.arange(20) % 2
    weights = None if weight is None else np.full(20, weight)
    est = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1, **params)
    with pytest.raises(ValueError, match=message):
        est.fit(X, y, sample_weight=weights)


def test_a_continuous_target_is_refused_by_the_classifier():
    X, y = regression_data(n=50)
    with pytest.raises(ValueError, match="Unknown label type"):
        CARTClassifier().fit(X, y)


def test_an_unusable_temporary_directory_is_an_os_error_naming_it():
    X, y = regression_data(n=50)
    with pytest.raises(OSError, match="temporary files") as caught:
        CARTRegressor(temp_dir="/proc").fit(X, y)
    assert caught.value.filename == "/proc" or "'/proc'" in str(caught.value)


def test_subtrees_show_tied_pruning_steps_as_one_row(scratch):
    # Two flipped records, one at each end, each cut off by a split of its
    # own: with data priors both links are 1/40 and collapse one after the
    # other. The table shows the one subtree left after both, as the
    # command's subtree table does: 4, 2 and 1 leaves at 0, 1/40 and 13/40.
    x = np.arange(40, dtype=np.float64).reshape(-1, 1)
    y = np.array(["a" if (v < 15) != (v in (0, 39)) else "b" for v in range(40)])
    est = CARTClassifier(priors="data", min_parent=2, min_child=1, temp_dir=scratch).fit(x, y)
    table = est.subtrees_
    assert table.leaves.tolist() == [4, 2, 1]
    np.testing.assert_allclose(table.complexity, [0.0, 1 / 40, 13 / 40], atol=1e-12)
    np.testing.assert_allclose(table.risk, [0.0, 2 / 40, 15 / 40], atol=1e-12)
    assert table.chosen == 0
    pruned = CARTClassifier(priors="data", min_parent=2, min_child=1, prune=True,
                            temp_dir=scratch).fit(x, y)
    assert pruned.tree_.n_leaves == table.leaves[pruned.subtrees_.chosen]
