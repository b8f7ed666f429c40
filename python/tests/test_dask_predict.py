"""Scoring Dask collections with a fitted local tree, against the local
estimator on the same rows: the same classes in the same dtype, the same
probabilities bit for bit, the same leaves and errors, whatever the
partitioning; built lazily, with the model in the graph once."""

import os
import pickle
import re
import warnings

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
dask = pytest.importorskip("dask")
pytest.importorskip("distributed")

import dask.array as da  # noqa: E402
import dask.dataframe as dd  # noqa: E402
from dask.optimization import SubgraphCallable  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

from cartree import CARTClassifier, CARTRegressor, NotFittedError  # noqa: E402
from cartree.dask import _predict as dpredict  # noqa: E402

# Some tests score in this process (scheduler="sync") beside the cluster.
pytestmark = pytest.mark.filterwarnings(
    "ignore:Running on a single-machine scheduler:UserWarning"
)

GROW = dict(min_parent=10, min_child=5, max_depth=5)

# Row counts of the partitions: one partition; three uneven ones; seven with
# an empty one and one of a single row.
PARTITIONINGS = {
    "1": [240],
    "3": [70, 20, 150],
    "7": [40, 0, 1, 60, 39, 50, 50],
}


@pytest.fixture(scope="module")
def client():
    with LocalCluster(
        n_workers=2, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def scratch_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("trees")
    yield str(d)
    assert not os.listdir(d), f"temporary files left behind: {os.listdir(d)}"


def frame(n=240, seed=5, colours=("red", "green", "blue", "grey")):
    """A float column with NaN, a nullable whole-number column with NA, a
    categorical column with missing values and a text column with None; the
    classes are texts that depend on all four."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = rng.integers(0, 6, size=n)
    c = rng.choice(list(colours), size=n)
    d = rng.choice(["x", "y", "z"], size=n).astype(object)
    score = a + 0.4 * b + np.isin(c, ["red", "grey"]) * 1.5 - (d == "z") * 1.0
    score += rng.normal(scale=0.5, size=n)
    y = np.array(["low", "mid", "high"])[np.digitize(score, np.quantile(score, [0.33, 0.66]))]
    a[rng.random(n) < 0.1] = np.nan
    d[rng.random(n) < 0.1] = None
    X = pd.DataFrame(
        {
            "a": a,
            "b": pd.array(b, dtype="Int64"),
            "c": pd.Categorical(c, categories=sorted(set(colours))),
            "d": d,
        },
        # An index of its own, not 0..n-1, so that keeping it shows.
        index=pd.Index(1000 + 3 * np.arange(n), name="row"),
    )
    X.loc[rng.random(n) < 0.1, "b"] = pd.NA
    X.loc[rng.random(n) < 0.1, "c"] = np.nan
    return X, y


def numbers_of(X):
    """The frame as a 2-D object array, as an array-minded user holds it:
    numbers, texts, and None for every missing value."""
    out = X.astype(object).to_numpy()
    out[pd.isna(X).to_numpy()] = None
    return out


def regression_target(X, seed=6):
    rng = np.random.default_rng(seed)
    a = np.nan_to_num(X["a"].to_numpy(dtype=float))
    return 2.0 * (a > 0.1) + (X["c"] == "red").to_numpy() * 1.5 + rng.normal(scale=0.3, size=len(X))


@pytest.fixture(scope="module")
def fitted(scratch_dir):
    X, y = frame()
    Xa = numbers_of(X)
    models = {
        # Fit on the table: the categorical and text columns nominal by dtype.
        "classifier_frame": CARTClassifier(temp_dir=scratch_dir, **GROW).fit(X, y),
        # Fit on the array: the text column nominal as labels.
        "classifier_array": CARTClassifier(temp_dir=scratch_dir, **GROW).fit(Xa, y),
        # Whole-number classes keep their dtype.
        "classifier_int32": CARTClassifier(temp_dir=scratch_dir, **GROW).fit(
            X, np.searchsorted(["high", "low", "mid"], y).astype(np.int32)
        ),
        "regressor_frame": CARTRegressor(temp_dir=scratch_dir, **GROW).fit(X, regression_target(X)),
        "regressor_array": CARTRegressor(temp_dir=scratch_dir, **GROW).fit(
            Xa, regression_target(X)
        ),
    }
    for m in models.values():
        assert m.get_n_leaves() >= 4  # a tree that tells rows apart
    return X, models


def dask_frame(X, sizes):
    """X in partitions of exactly these row counts (empty ones included)."""
    assert sum(sizes) == len(X)
    bounds = np.cumsum([0] + sizes)
    pieces = [dask.delayed(X.iloc[lo:hi]) for lo, hi in zip(bounds[:-1], bounds[1:])]
    out = dd.from_delayed(pieces, meta=X.iloc[:0], verify_meta=False)
    assert out.npartitions == len(sizes)
    return out


def dask_array(A, sizes, column_chunks=None):
    out = da.from_array(A, chunks=(tuple(sizes), column_chunks or (A.shape[1],)))
    assert out.chunks[0] == tuple(sizes)
    return out


def same_bits(a, b):
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def methods_of(model):
    return ["predict", "apply"] + (["predict_proba"] if isinstance(model, CARTClassifier) else [])


def local_result(model, method, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return getattr(model, method)(X)


@pytest.mark.parametrize("partitioning", PARTITIONINGS)
@pytest.mark.parametrize("name", ["classifier_frame", "classifier_int32", "regressor_frame"])
def test_a_dask_dataframe_scores_as_the_local_estimator(client, fitted, name, partitioning):
    X, models = fitted
    model = models[name]
    ddf = dask_frame(X, PARTITIONINGS[partitioning])
    for method in methods_of(model):
        lazy = getattr(dpredict, method)(model, ddf)
        local = local_result(model, method, ddf.compute())
        got = lazy.compute()
        if method == "predict_proba":
            assert isinstance(lazy, dd.DataFrame) and isinstance(got, pd.DataFrame)
            assert list(got.columns) == list(model.classes_)
            assert (got.dtypes == np.float64).all()
            assert same_bits(got.to_numpy(), local)
        else:
            assert isinstance(lazy, dd.Series) and isinstance(got, pd.Series)
            # A Series holds what an ndarray of this dtype holds (texts as objects).
            assert got.dtype == pd.Series(local).dtype == lazy.dtype
            assert same_bits(got.to_numpy(dtype=local.dtype), local)
            assert [type(v) for v in got] == [type(v) for v in local.tolist()]
        # The rows keep their index, in order.
        assert got.index.equals(X.index)
        assert lazy.npartitions == ddf.npartitions
        # Each partition's piece is its own rows' result.
        for i, rows in enumerate(PARTITIONINGS[partitioning]):
            assert len(lazy.get_partition(i).compute()) == rows


def test_known_divisions_are_kept(client, fitted):
    X, models = fitted
    ddf = dd.from_pandas(X, npartitions=4)
    assert ddf.known_divisions
    for method in ("predict", "predict_proba", "apply"):
        lazy = getattr(dpredict, method)(models["classifier_frame"], ddf)
        assert lazy.divisions == ddf.divisions
        assert lazy.compute().index.equals(X.index)


@pytest.mark.parametrize("partitioning", PARTITIONINGS)
@pytest.mark.parametrize("name", ["classifier_array", "regressor_array"])
def test_a_dask_array_scores_as_the_local_estimator(client, fitted, name, partitioning):
    X, models = fitted
    model = models[name]
    A = numbers_of(X)
    sizes = PARTITIONINGS[partitioning]
    for column_chunks in (None, (1, 2, 1)):  # a row's columns in one block or in three
        lazy_X = dask_array(A, sizes, column_chunks)
        for method in methods_of(model):
            lazy = getattr(dpredict, method)(model, lazy_X)
            local = local_result(model, method, lazy_X.compute())
            assert isinstance(lazy, da.Array)
            assert lazy.dtype == local.dtype
            assert lazy.shape == local.shape
            assert lazy.chunks[0] == tuple(sizes)
            if method == "predict_proba":
                assert lazy.chunks[1] == (len(model.classes_),)
            got = lazy.compute()
            assert same_bits(got, local)


def test_an_array_of_unknown_row_chunks_from_a_dataframe(client, fitted, scratch_dir):
    X, _ = fitted
    numeric = X[["a"]].assign(b=X["b"].astype(float), c=X["c"].cat.codes.astype(float))
    model = CARTRegressor(temp_dir=scratch_dir, **GROW)
    model.fit(numeric.to_numpy(), regression_target(X))
    lazy_X = dask_frame(numeric, PARTITIONINGS["7"]).to_dask_array()
    assert np.isnan(lazy_X.shape[0])
    for method in ("predict", "apply"):
        lazy = getattr(dpredict, method)(model, lazy_X)
        assert same_bits(lazy.compute(), getattr(model, method)(numeric.to_numpy()))


@pytest.mark.parametrize(
    "name",
    ["classifier_frame", "classifier_int32", "regressor_frame", "classifier_array",
     "regressor_array"],
)
def test_numpy_and_pandas_get_exactly_what_the_local_estimator_returns(fitted, name):
    X, models = fitted
    model = models[name]
    if name.endswith("array"):
        tables = (numbers_of(X), numbers_of(X)[:7])
    else:
        tables = (X, X.iloc[:7])
    for data in tables:
        for method in methods_of(model):
            got = getattr(dpredict, method)(model, data)
            local = local_result(model, method, data)
            assert type(got) is type(local) is np.ndarray
            assert same_bits(got, local)


def _unseen(X, seed):
    """X with a category the tree never saw in the categorical column and a
    label it never saw in the text column, on some rows."""
    rng = np.random.default_rng(seed)
    out = X.copy()
    colours = out["c"].astype(object)
    colours[rng.random(len(X)) < 0.15] = "purple"
    out["c"] = pd.Categorical(colours)
    texts = out["d"].copy()
    texts[rng.random(len(X)) < 0.1] = "w"
    out["d"] = texts
    return out


def test_unseen_labels_are_missing_and_the_client_is_warned(client, fitted):
    X, models = fitted
    model = models["classifier_frame"]
    sizes = PARTITIONINGS["7"]
    unseen = _unseen(X, seed=9)
    assert "purple" not in model._encoding.categories[2]
    ddf = dask_frame(unseen, sizes)
    # What the local estimator says, partition by partition.
    expected = []
    bounds = np.cumsum([0] + sizes)
    for lo, hi in zip(bounds[:-1], bounds[1:]):
        if hi > lo:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                model.predict(unseen.iloc[lo:hi])
            expected += [str(w.message) for w in caught]
    assert any("'c'" in m for m in expected) and any("'d'" in m for m in expected)
    with pytest.warns(UserWarning, match="labels the fitted tree lacks"):
        local = model.predict_proba(unseen)
    # The rows are routed as missing, as locally: not as any known category.
    assert not same_bits(local, model.predict_proba(X))

    before = len(client.get_events("warn"))
    got = dpredict.predict_proba(model, ddf).compute()
    assert same_bits(got.to_numpy(), local)
    # The workers' warnings reach the client in the local estimator's words,
    # one per partition and column (they come back in any order).
    events = client.get_events("warn")[before:]
    forwarded = [pickle.loads(msg["message"]) for _, msg in events]
    assert sorted(forwarded) == sorted(expected)
    assert all(pickle.loads(msg["category"]) is UserWarning for _, msg in events)


def test_unseen_labels_warn_in_the_callers_process_without_a_cluster(fitted):
    X, models = fitted
    model = models["classifier_frame"]
    unseen = _unseen(X, seed=10)
    with pytest.warns(UserWarning, match="of the column 'c' with labels the fitted tree lacks"):
        got = dpredict.predict(model, dask_frame(unseen, [100, 140])).compute(scheduler="sync")
    assert list(got) == list(local_result(model, "predict", unseen))


def test_nothing_is_scored_before_compute_and_each_partition_once(fitted, monkeypatch):
    X, models = fitted
    model = models["classifier_frame"]
    calls = []
    for method in ("predict", "predict_proba", "apply"):
        original = getattr(CARTClassifier, method)

        def counted(self, data, original=original, method=method):
            calls.append((method, len(data)))
            return original(self, data)

        monkeypatch.setattr(CARTClassifier, method, counted)
    sizes = [40, 0, 200]
    lazy = [
        getattr(dpredict, m)(model, dask_frame(X, sizes))
        for m in ("predict", "predict_proba", "apply")
    ]
    lazy += [dpredict.predict(models["classifier_frame"], dask_frame(X, sizes).to_dask_array())]
    assert all(dask.is_dask_collection(r) for r in lazy)
    assert calls == []
    dask.compute(*lazy, scheduler="sync")
    # One call per partition; the empty one checks its columns on one probe row.
    per_collection = sorted([40, 1, 200])
    for method in ("predict", "predict_proba", "apply"):
        rows = sorted(n for m, n in calls if m == method)
        assert rows == sorted(per_collection * (2 if method == "predict" else 1))


def _count_model(obj, model):
    """How often the model object itself stands in a task graph's values."""
    if obj is model:
        return 1
    if isinstance(obj, (tuple, list)):
        return sum(_count_model(v, model) for v in obj)
    if isinstance(obj, dict):
        return sum(_count_model(v, model) for v in obj.values())
    if isinstance(obj, SubgraphCallable):
        return _count_model(obj.dsk, model)
    return 0


@pytest.mark.parametrize("kind", ["frame", "array"])
def test_the_model_is_in_the_graph_once_for_every_partition(fitted, kind):
    X, models = fitted
    model = models["classifier_" + kind]
    if kind == "frame":
        data = dask_frame(X, PARTITIONINGS["7"])
    else:
        data = dask_array(numbers_of(X), PARTITIONINGS["7"])
    results = [getattr(dpredict, m)(model, data) for m in ("predict", "predict_proba", "apply")]
    # The graph as compute would send it, optimised: three collections of
    # seven partitions each, one copy of the model.
    graph = dict(dask.base.collections_to_dsk(results, optimize_graph=True))
    assert _count_model(graph, model) == 1
    (key,) = [k for k in graph if isinstance(k, str) and k.startswith("cartree-model-")]
    assert graph[key] is model
    # The key follows the model: called again, the same key; another tree, another.
    assert key in dpredict.apply(model, data).__dask_graph__()
    other = type(model)(**{**model.get_params(), "max_depth": 2})
    rows = X if kind == "frame" else numbers_of(X)
    other.fit(rows, model.predict(rows))
    assert key not in dpredict.predict(other, data).__dask_graph__()


@pytest.mark.parametrize("kind", ["frame", "array"])
def test_wrong_columns_raise_the_local_error_at_compute(client, fitted, kind):
    X, models = fitted
    model = models["classifier_" + kind]
    narrow = X[["a", "b", "c"]]
    if kind == "frame":
        data = dask_frame(narrow, PARTITIONINGS["3"])
        with pytest.raises(ValueError) as local:
            model.predict(narrow)
        assert "feature names should match" in str(local.value)
    else:
        data = dask_array(numbers_of(narrow), PARTITIONINGS["3"])
        with pytest.raises(ValueError) as local:
            model.predict(numbers_of(narrow))
        assert "X has 3 features, but CARTClassifier is expecting 4" in str(local.value)
    for method in ("predict", "predict_proba", "apply"):
        lazy = getattr(dpredict, method)(model, data)  # builds without complaint
        with pytest.raises(ValueError, match=re.escape(str(local.value))):
            lazy.compute()


def test_an_empty_partition_alone_still_checks_its_columns(fitted):
    X, models = fitted
    model = models["classifier_array"]
    empty_wide = da.from_array(np.empty((0, 5)), chunks=((0,), (5,)))
    with pytest.raises(ValueError, match="X has 5 features, but CARTClassifier is expecting 4"):
        dpredict.predict(model, empty_wide).compute(scheduler="sync")
    empty = da.from_array(np.empty((0, 4)), chunks=((0,), (4,)))
    got = dpredict.predict_proba(model, empty).compute(scheduler="sync")
    assert got.shape == (0, 3) and got.dtype == np.float64
    got = dpredict.predict(model, empty).compute(scheduler="sync")
    assert got.shape == (0,) and got.dtype == model.classes_.dtype
    frame_model = models["classifier_frame"]
    renamed = dask_frame(X.iloc[:0].rename(columns={"d": "e"}), [0])
    with pytest.raises(ValueError, match="feature names should match"):
        dpredict.apply(frame_model, renamed).compute(scheduler="sync")


def test_what_cannot_be_scored(fitted):
    X, models = fitted
    data = dask_frame(X, [240])
    with pytest.raises(AttributeError, match="predict_proba"):
        dpredict.predict_proba(models["regressor_frame"], data)
    with pytest.raises(NotFittedError):
        dpredict.predict(CARTClassifier(), data)
    with pytest.raises(TypeError, match="fitted cartree.CARTClassifier"):
        dpredict.apply(object(), data)
    # A one-dimensional array has no rows to score: the local estimator's error.
    with pytest.raises(ValueError, match="Expected 2D array, got 1D array"):
        dpredict.predict(models["regressor_array"], da.zeros(5, chunks=2))
