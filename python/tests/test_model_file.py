"""to_json / from_json: the command's model file, read and written by the
module, the command and the library alike."""

import csv
import io
import json
import os
import pickle
import stat
import subprocess
import warnings

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor
from conftest import Table, command_path, mixed_data, regression_data, write_csv

pytestmark = pytest.mark.skipif(
    not cartree._cartree.has_model_file, reason="built without the model file library"
)

SMALL = dict(max_depth=4, min_parent=30, min_child=10)


def structure(tree):
    return [
        (n.number, n.children, n.count, n.split and (n.split.feature, n.split.branches),
         [(s.feature, s.branches) for s in n.surrogates])
        for n in tree
    ]


def test_a_model_file_predicts_as_the_estimator_it_came_from(tmp_path, scratch):
    X, y = mixed_data(n=400, seed=6)
    est = CARTClassifier(temp_dir=scratch, priors=[0.2, 0.5, 0.3], **SMALL).fit(X, y)
    path = tmp_path / "model.json"
    text = est.to_json(path)
    assert path.read_text() == text
    back = cartree.from_json(path)
    assert isinstance(back, CARTClassifier)
    assert back.get_params()["priors"] == [0.2, 0.5, 0.3]
    assert back.get_params()["max_depth"] == 4
    np.testing.assert_array_equal(back.classes_, est.classes_)
    np.testing.assert_array_equal(back.predict(X), est.predict(X))
    np.testing.assert_array_equal(back.apply(X), est.apply(X))
    np.testing.assert_allclose(back.predict_proba(X), est.predict_proba(X), rtol=0, atol=0)
    np.testing.assert_allclose(back.feature_importances_, est.feature_importances_, rtol=1e-12)
    assert structure(back.tree_) == structure(est.tree_)
    assert back.export_text() == est.export_text()
    with pytest.raises(ValueError, match="classification tree"):
        CARTRegressor.from_json(text)


def test_numeric_labels_come_back_as_numbers(scratch):
    rng = np.random.default_rng(2)
    X = np.column_stack([rng.integers(0, 5, 300) * 1.5, rng.normal(size=300)])
    y = (X[:, 0] > 2).astype(int) + 2 * (X[:, 1] > 0.5)
    est = CARTClassifier(temp_dir=scratch, categorical=[0], **SMALL).fit(X, y)
    back = CARTClassifier.from_json(est.to_json())
    assert back.classes_.dtype.kind == "i" and list(back.classes_) == [0, 1, 2, 3]
    assert not hasattr(back, "feature_names_in_")
    np.testing.assert_array_equal(back.predict(X), est.predict(X))


def test_the_command_scores_the_modules_model_and_the_module_reads_the_commands(tmp_path, scratch):
    command = command_path()
    X, y = regression_data(n=400)
    table = Table({"a": X[:, 0], "b": X[:, 1], "c": X[:, 2]})
    est = CARTRegressor(temp_dir=scratch, **SMALL).fit(table, y)
    model = tmp_path / "python.json"
    est.to_json(model)
    data = tmp_path / "data.csv"
    write_csv(data, X, y, ["a", "b", "c"])
    out = subprocess.run([command, "predict", str(model), str(data), "-q"],
                         capture_output=True, text=True, check=True)
    rows = list(csv.DictReader(io.StringIO(out.stdout)))
    assert len(rows) == len(y)
    node_column = next(k for k in rows[0] if "node" in k)
    value_column = next(k for k in rows[0] if "predict" in k)
    assert [int(r[node_column]) for r in rows] == est.apply(table).tolist()
    np.testing.assert_allclose([float(r[value_column]) for r in rows], est.predict(X), rtol=1e-12)

    saved = tmp_path / "command.json"
    subprocess.run([command, "grow", str(data), "--target", "y", "--max-depth", "4",
                    "--min-parent", "30", "--min-child", "10", "--save", str(saved), "-q"],
                   capture_output=True, text=True, check=True)
    theirs = cartree.from_json(saved)
    assert list(theirs.feature_names_in_) == ["a", "b", "c"]
    np.testing.assert_allclose(theirs.predict(table), est.predict(table), rtol=1e-12)


def test_a_damaged_model_file_is_refused(scratch):
    X, y = regression_data(n=200)
    text = CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y).to_json()
    with pytest.raises(ValueError):
        cartree.from_json(text.replace('"format_version": 1', '"format_version": 9'))
    with pytest.raises(ValueError):
        cartree.from_json("{ not json")


def small_model_text(scratch):
    X, y = regression_data(n=200)
    return CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y).to_json()


def nested(depth):
    return '{"a": ' * depth + "1" + "}" * depth


