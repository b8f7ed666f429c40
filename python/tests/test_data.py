"""What the estimators read: number types, arrays that went through pickle,
pandas columns with NA, the label rules shared with the command (blanks,
numbers in texts, labels the tree lacks), targets too large for the tree's
sums, columns made nominal by their pandas dtype, and nullable targets that
keep their type."""

import json
import pickle
import warnings

import numpy as np
import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor
from conftest import Table, mixed_data

SMALL = dict(max_depth=4, min_parent=30, min_child=10)


def whole_number_data(n=400, seed=21):
    """Predictors of whole numbers 0..40, which every number type holds exactly."""
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 41, size=(n, 3)).astype(np.float64)
    y = (X[:, 0] + 0.5 * X[:, 1] > 30).astype(int) + (X[:, 2] > 25)
    return X, y


def shape_of(est):
    """The grown tree without its column names: node counts, split variables and branches."""
    return [
        (n.number, n.count, n.split and (n.split.feature, n.split.branches),
         [(s.feature, s.branches) for s in n.surrogates])
        for n in est.tree_
    ]


def through_pickle(a):
    return pickle.loads(pickle.dumps(a))


def pandas_frame(X):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(X, columns=["a", "b", "c"])


def pandas_pickle(X, tmp_path):
    pd = pytest.importorskip("pandas")
    path = tmp_path / "X.pkl"
    pd.DataFrame(X, columns=["a", "b", "c"]).to_pickle(path)
    return pd.read_pickle(path)


def nullable_frame(X):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame({"a": pd.array(X[:, 0].astype(int), dtype="Int64"),
                         "b": pd.array(X[:, 1], dtype="Float64"),
                         "c": pd.array(X[:, 2].astype(np.uint8), dtype="UInt8")})


FORMS = {
    "pickled": lambda X, tmp: through_pickle(X),
    "pickled-fortran": lambda X, tmp: through_pickle(np.asfortranarray(X)),
    "float32": lambda X, tmp: X.astype(np.float32),
    "float16": lambda X, tmp: X.astype(np.float16),
    "int64": lambda X, tmp: X.astype(np.int64),
    "uint8": lambda X, tmp: X.astype(np.uint8),
    "big-endian": lambda X, tmp: X.astype(">f8"),
    "strided": lambda X, tmp: np.repeat(X, 2, axis=1)[:, ::2],
    "objects": lambda X, tmp: X.astype(object),
    "texts": lambda X, tmp: X.astype(int).astype(str),
    "pandas": lambda X, tmp: pandas_frame(X),
    "pandas-pickle": lambda X, tmp: pandas_pickle(X, tmp),
    "pandas-nullable": lambda X, tmp: nullable_frame(X),
}


@pytest.mark.parametrize("form", list(FORMS))
def test_every_number_form_of_X_grows_the_float64_tree(scratch, tmp_path, form):
    X, y = whole_number_data()
    base = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    assert base.tree_.node_count >= 7
    other = FORMS[form](X, tmp_path)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(other, through_pickle(y))
    assert shape_of(est) == shape_of(base)
    np.testing.assert_array_equal(est.apply(other), base.apply(X))
    np.testing.assert_array_equal(est.predict_proba(other), base.predict_proba(X))


def test_pickled_targets_and_weights_are_read(scratch):
    X, y = whole_number_data()
    w = np.random.default_rng(3).uniform(0.5, 2.0, len(y))
    counts = np.random.default_rng(4).integers(0, 3, len(y)).astype(float)
    base = CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y * 1.5, sample_weight=w,
                                                        freq_weight=counts)
    est = CARTRegressor(temp_dir=scratch, **SMALL).fit(
        through_pickle(X), through_pickle(y * 1.5), sample_weight=through_pickle(w),
        freq_weight=through_pickle(counts))
    assert shape_of(est) == shape_of(base)
    np.testing.assert_array_equal(est.predict(X), base.predict(X))


