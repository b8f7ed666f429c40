"""The size and the text of a fitted tree as scikit-learn's trees give
them: get_depth and get_n_leaves, export_text with feature names and
decimals."""

import re

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor, NotFittedError
from conftest import Table, mixed_data, regression_data

SMALL = dict(max_depth=4, min_parent=30, min_child=10)

# Eight rows, one split: the examples of the docstrings.
TINY_X = [[1], [2], [3], [4], [5], [6], [7], [8]]
TINY_Y = ["no"] * 5 + ["yes"] * 3


def brute_depth_and_leaves(tree):
    """The depth and the leaves of a tree from its parent links alone."""
    parent = {n.number: n.parent for n in tree}
    has_children = {n.parent for n in tree if n.parent >= 0}
    leaves = [k for k in parent if k not in has_children]

    def depth(k):
        d = 0
        while parent[k] >= 0:
            k, d = parent[k], d + 1
        return d

    return max(depth(k) for k in leaves), len(leaves)


FITS = {
    "classifier": lambda d: CARTClassifier(temp_dir=d, max_depth=6, min_parent=20, min_child=5)
    .fit(*mixed_data(n=500, seed=4)),
    "max-depth-2": lambda d: CARTClassifier(temp_dir=d, max_depth=2, min_parent=20, min_child=5)
    .fit(*mixed_data(n=500, seed=4)),
    "regressor": lambda d: CARTRegressor(temp_dir=d, max_depth=7, min_parent=10, min_child=3)
    .fit(*regression_data(n=500)),
    "pruned": lambda d: CARTClassifier(temp_dir=d, max_depth=6, min_parent=20, min_child=5,
                                       prune=True, cv_folds=3).fit(*mixed_data(n=500, seed=4)),
    "from-model-file": lambda d: cartree.from_json(
        CARTRegressor(temp_dir=d, max_depth=5, min_parent=10, min_child=3)
        .fit(*regression_data(n=300)).to_json()),
}


@pytest.mark.parametrize("fit", list(FITS))
def test_depth_and_leaves_are_those_of_the_tree(scratch, fit):
    est = FITS[fit](scratch)
    depth, leaves = brute_depth_and_leaves(est.tree_)
    assert depth >= 2 and leaves >= 3
    assert (est.get_depth(), est.get_n_leaves()) == (depth, leaves)
    assert type(est.get_depth()) is int and type(est.get_n_leaves()) is int
    if fit == "max-depth-2":
        assert depth == 2
    if fit == "pruned":
        assert leaves == est.subtrees_.leaves[est.subtrees_.chosen]
    if fit != "from-model-file":
        X = mixed_data(n=500, seed=4)[0] if fit != "regressor" else regression_data(n=500)[0]
        # Every leaf of a grown tree holds learning rows.
        assert len(np.unique(est.apply(X))) == leaves


def test_the_root_alone_has_depth_0_and_one_leaf(scratch):
    X, y = mixed_data(n=200, seed=2)
    root_only = [
        CARTClassifier(temp_dir=scratch, max_depth=0).fit(X, y),
        CARTClassifier(temp_dir=scratch).fit(X, ["one"] * 200),  # a single class
        CARTRegressor(temp_dir=scratch).fit(X[:, :3], np.full(200, 1.5)),  # a constant target
        CARTRegressor(temp_dir=scratch, min_parent=1000).fit(X[:, :3], np.arange(200.0)),
    ]
    for est in root_only:
        assert (est.get_depth(), est.get_n_leaves()) == (0, 1)
    tiny = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1).fit(TINY_X, TINY_Y)
    assert (tiny.get_depth(), tiny.get_n_leaves()) == (1, 2)
    for method in ("get_depth", "get_n_leaves", "export_text"):
        with pytest.raises(NotFittedError):
            getattr(CARTClassifier(), method)()


def test_depth_and_leaves_count_as_scikit_learns(scratch):
    tree = pytest.importorskip("sklearn.tree")
    # A staircase of three steps: both grow the same two splits.
    x = np.arange(60.0).reshape(-1, 1)
    y = (x[:, 0] >= 20).astype(int) + (x[:, 0] >= 45)
    theirs = tree.DecisionTreeClassifier(random_state=0).fit(x, y)
    ours = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1).fit(x, y)
    assert (ours.get_depth(), ours.get_n_leaves()) == (theirs.get_depth(), theirs.get_n_leaves())
    assert (ours.get_depth(), ours.get_n_leaves()) == (2, 3)