# Messages the module words itself are matched; those of the model file's
# reader only need to be there.
@pytest.mark.parametrize(
    "make, message",
    [
        (lambda t: "[]", "."),
        (lambda t: "[1, 2, 3]", "."),
        (lambda t: "{}", "."),
        (lambda t: b"[]", "."),
        (lambda t: t.encode()[:-40], "."),
        (lambda t: t.replace('"count": ', '"count": 1e400, "x": ', 1), "1e400|overflow|range"),
        (lambda t: t.replace('"prediction": ', '"prediction": -1e999, "x": ', 1),
         "1e999|overflow|range"),
        (lambda t: t.replace('"settings": {', '"settings": {"deep": ' + nested(80000) + ",", 1),
         "nest"),
        (lambda t: "[" * 200000 + "]" * 200000, "nest"),
        (lambda t: t.replace('"settings": {', '"settings": {"deep": ' + nested(65) + ",", 1),
         "nest"),
        (lambda t: t.replace('"name": "x0"', '"name": "\\ud800"', 1), "."),
        (lambda t: t.replace('"x0"', '"\ud800"', 1), "no Unicode text"),
        (lambda t: t.encode().replace(b'"x0"', b'"\xff"', 1), "."),
    ],
    ids=["empty-list", "list", "empty-object", "bytes-list", "cut-short", "1e400", "-1e999",
         "deep-settings", "deep-lists", "65-levels", "escaped-surrogate", "lone-surrogate",
         "not-utf8"],
)
def test_a_document_that_is_no_model_raises_the_model_error(scratch, make, message):
    document = make(small_model_text(scratch))
    with pytest.raises(cartree.ModelError, match=message) as caught:
        cartree.from_json(document)
    assert isinstance(caught.value, ValueError)


def test_settings_nested_as_deep_as_a_model_allows_are_read(scratch):
    text = small_model_text(scratch)
    deep = text.replace('"settings": {', '"settings": {"deep": ' + nested(60) + ",", 1)
    X, _ = regression_data(n=50)
    np.testing.assert_array_equal(cartree.from_json(deep).predict(X),
                                  cartree.from_json(text).predict(X))


def test_a_model_as_bytes_reads_as_its_text(tmp_path, scratch):
    X, y = mixed_data(n=300, seed=2)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    text = est.to_json()
    for document in (text.encode(), bytearray(text.encode()), b"\xef\xbb\xbf" + text.encode(),
                     "\n  " + text):
        back = cartree.from_json(document)
        np.testing.assert_array_equal(back.predict(X), est.predict(X))
    (tmp_path / "m.json").write_bytes(text.encode())
    np.testing.assert_array_equal(cartree.from_json(str(tmp_path / "m.json")).predict(X),
                                  est.predict(X))
    with pytest.raises(TypeError, match="path"):
        cartree.from_json(12)


def test_errors_about_a_file_name_it(tmp_path, scratch):
    text = small_model_text(scratch)
    tmp_path = tmp_path / "out"
    tmp_path.mkdir()
    damaged = tmp_path / "damaged.json"
    damaged.write_text(text.replace('"format_version": 1', '"format_version": 9'))
    with pytest.raises(cartree.ModelError, match=f"^{damaged}: .*version 9"):
        cartree.from_json(damaged)
    overflow = tmp_path / "overflow.json"
    overflow.write_text(text.replace('"count": ', '"count": 1e400, "x": ', 1))
    with pytest.raises(cartree.ModelError, match=f"^{overflow}: .*(overflow|range|1e400)"):
        cartree.from_json(str(overflow))
    with pytest.raises(FileNotFoundError) as caught:
        cartree.from_json(tmp_path / "absent.json")
    assert caught.value.filename == str(tmp_path / "absent.json")
    est = cartree.from_json(text)
    for where in (tmp_path / "no" / "such" / "m.json", tmp_path):
        with pytest.raises(OSError) as caught:
            est.to_json(where)
        assert caught.value.filename == str(where) and caught.value.errno is not None
    assert sorted(os.listdir(tmp_path)) == ["damaged.json", "overflow.json"]


def test_to_json_replaces_a_file_whole_keeps_its_mode_and_a_link(tmp_path, scratch):
    est = cartree.from_json(small_model_text(scratch))
    tmp_path = tmp_path / "out"
    tmp_path.mkdir()
    path = tmp_path / "m.json"
    path.write_text("old")
    os.chmod(path, 0o640)
    link = tmp_path / "link.json"
    link.symlink_to(path)
    text = est.to_json(link)
    assert link.is_symlink() and path.read_text() == text
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.json", "m.json"]
    dot = tmp_path / "tree.dot"
    assert est.to_dot(dot) == dot.read_text()
    # A path that is no regular file is written in place.
    assert est.to_json(os.devnull) == text and os.path.exists(os.devnull)