def test_nullable_pandas_columns_read_na_as_missing(scratch):
    pd = pytest.importorskip("pandas")
    X, y = mixed_data(n=400, seed=13, missing=0.15)
    a = np.array([np.nan if v is None else v for v in X[:, 0]], dtype=float)
    b = np.array([np.nan if v is None else v for v in X[:, 1]], dtype=float)
    c = np.array([np.nan if v is None else v for v in X[:, 2]], dtype=float)
    c[::7] = np.nan
    plain = np.empty((len(y), 4), dtype=object)
    plain[:, 0], plain[:, 1], plain[:, 2], plain[:, 3] = a, b, c, X[:, 3]
    table = pd.DataFrame({
        "a": pd.array(a, dtype="Float64"),
        "b": pd.Series(b).astype(object).where(~np.isnan(b), pd.NA),  # objects with pd.NA
        "c": pd.array([pd.NA if v != v else int(v) for v in c], dtype="Int64"),
        "d": pd.array(list(X[:, 3]), dtype="string"),
    })
    assert table["a"].isna().sum() > 10 and table["d"].isna().sum() > 10
    base = CARTClassifier(temp_dir=scratch, **SMALL).fit(plain, y)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(table, pd.Series(y, dtype="string"))
    assert shape_of(est) == shape_of(base)
    np.testing.assert_array_equal(est.apply(table), base.apply(plain))
    np.testing.assert_array_equal(est.predict(table), base.predict(plain))
    # A nullable target and weights with NA are refused as NaN would be.
    with pytest.raises(ValueError, match="NaN"):
        CARTRegressor(temp_dir=scratch).fit(table, pd.array([1.0, pd.NA] * 200, dtype="Float64"))
    with pytest.raises(ValueError, match="NaN"):
        CARTClassifier(temp_dir=scratch).fit(
            table, y, sample_weight=pd.array([1.0, pd.NA] * 200, dtype="Float64"))
    with pytest.raises(ValueError, match="not supported"):
        CARTClassifier(temp_dir=scratch).fit(
            table.assign(t=pd.date_range("2020-01-01", periods=400)), y)


def label_data(n=400, seed=23):
    """A nominal column of texts, its labels and a target that depends on them."""
    rng = np.random.default_rng(seed)
    labels = np.array(["alpha", "beta", "gamma", "delta", "10", "9"], dtype=object)
    codes = rng.integers(0, len(labels), size=n)
    x = rng.normal(size=n)
    score = np.isin(codes, [0, 2, 4]) * 1.5 + x + rng.normal(scale=0.5, size=n)
    y = np.where(score > 0.8, "yes", "no")
    return labels[codes], x, y


def table_of(column, x):
    X = np.empty((len(x), 2), dtype=object)
    X[:, 0], X[:, 1] = column, x
    return X


def test_blanks_around_labels_are_no_part_of_them(scratch):
    column, x, y = label_data()
    rng = np.random.default_rng(1)
    pads = np.array(["", " ", "  ", "\t", " \t "], dtype=object)
    padded = np.array([rng.choice(pads) + v + rng.choice(pads) for v in column], dtype=object)
    assert len(set(padded)) > 3 * len(set(column))
    clean = CARTClassifier(temp_dir=scratch, **SMALL).fit(table_of(column, x), y)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(table_of(padded, x), y)
    assert shape_of(est) == shape_of(clean)
    # Numbers first in numeric order, then texts in byte order, as the command codes them.
    assert list(est._encoding.categories[0]) == ["9", "10", "alpha", "beta", "delta", "gamma"]
    np.testing.assert_array_equal(est.apply(table_of(column, x)), clean.apply(table_of(column, x)))
    np.testing.assert_array_equal(est.apply(table_of(padded, x)), clean.apply(table_of(column, x)))
    # A text that is only blanks is missing, as an empty field is.
    blank = table_of(np.array([" ", "\t", ""] * 2, dtype=object), x[:6])
    none = table_of(np.array([None] * 6, dtype=object), x[:6])
    np.testing.assert_array_equal(est.apply(blank), est.apply(none))


def test_a_text_that_reads_as_a_number_is_that_number(scratch):
    rng = np.random.default_rng(8)
    values = rng.choice([1, 2, 3, 10], size=400)
    x = rng.normal(size=400)
    y = np.where(np.isin(values, [2, 10]) ^ (x > 1), "a", "b")
    numbers = CARTClassifier(temp_dir=scratch, categorical=[0], **SMALL).fit(
        table_of(values.astype(object), x), y)
    texts = CARTClassifier(temp_dir=scratch, categorical=[0], **SMALL).fit(
        table_of(values.astype(str).astype(object), x), y)
    assert list(texts._encoding.categories[0]) == ["1", "2", "3", "10"]
    assert [(n.number, n.count) for n in texts.tree_] == [(n.number, n.count) for n in numbers.tree_]
    spelled = {1: "1.0", 2: " 2 ", 3: "3e0", 10: "+10"}
    other = table_of(np.array([spelled[v] for v in values], dtype=object), x)
    for est in (numbers, texts):
        np.testing.assert_array_equal(est.apply(other), numbers.apply(table_of(values, x)))
    floats = CARTClassifier(temp_dir=scratch, categorical=[0], **SMALL).fit(
        np.column_stack([values.astype(float), x]), y)
    np.testing.assert_array_equal(floats.apply(other), numbers.apply(table_of(values, x)))
    # "nan" and "inf" are labels, not numbers: the column is nominal.
    named = table_of(np.where(values == 10, "inf", values.astype(str)).astype(object), x)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(named, y)
    assert est._encoding.levels[0] == 0 and "inf" in list(est._encoding.categories[0])


