"""The module grows the tree the C++ host grows: the same data and settings
through the cartree command give the same tree, node by node."""

import numpy as np
import pytest

from cartree import CARTClassifier, CARTRegressor
from conftest import mixed_data, regression_data, run_command, write_csv

NAMES = ["x0", "x1", "x2", "x3"]


def same_rule(ours, theirs):
    assert ours.feature == theirs["variable_index"]
    assert ours.missing_child == theirs["missing_child"]
    assert ours.improvement == pytest.approx(theirs["improvement"], rel=1e-12, abs=1e-15)
    if "association" in theirs:
        assert ours.association == pytest.approx(theirs["association"], rel=1e-12, abs=1e-15)
    described = [b for b in theirs["branches"] if b["values"] is not None]
    assert len(ours.branches) == len(described)
    for mine, b in zip(ours.branches, described):
        assert mine.child == b["child"]
        values = b["values"]
        if "labels" in values:
            assert sorted(map(str, mine.categories)) == sorted(values["labels"])
        else:
            assert (mine.lower, mine.lower_included) == (values["lower"], values["lower_included"])
            assert (mine.upper, mine.upper_included) == (values["upper"], values["upper_included"])


def same_tree(tree, node, classification):
    """Walks the command's nested JSON and the module's view together."""
    seen = 0
    stack = [node]
    order = iter(tree.nodes)
    while stack:
        theirs = stack.pop(0)
        ours = next(order)
        seen += 1
        assert ours.number == theirs["id"]
        assert ours.depth == theirs["depth"]
        assert ours.count == pytest.approx(theirs["count"], rel=1e-12)
        assert ours.record_count == theirs["records"]
        if classification:
            assert str(ours.prediction) == theirs["prediction"]
            assert list(ours.class_counts) == pytest.approx([c["count"] for c in theirs["classes"]])
            assert list(ours.probabilities) == pytest.approx(
                [c["probability"] for c in theirs["classes"]], rel=1e-12
            )
        else:
            assert ours.prediction == pytest.approx(theirs["prediction"], rel=1e-12)
            assert ours.sd == pytest.approx(theirs["sd"], rel=1e-12)
        children = theirs.get("children", [])
        assert len(ours.children) == len(children)
        if children:
            same_rule(ours.split, theirs["split"])
            assert ours.majority_child == theirs["majority_child"]
            assert len(ours.competitors) == len(theirs["competitors"])
            for a, b in zip(ours.competitors, theirs["competitors"]):
                same_rule(a, b)
            assert len(ours.surrogates) == len(theirs["surrogates"])
            for a, b in zip(ours.surrogates, theirs["surrogates"]):
                same_rule(a, b)
        # The module lists nodes in pre-order, the JSON nests them.
        stack = children + stack
    assert seen == tree.node_count


def costs_file(path, costs):
    with open(path, "w") as f:
        for row in costs:
            f.write(",".join(repr(float(v)) for v in row) + "\n")


CLASSIFICATION_CASES = [
    pytest.param(
        dict(max_depth=4, min_parent=40, min_child=15, surrogates=3),
        ["--max-depth", "4", "--min-parent", "40", "--min-child", "15", "--surrogates", "3"],
        {},
        id="gini-missing-nominal-ordinal",
    ),
    pytest.param(
        dict(impurity="twoing", priors=[0.5, 0.3, 0.2], costs=[[0, 1, 2], [1, 0, 1], [4, 1, 0]],
             max_depth=3, min_parent=30, min_child=10),
        ["--impurity", "twoing", "--priors", "custom:0.5,0.3,0.2", "--costs", "{costs}",
         "--max-depth", "3", "--min-parent", "30", "--min-child", "10"],
        {"freq_weight": "fw"},
        id="twoing-priors-costs-freq-weights",
    ),
    pytest.param(
        dict(priors="data", max_depth=4, min_parent=30, min_child=10, cv_folds=3, cv_seed=17,
             prune=True),
        ["--priors", "data", "--max-depth", "4", "--min-parent", "30", "--min-child", "10",
         "--validate", "cv:3", "--seed", "17", "--prune"],
        {"sample_weight": "cw"},
        id="data-priors-case-weights-cv-pruned",
    ),
]