def test_export_text_by_default_and_with_names_and_decimals(scratch):
    est = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1).fit(TINY_X, TINY_Y)
    assert est.export_text() == (
        "|--- x0 <= 5.5\n"
        "|   |--- class: no (n=5)\n"
        "|--- x0 > 5.5\n"
        "|   |--- class: yes (n=3)\n"
    )
    assert est.export_text(["age"], 2) == (
        "|--- age <= 5.50\n"
        "|   |--- class: no (n=5.00)\n"
        "|--- age > 5.50\n"
        "|   |--- class: yes (n=3.00)\n"
    )
    assert est.export_text(decimals=0) == est.export_text().replace("5.5", "6")
    reg = CARTRegressor(temp_dir=scratch, min_parent=2, min_child=1).fit(
        [[0.25], [0.5], [2.0], [4.0]], [1.0, 1.0, 2.0 / 3.0, 2.0 / 3.0],
        sample_weight=[0.5, 0.25, 1.0, 1.0])
    assert reg.export_text() == (
        "|--- x0 <= 1.25\n"
        "|   |--- value: 1 (n=2)\n"
        "|--- x0 > 1.25\n"
        "|   |--- value: 0.666667 (n=2)\n"
    )
    assert reg.export_text(decimals=3, feature_names=np.array(["dose"])) == (
        "|--- dose <= 1.250\n"
        "|   |--- value: 1.000 (n=2.000)\n"
        "|--- dose > 1.250\n"
        "|   |--- value: 0.667 (n=2.000)\n"
    )


def test_feature_names_are_those_a_table_gives_its_columns(scratch):
    X, y = mixed_data(n=500, seed=6)
    names = ["alpha", "beta", "gamma", "colour"]
    plain = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    table = Table({name: X[:, j] for j, name in enumerate(names)})
    named = CARTClassifier(temp_dir=scratch, **SMALL).fit(table, y)
    assert plain.get_n_leaves() >= 5 and "colour in {" in named.export_text()
    assert plain.export_text(feature_names=names) == named.export_text()
    # The names of the text only: the fitted names stay.
    assert named.export_text(feature_names=list("abcd")) == plain.export_text().replace(
        "x0", "a").replace("x1", "b").replace("x2", "c").replace("x3", "d")
    assert list(named.feature_names_in_) == names


NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:e[-+]\d+)?")


def numbers_and_rest(text):
    """The numbers of a text outside its category lists, and the text with
    each such number replaced by '#'."""
    found = []

    def take(m):
        found.append(m.group(0))
        return "#"

    parts = re.split(r"(\{[^}]*\})", text)
    rest = "".join(p if p.startswith("{") else NUMBER.sub(take, p) for p in parts)
    return found, rest


@pytest.mark.parametrize("decimals", [0, 1, 3, 8])
def test_decimals_round_every_number_but_the_labels(scratch, decimals):
    X, y = mixed_data(n=600, seed=8)
    X[:, 3] = np.where(X[:, 3] == "red", 1.5, np.where(X[:, 3] == "blue", 2.25, X[:, 3]))
    w = np.random.default_rng(8).uniform(0.3, 2.0, len(y))
    est = CARTClassifier(temp_dir=scratch, categorical=[3], **SMALL).fit(X, y, sample_weight=w)
    # Numbered names, so that only the numbers of the tree are numbers.
    names = ["a", "b", "c", "d"]
    default = est.export_text(feature_names=names)
    assert "{" in default and "1.5" in default
    rounded = est.export_text(feature_names=names, decimals=decimals)
    exact, shape = numbers_and_rest(default)
    shown, rounded_shape = numbers_and_rest(rounded)
    assert rounded_shape == shape and len(shown) == len(exact) > 20
    for text, value in zip(shown, exact):
        assert re.fullmatch(r"-?\d+" + (rf"\.\d{{{decimals}}}" if decimals else ""), text)
        # Six significant digits, then `decimals` places: within both roundings.
        assert abs(float(text) - float(value)) <= 0.5 * 10**-decimals + 5e-6 * abs(float(value))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(decimals=-1), "decimals"),
        (dict(decimals=101), "decimals"),
        (dict(decimals=1.5), "decimals"),
        (dict(decimals=True), "decimals"),
        (dict(decimals="2"), "decimals"),
        (dict(feature_names="a"), "not one text"),
        (dict(feature_names=["a", "b"]), "1 names, got 2"),
        (dict(feature_names=[]), "1 names, got 0"),
        (dict(feature_names=[3]), "texts"),
        (dict(feature_names=5), "1 names"),
    ],
)
def test_bad_export_text_arguments_are_refused(scratch, kwargs, message):
    est = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1).fit(TINY_X, TINY_Y)
    with pytest.raises(ValueError, match=message):
        est.export_text(**kwargs)