def test_an_unseen_label_is_missing_and_counted_in_a_warning(scratch):
    column, x, y = label_data()
    est = CARTClassifier(temp_dir=scratch, surrogates=0, **SMALL).fit(table_of(column, x), y)
    assert est.tree_.root.split.feature == 0  # the root splits on the labels
    new = table_of(np.array(["purple", "alpha", " purple", "77", None], dtype=object), x[:5])
    missing = table_of(np.array([None, "alpha", None, None, None], dtype=object), x[:5])
    with pytest.warns(UserWarning, match=r"3 values of the column 'x0' with labels the fitted "
                                         r"tree lacks, taken as missing") as caught:
        leaves = est.apply(new)
    assert len([w for w in caught if "lacks" in str(w.message)]) == 1
    np.testing.assert_array_equal(leaves, est.apply(missing))
    # Without surrogates a missing value goes to the majority child.
    root = est.tree_.root
    assert est.tree_[leaves[0]].number != root.number
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.predict(table_of(column[:20], x[:20]))  # known labels: no warning
    # A numeric nominal column: an unseen number alike.
    codes = np.column_stack([np.searchsorted(np.unique(column), column).astype(float), x])
    num = CARTClassifier(temp_dir=scratch, surrogates=0, categorical=[0], **SMALL).fit(codes, y)
    unseen = codes[:4].copy()
    unseen[[0, 2], 0] = [99.0, -3.0]
    holes = unseen.copy()
    holes[[0, 2], 0] = np.nan
    with pytest.warns(UserWarning, match="2 values of the column 'x0'"):
        np.testing.assert_array_equal(num.apply(unseen), num.apply(holes))


@pytest.mark.parametrize(
    "labels, same_text",
    [([1, "1"], True), (["1", "1.0"], False), (["2.5", 2.5], True),
     ([" a", "a", 1.0, "01"], False), ([True, "True"], True)],
    ids=["int-and-text", "two-spellings", "text-and-float", "blanks-and-zero", "bool-and-text"],
)
def test_labels_a_model_file_writes_alike_are_refused_at_fit(scratch, labels, same_text):
    column = np.array((labels * 50)[:100], dtype=object)
    X = table_of(column, np.arange(100.0))
    y = np.arange(100) % 2
    # A predictor's labels are matched as the command matches a field: by
    # the text without its blanks, or by the number it reads as.
    with pytest.raises(ValueError, match="take for one category"):
        CARTClassifier(temp_dir=scratch, categorical=[0]).fit(X, y)
    # Classes are not read from data by the command: only two of one text collide.
    classes = CARTClassifier(temp_dir=scratch, min_parent=2, min_child=1)
    if same_text:
        with pytest.raises(ValueError, match="writes alike"):
            classes.fit(np.arange(100.0).reshape(-1, 1), column)
    else:
        assert len(classes.fit(np.arange(100.0).reshape(-1, 1), column).classes_) == len(labels)


def test_labels_equal_in_python_are_one_category(scratch):
    column = np.array([1, 1.0, np.float64(1), 2, 2.0, " 3", "3"] * 20, dtype=object)
    est = CARTClassifier(temp_dir=scratch, categorical=[0], min_parent=2, min_child=1).fit(
        table_of(column, np.zeros(len(column))), np.arange(len(column)) % 2)
    assert list(est._encoding.categories[0]) == [1, 2, "3"]