@pytest.mark.parametrize("params, options, weighting", CLASSIFICATION_CASES)
def test_classification_tree_equals_the_commands(tmp_path, scratch, params, options, weighting):
    X, y = mixed_data(n=500, seed=3)
    rng = np.random.default_rng(5)
    fit_weights, csv_weights = {}, {}
    for argument, column in weighting.items():
        w = rng.integers(1, 4, size=len(y)).astype(float)
        if argument == "sample_weight":
            w = rng.uniform(0.2, 3.0, size=len(y))
        fit_weights[argument] = w
        csv_weights[column] = w
    data = tmp_path / "data.csv"
    write_csv(data, X, y, NAMES, weights=csv_weights)
    if "costs" in params:
        costs_file(tmp_path / "costs.csv", params["costs"])
    args = ["grow", str(data), "--target", "y", "--ordinal", "x2", "--format", "json", "--quiet"]
    args += [a.format(costs=tmp_path / "costs.csv") for a in options]
    if "freq_weight" in weighting:
        args += ["--freq-weight", "fw"]
    if "sample_weight" in weighting:
        args += ["--case-weight", "cw"]
    theirs = run_command(args)

    est = CARTClassifier(ordinal=[2], temp_dir=scratch, **params).fit(X, y, **fit_weights)
    assert list(est.classes_) == theirs["target"]["labels"]
    assert est.tree_.node_count > 3
    same_tree(est.tree_, theirs["tree"], classification=True)
    evaluation = theirs["evaluation"]
    np.testing.assert_allclose(
        est.misclassification_, evaluation["misclassification"]["learning"], rtol=1e-12
    )
    assert est.risk_ == pytest.approx(evaluation["risks"]["learning"]["risk"], rel=1e-12)
    table = evaluation.get("subtrees") or []
    assert len(est.subtrees_) == len(table) > 1
    np.testing.assert_allclose(est.subtrees_.complexity, [r["complexity"] for r in table], rtol=1e-12)
    assert est.subtrees_.leaves.tolist() == [r["leaves"] for r in table]
    np.testing.assert_allclose(est.subtrees_.risk, [r["risk"]["learning"] for r in table], rtol=1e-12)
    assert [r["chosen"] for r in table].index(True) == est.subtrees_.chosen
    if params.get("cv_folds"):
        np.testing.assert_allclose(est.subtrees_.cv_risk, [r["risk"]["cv"] for r in table], rtol=1e-12)
        cv = evaluation["risks"]["cross-validation"]
        assert est.cv_risk_ == pytest.approx(cv["risk"], rel=1e-12)
        assert est.cv_risk_se_ == pytest.approx(cv["se"], rel=1e-12)
    else:
        assert est.cv_risk_ is None


def test_regression_tree_equals_the_commands(tmp_path, scratch):
    X, y = regression_data(n=500)
    w = np.random.default_rng(2).uniform(0.5, 2.0, size=len(y))
    data = tmp_path / "data.csv"
    write_csv(data, X, y, NAMES[:3], weights={"cw": w})
    theirs = run_command(
        ["grow", str(data), "--target", "y", "--case-weight", "cw", "--max-depth", "4",
         "--min-parent", "30", "--min-child", "10", "--surrogates", "2", "--format", "json",
         "--quiet"]
    )
    est = CARTRegressor(max_depth=4, min_parent=30, min_child=10, surrogates=2,
                        temp_dir=scratch).fit(X, y, sample_weight=w)
    assert est.tree_.node_count > 3
    same_tree(est.tree_, theirs["tree"], classification=False)
    assert est.risk_ == pytest.approx(theirs["evaluation"]["risks"]["learning"]["risk"], rel=1e-12)