def test_to_json_names_the_target_apart_from_the_columns(tmp_path, scratch):
    command = command_path()
    X, y = regression_data(n=300)
    names = ["y", "target", "_target"]
    table = Table(dict(zip(names, X.T)))
    est = CARTRegressor(temp_dir=scratch, **SMALL).fit(table, y)
    text = est.to_json(tmp_path / "m.json")
    back = cartree.from_json(text)
    assert list(back.feature_names_in_) == names
    np.testing.assert_array_equal(back.predict(table), est.predict(table))
    data = tmp_path / "data.csv"
    write_csv(data, X, y, names, target="_target_2")
    out = subprocess.run([command, "predict", str(tmp_path / "m.json"), str(data), "-q"],
                         capture_output=True, text=True, check=True)
    rows = list(csv.DictReader(io.StringIO(out.stdout)))
    assert [int(r["node"]) for r in rows] == est.apply(table).tolist()


def chain_model(depth):
    """A regression tree that is a chain `depth` splits deep: split k sends
    x <= k + 0.5 to a leaf predicting k, larger x on down the chain."""
    nodes = []
    for k in range(depth):
        nodes.append({
            "number": 2 * k, "parent": 2 * k - 2 if k else -1, "children": [2 * k + 1, 2 * k + 2],
            "prediction": float(k), "count": float(depth - k + 1), "records": float(depth - k + 1),
            "majority_child": 1,
            "rules": [{"variable": 0, "kind": "ordered", "cuts": [k + 0.5], "cut_children": [0],
                       "right_child": 1, "missing_child": 1, "improvement": 1.0,
                       "association": 0.0}],
        })
        nodes.append({"number": 2 * k + 1, "parent": 2 * k, "children": [],
                      "prediction": float(k), "count": 1.0, "records": 1.0})
    nodes.append({"number": 2 * depth, "parent": 2 * depth - 2, "children": [],
                  "prediction": float(depth), "count": 1.0, "records": 1.0})
    return json.dumps({
        "format": "cartree-model", "format_version": 1, "kind": "regression",
        "target": {"name": "y", "level": "continuous"},
        "predictors": [{"name": "x", "level": "continuous"}],
        "missing_values": [], "settings": {}, "nodes": nodes,
    })


def test_a_chain_50000_deep_is_read_listed_and_drawn(scratch):
    depth = 50000
    est = cartree.from_json(chain_model(depth))
    assert est.tree_.max_depth == depth and est.tree_.node_count == 2 * depth + 1
    x = np.array([[0.0], [7.0], [49999.0], [1e9], [np.nan]])
    np.testing.assert_array_equal(est.predict(x), [0, 7, 49999, depth, depth])
    assert est.decision_path(x[2:3]).sum() == depth + 1
    text = est.export_text()
    lines = text.splitlines()
    assert len(lines) == 3 * depth + 1
    assert lines[0] == "|--- x <= 0.5" and lines[1] == "|   |--- value: 0 (n=1)"
    assert lines[-1] == f"|   ({depth} levels) |--- value: {depth} (n=1)"
    assert len(text) < 60 * len(lines)  # the text grows with the nodes, not their depths
    dot = est.to_dot()
    assert dot.count("->") == 2 * depth and dot.count("[label=") == 4 * depth + 1


def command_predictions(model, data):
    out = subprocess.run([command_path(), "predict", str(model), str(data)],
                         capture_output=True, text=True, check=True)
    return list(csv.DictReader(io.StringIO(out.stdout))), out.stderr