@pytest.mark.parametrize(
    "scale, weights",
    [
        (1e200, {}),
        (1e154, {}),
        (1e150, {"sample_weight": np.full(400, 1e12)}),
        (1e150, {"freq_weight": np.full(400, 1e9)}),
        (np.finfo(np.float64).max / 4, {}),
        (2e50, {}),
    ],
    ids=["1e200", "1e154", "case-weights", "frequency-weights", "near-the-largest", "beyond-1e50"],
)
def test_targets_whose_squares_overflow_are_refused(scratch, scale, weights):
    rng = np.random.default_rng(6)
    X = rng.normal(size=(400, 2))
    y = np.where(X[:, 0] > 0, 1.0, -1.0) * rng.uniform(0.5, 1.0, 400) * scale
    with pytest.raises(ValueError, match="too large in magnitude"):
        CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y, **weights)
    # The same data scaled down grow a tree whose leaves hold the means.
    y = y / scale * 1e40
    est = CARTRegressor(temp_dir=scratch, **SMALL).fit(X, y)
    predicted = est.predict(X)
    assert np.all(np.isfinite(predicted)) and est.tree_.node_count >= 3
    leaves = est.apply(X)
    for leaf in set(leaves.tolist()):
        np.testing.assert_allclose(predicted[leaves == leaf], np.mean(y[leaves == leaf]),
                                   rtol=1e-12)


def test_the_missing_value_code_in_x_is_refused(scratch):
    X = np.random.default_rng(2).normal(size=(100, 2))
    y = (X[:, 0] > 0).astype(int)
    lowest = -np.finfo(np.float64).max
    X[5, 1] = lowest
    with pytest.raises(ValueError, match="missing value"):
        CARTClassifier(temp_dir=scratch).fit(X, y)
    est = CARTClassifier(temp_dir=scratch, min_parent=10, min_child=5).fit(X[6:], y[6:])
    with pytest.raises(ValueError, match="column 'x1'"):
        est.predict(X[:10])
    with pytest.raises(ValueError, match="missing value"):
        CARTClassifier(temp_dir=scratch).fit(Table({"a": X[:, 0], "b": X[:, 1]}), y)


def typed_frame(n=600, seed=11, missing=0.05):
    """A table of every kind of column, and a class that depends on the
    numeric category `grade` alone: grades 1 and 3 against 2 and 4."""
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(seed)
    grade = rng.integers(1, 5, size=n).astype(float)
    grade[rng.random(n) < missing] = np.nan
    y = np.where(np.isin(grade, [1, 3]), "odd", "even")
    y[rng.random(n) < 0.05] = "odd"
    frame = pd.DataFrame({
        "size": rng.normal(size=n),
        "grade": pd.Series(grade).astype("category"),
        "shape": pd.Categorical(rng.choice(["round", "square", "star"], size=n)),
        "code": pd.Series(rng.choice([10, 20, 30], size=n).tolist(), dtype=object).where(
            rng.random(n) >= missing, pd.NA),
        "count": pd.array(rng.integers(0, 9, size=n), dtype="Int64"),
        "name": pd.array(rng.choice(["1", "2", "3"], size=n), dtype="string"),
        "flag": pd.array(rng.random(n) < 0.5, dtype="boolean"),
    })
    return frame, y


def levels(est):
    return {p["name"]: p["level"] for p in json.loads(est.to_json())["predictors"]}


NOMINAL_BY_DTYPE = ["grade", "shape", "code", "name"]


def test_from_dtype_makes_category_object_and_string_columns_nominal(scratch):
    frame, y = typed_frame()
    est = CARTClassifier(temp_dir=scratch, categorical="from_dtype", **SMALL).fit(frame, y)
    assert levels(est) == {"size": "continuous", "grade": "nominal", "shape": "nominal",
                           "code": "nominal", "count": "continuous", "name": "nominal",
                           "flag": "continuous"}
    # The grades split as the class depends on them, NaN routed as missing.
    root = est.tree_.root.split
    assert root.feature_name == "grade" and root.nominal
    assert sorted(b.categories for b in root.branches) == [(1.0, 3.0), (2.0, 4.0)]
    labels = {p["name"]: p.get("labels") for p in json.loads(est.to_json())["predictors"]}
    assert labels["grade"] == ["1", "2", "3", "4"] and labels["code"] == ["10", "20", "30"]
    assert labels["name"] == ["1", "2", "3"] and labels["shape"] == ["round", "square", "star"]
    by_name = CARTClassifier(temp_dir=scratch, categorical=NOMINAL_BY_DTYPE, **SMALL).fit(frame, y)
    assert shape_of(est) == shape_of(by_name)
    np.testing.assert_array_equal(est.apply(frame), by_name.apply(frame))
    # Without it, numeric categories, numbers held as objects and texts of
    # numbers are numbers; only the texts' category is nominal.
    plain = CARTClassifier(temp_dir=scratch, **SMALL).fit(frame, y)
    assert [k for k, v in levels(plain).items() if v == "nominal"] == ["shape"]
    assert not plain.tree_.root.split.nominal


