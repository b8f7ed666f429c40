"""to_json / from_json: the command's model file, read and written by the
module, the command and the library alike."""

import csv
import io
import subprocess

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