def test_the_command_and_the_module_score_labels_with_blanks_alike(tmp_path, scratch):
    # As car90's Model2, whose values start with blanks; one reads as a number.
    rng = np.random.default_rng(31)
    n = 500
    makes = np.array([" Civic", " Accord", "  Camry", " Corolla", " 626", "Golf "], dtype=object)
    model = rng.choice(makes, n)
    x = rng.normal(size=n)
    y = np.where(np.isin(model, [" Civic", " Corolla", " 626"]) ^ (x > 1.2), "yes", "no")
    names = ["model", "x"]
    learn = np.empty((n, 2), dtype=object)
    learn[:, 0], learn[:, 1] = model, x
    # Data to score: the labels with other blanks, a label neither tree has,
    # a field of blanks only (missing), the number spelled otherwise.
    score = learn.copy()
    score[::5, 0] = [v.strip() + "\t" for v in score[::5, 0]]
    score[1::9, 0] = " Prelude"
    score[2::11, 0] = "   "
    score[score[:, 0] == " 626", 0] = "626.0"
    unseen = int(np.sum(score[:, 0] == " Prelude"))
    assert unseen > 10
    learn_csv, score_csv = tmp_path / "learn.csv", tmp_path / "score.csv"
    write_csv(learn_csv, learn, y, names)
    write_csv(score_csv, score, y, names)
    assert " Civic" in learn_csv.read_text() and "\t" in score_csv.read_text()

    ours = CARTClassifier(temp_dir=scratch, **SMALL).fit(Table(dict(zip(names, learn.T))), y)
    assert ours.tree_.root.split.feature == 0  # the root splits on the labels
    # Numbers first, then texts in byte order, as the command codes them.
    assert list(ours._encoding.categories[0]) == ["626", "Accord", "Camry", "Civic", "Corolla",
                                                  "Golf"]
    ours.to_json(tmp_path / "python.json")
    saved = tmp_path / "command.json"
    subprocess.run([command_path(), "grow", str(learn_csv), "--target", "y", "--nominal", "model",
                    "--max-depth", "4", "--min-parent", "30", "--min-child", "10",
                    "--save", str(saved), "-q"], capture_output=True, text=True, check=True)
    theirs = cartree.from_json(saved)
    assert [(n.number, n.count) for n in theirs.tree_] == [(n.number, n.count) for n in ours.tree_]

    table = Table(dict(zip(names, score.T)))
    for est, path in ((ours, tmp_path / "python.json"), (theirs, saved)):
        rows, stderr = command_predictions(path, score_csv)
        assert str(unseen) in stderr and "'model'" in stderr  # the command counts them too
        with pytest.warns(UserWarning, match=f"{unseen} values of the column 'model'"):
            nodes = est.apply(table)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            predicted, probabilities = est.predict(table), est.predict_proba(table)
        assert [int(r["node"]) for r in rows] == nodes.tolist()
        assert [r["predicted_y"] for r in rows] == predicted.tolist()
        np.testing.assert_array_equal(
            [[float(r["prob_no"]), float(r["prob_yes"])] for r in rows], probabilities)
    # The unseen label and the blanks are routed as a missing value is.
    holes = score.copy()
    holes[(score[:, 0] == " Prelude") | (score[:, 0] == "   "), 0] = None
    with pytest.warns(UserWarning):
        np.testing.assert_array_equal(ours.apply(table), ours.apply(holes))


def test_numeric_labels_out_of_order_in_a_file_keep_their_codes(tmp_path):
    # A hand-written file: category code c is the label at position c.
    text = json.dumps({
        "format": "cartree-model", "format_version": 1, "kind": "regression",
        "target": {"name": "y", "level": "continuous"},
        "predictors": [{"name": "x", "level": "nominal", "labels": ["3", "1", "2"]}],
        "missing_values": [], "settings": {},
        "nodes": [
            {"number": 0, "parent": -1, "children": [1, 2], "prediction": 15.0, "count": 3.0,
             "records": 3.0, "majority_child": 1,
             "rules": [{"variable": 0, "kind": "nominal", "categories": [0, 1, 1],
                        "missing_child": -1, "improvement": 1.0, "association": 0.0}]},
            {"number": 1, "parent": 0, "children": [], "prediction": 10.0, "count": 1.0,
             "records": 1.0},
            {"number": 2, "parent": 0, "children": [], "prediction": 20.0, "count": 2.0,
             "records": 2.0},
        ],
    })
    est = cartree.from_json(text)
    expected = [10.0, 20.0, 20.0, 20.0]
    np.testing.assert_array_equal(est.predict([[3.0], [1.0], [2.0], [np.nan]]), expected)
    np.testing.assert_array_equal(
        est.predict(np.array([["3"], ["1.0"], [" 2"], [None]], dtype=object)), expected)
    model, data = tmp_path / "m.json", tmp_path / "d.csv"
    model.write_text(text)
    data.write_text("x,id\n3,a\n1.0,b\n 2,c\n,d\n")
    rows, _ = command_predictions(model, data)
    assert [float(r["predicted_y"]) for r in rows] == expected


@pytest.mark.parametrize(
    "probabilities",
    [[0.0, 0.0, 0.0], [0.9, 0.9, 0.9], [0.5, 0.4, 0.0]],
    ids=["none", "above-1", "below-1"],
)
def test_a_model_file_whose_probabilities_are_no_distribution_is_refused(scratch, probabilities):
    X, y = mixed_data(n=300, seed=4)
    document = json.loads(CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y).to_json())
    document["nodes"][1]["probabilities"] = probabilities
    with pytest.raises(cartree.ModelError, match="node"):
        cartree.from_json(json.dumps(document))
    # A distribution written in few digits passes, and pickles.
    document["nodes"][1]["probabilities"] = [0.25, 0.5, 0.25]
    est = cartree.from_json(json.dumps(document))
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(est)).predict(X), est.predict(X))