def test_from_dtype_reads_missing_unseen_and_ordinal_categories(scratch):
    pd = pytest.importorskip("pandas")
    frame, y = typed_frame(n=500, seed=12, missing=0.1)
    est = CARTClassifier(temp_dir=scratch, categorical="from_dtype", **SMALL).fit(frame, y)
    # A grade the tree lacks is a missing value, routed as NaN is.
    unseen, missing = frame.head(40).copy(), frame.head(40).copy()
    unseen["grade"] = pd.Categorical([7.0] * 40)
    missing["grade"] = pd.Categorical([np.nan] * 40)
    with pytest.warns(UserWarning, match="40 values of the column 'grade'"):
        leaves = est.apply(unseen)
    np.testing.assert_array_equal(leaves, est.apply(missing))
    assert len(set(leaves.tolist())) > 1  # the surrogates route them
    # A column named ordinal is ordinal whatever its dtype.
    ordered = CARTClassifier(temp_dir=scratch, categorical="from_dtype", ordinal=["grade"],
                             **SMALL).fit(frame, y)
    assert levels(ordered)["grade"] == "ordinal" and levels(ordered)["shape"] == "nominal"
    # A 2-D array has no column dtypes: as without from_dtype.
    X = frame[["size", "count"]].to_numpy(dtype=float, na_value=np.nan)
    a = CARTClassifier(temp_dir=scratch, categorical="from_dtype", **SMALL).fit(X, y)
    b = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, y)
    assert shape_of(a) == shape_of(b) and set(levels(a).values()) == {"continuous"}


def test_from_dtype_survives_clone_pickle_and_the_model_file(scratch):
    frame, y = typed_frame(n=400, seed=13)
    est = CARTClassifier(temp_dir=scratch, categorical="from_dtype", **SMALL).fit(frame, y)
    expected = est.predict_proba(frame)
    back = cartree.from_json(est.to_json())
    assert back.categorical == "from_dtype"
    np.testing.assert_array_equal(back.predict_proba(frame), expected)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(est)).predict_proba(frame), expected)
    base = pytest.importorskip("sklearn.base")
    again = base.clone(est).fit(frame, y)
    np.testing.assert_array_equal(again.predict_proba(frame), expected)


@pytest.mark.parametrize(
    "dtype, plain",
    [
        ("Int64", np.int64),
        ("UInt8", np.uint8),
        ("boolean", bool),
        ("category", np.int64),
        ("string", object),
    ],
)
def test_nullable_targets_keep_their_classes_type(scratch, dtype, plain):
    pd = pytest.importorskip("pandas")
    X, y3 = mixed_data(n=300, seed=14)
    codes = np.unique(y3, return_inverse=True)[1] % (2 if plain is bool else 3)
    numpy_y = codes.astype(plain) if plain is not object else codes.astype(str).astype(object)
    base = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, numpy_y)
    est = CARTClassifier(temp_dir=scratch, **SMALL).fit(X, pd.Series(numpy_y).astype(dtype))
    assert est.classes_.dtype == base.classes_.dtype
    np.testing.assert_array_equal(est.classes_, base.classes_)
    assert est.predict(X).dtype == base.predict(X).dtype
    np.testing.assert_array_equal(est.predict(X), base.predict(X))
    with_na = pd.Series(numpy_y).astype(dtype)
    with_na[3] = pd.NA if dtype != "category" else np.nan
    with pytest.raises(ValueError, match="NaN"):
        CARTClassifier(temp_dir=scratch).fit(X, with_na)


def test_nullable_truth_values_with_na_are_numbers_with_missing_values(scratch):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(15)
    n = 400
    flag = rng.random(n) < 0.5
    x = rng.normal(size=n)
    hole = rng.random(n) < 0.1
    y = np.where(flag ^ (rng.random(n) < 0.1), "a", "b")
    plain = np.column_stack([np.where(hole, np.nan, flag.astype(float)), x])
    frame = pd.DataFrame({"flag": pd.array(np.where(hole, None, flag), dtype="boolean"), "x": x})
    assert frame["flag"].isna().sum() == hole.sum() > 10
    base = CARTClassifier(temp_dir=scratch, **SMALL).fit(plain, y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = CARTClassifier(temp_dir=scratch, **SMALL).fit(frame, y)
    assert est.tree_.root.split.feature_name == "flag"
    assert shape_of(est) == shape_of(base)
    np.testing.assert_array_equal(est.apply(frame), base.apply(plain))
