"""The tree grown on a Dask cluster against the local estimator on the same
rows concatenated in partition order: the model file text and `tree_` node
by node, over partitionings that break a naive spread (one-row partitions,
each worker one class, each worker one value range, a category on one worker
only, a duplicated column, a worker without rows); predictions on the Dask
collection; what is refused; a worker killed mid-fit. The one-rank growth
itself is checked against the local growth in process, without Dask."""

import dataclasses
import functools
import json
import os
import signal
import sys
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
pytest.importorskip("distributed")
import dask.dataframe as dd  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import cartree  # noqa: E402
import cartree.dask as cdask  # noqa: E402
from cartree import _cartree, _cartree_dist  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from test_dask_bridge import FakeComm, FakeGroup  # noqa: E402

# A bound on any one fit here, so that a hang fails the test instead of
# stopping the run.
HANG = 240

PARAMS = dict(min_parent=20, min_child=10, max_depth=5)

# Every value is compared with ==: the sums of a node do not depend on the
# order of its records, so the ranks' sums are one machine's to the bit.


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(
        n_workers=4, processes=True, host="127.0.0.1", dashboard_address=None, threads_per_worker=1
    )
    c = Client(cluster)
    yield c
    c.close()
    cluster.close()


def assert_same(a, b, path=""):
    if dataclasses.is_dataclass(a) and not isinstance(a, type):
        assert type(a) is type(b), path
        a, b = dataclasses.asdict(a), dataclasses.asdict(b)
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), f"{path}: keys {list(a)} vs {list(b)}"
        for k in a:
            assert_same(a[k], b[k], f"{path}.{k}")
    elif isinstance(a, (list, tuple, np.ndarray)):
        assert len(a) == len(b), f"{path}: {len(a)} items vs {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{path}[{i}]")
    else:
        assert type(a) is type(b) and (a == b or (a != a and b != b)), f"{path}: {a!r} vs {b!r}"


def assert_same_fit(cluster_est, local_est):
    got = cluster_est.to_local()
    assert type(got) is cartree.CARTClassifier
    assert_same(json.loads(got.to_json()), json.loads(local_est.to_json()), "model")
    assert len(got.tree_) == len(local_est.tree_)
    for mine, theirs in zip(got.tree_, local_est.tree_):
        assert_same(mine, theirs, f"node {theirs.number}")
    assert_same(list(cluster_est.tree_), list(got.tree_))  # the estimator's own attributes too
    np.testing.assert_array_equal(got.classes_, local_est.classes_)
    assert got.n_features_in_ == local_est.n_features_in_
    assert hasattr(got, "feature_names_in_") == hasattr(local_est, "feature_names_in_")
    if hasattr(local_est, "feature_names_in_"):
        np.testing.assert_array_equal(got.feature_names_in_, local_est.feature_names_in_)
    np.testing.assert_array_equal(got.feature_importances_, local_est.feature_importances_)
    assert got.risk_ == local_est.risk_ and got.risk_se_ == local_est.risk_se_
    np.testing.assert_array_equal(got.misclassification_, local_est.misclassification_)
    for name in ("complexity", "leaves", "risk", "risk_se", "chosen", "chosen_by"):
        np.testing.assert_array_equal(getattr(got.subtrees_, name), getattr(local_est.subtrees_, name))
    assert got.get_params() == local_est.get_params()


def data(n=1200, seed=0):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame(
        {
            "a": rng.normal(size=n).round(2),
            "b": rng.integers(0, 6, n).astype(float),
            "c": rng.choice(["p", "q", "r", "s"], n),
            "d": rng.uniform(0, 10, n),
        }
    )
    df.loc[rng.random(n) < 0.05, "d"] = np.nan
    score = df.a + 0.4 * df.b - (df.c == "q") * 1.5 + 0.1 * df.d.fillna(5)
    df["y"] = np.select([score < 0.5, score < 2.0], ["lo", "mid"], "hi")
    return df


def cut(df, bounds):
    """A Dask DataFrame of df's rows cut at the given row numbers."""
    pieces = [df.iloc[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    return dd.from_delayed([dask.delayed(p) for p in pieces], meta=df.iloc[:0], verify_meta=False)


def bounds_with_a_single_row(n, parts, seed=0):
    if parts == 1:
        return [0, n]
    rng = np.random.default_rng(seed)
    inner = sorted(rng.choice(np.arange(2, n - 1), parts - 2, replace=False).tolist())
    return [0, 1] + inner + [n]  # partition 0 holds one row


def fit_both(client, df, ddf, features, **params):
    params = {**PARAMS, "categorical": ["c"] if "c" in features else None, **params}
    mine = cdask.CARTClassifier(client=client, **params)
    finished = {}

    def go():
        try:
            finished["est"] = mine.fit(ddf[features], ddf["y"])
        except BaseException as e:  # noqa: BLE001 - shown below
            finished["error"] = e

    worker = threading.Thread(target=go, daemon=True)
    worker.start()
    worker.join(HANG)
    assert not worker.is_alive(), "the fit on the cluster hangs"
    if "error" in finished:
        raise finished["error"]
    local = cartree.CARTClassifier(**{"surrogates": 0, **params}).fit(df[features], df["y"])
    return mine, local


def leftovers(client):
    def look(dask_worker):
        return [name for name in os.listdir(dask_worker.local_directory) if name.startswith("cartree-")]

    return {w: found for w, found in client.run(look).items() if found}


FEATURES = ["a", "b", "c", "d"]


@pytest.mark.parametrize("parts", [1, 4, 7, 31])
def test_the_tree_of_any_partitioning_is_the_local_tree_of_the_rows_in_order(client, parts):
    df = data()
    ddf = cut(df, bounds_with_a_single_row(len(df), parts, seed=parts))
    mine, local = fit_both(client, df, ddf, FEATURES)
    assert local.tree_.node_count > 7  # a tree worth comparing
    assert_same_fit(mine, local)
    assert len(mine._ranks) == 1 if parts == 1 else len(mine._ranks) >= 2
    assert leftovers(client) == {}


@pytest.mark.parametrize(
    "order",
    [
        pytest.param(lambda df: df.sort_values("y", kind="stable"), id="by target"),
        pytest.param(lambda df: df.sort_values("a", kind="stable"), id="by predictor"),
    ],
)
def test_rows_sorted_so_that_each_worker_sees_one_class_or_one_value_range(client, order):
    df = order(data(seed=1)).reset_index(drop=True)
    ddf = cut(df, [0, 300, 600, 900, len(df)])
    mine, local = fit_both(client, df, ddf, FEATURES)
    assert_same_fit(mine, local)


def test_a_category_on_one_worker_only_and_a_duplicated_column(client):
    df = data(seed=2)
    df.loc[:99, "c"] = "only-here"
    df.loc[:99, "y"] = "hi"
    df["a2"] = df["a"]
    ddf = cut(df, [0, 100, 500, 800, len(df)])
    mine, local = fit_both(client, df, ddf, ["a", "a2", "b", "c", "d"])
    assert "only-here" in mine.to_local()._encoding.categories[3].tolist()
    assert_same_fit(mine, local)


def test_a_predictor_missing_on_every_row_of_one_worker(client):
    df = data(seed=15)
    df.loc[:399, "a"] = np.nan  # all of partition 0
    df.loc[1000:, "c"] = None  # all of partition 2
    ddf = cut(df, [0, 400, 1000, len(df)])
    mine, local = fit_both(client, df, ddf, FEATURES)
    assert local.tree_.root.split is not None
    assert_same_fit(mine, local)


def test_partitions_on_three_of_four_workers(client):
    df = data(seed=3)
    workers = sorted(client.scheduler_info()["workers"])[:3]
    pieces = [df.iloc[a:b] for a, b in [(0, 400), (400, 401), (401, 900), (900, len(df))]]
    futures = [client.scatter(p, workers=[workers[k % 3]], hash=False) for k, p in enumerate(pieces)]
    ddf = dd.from_delayed(futures, meta=df.iloc[:0], verify_meta=False)
    mine, local = fit_both(client, df, ddf, FEATURES)
    assert len(mine._ranks) == 3 and set(mine._ranks) <= set(workers)
    assert_same_fit(mine, local)


def test_weights_that_leave_rows_out_and_numpy_rows_scattered(client):
    df = data(seed=4)
    rng = np.random.default_rng(4)
    freq = rng.integers(0, 4, len(df)).astype(float)
    case = rng.integers(0, 3, len(df)).astype(float)
    X = df[["a", "b", "d"]].to_numpy()
    y = df["y"].to_numpy()
    mine = cdask.CARTClassifier(client=client, **PARAMS).fit(X, y, sample_weight=case, freq_weight=freq)
    local = cartree.CARTClassifier(surrogates=0, **PARAMS).fit(X, y, sample_weight=case, freq_weight=freq)
    assert_same_fit(mine, local)
    # As Dask Arrays of uneven row chunks, the weights chunked like X.
    import dask.array as da

    chunks = ((1, 399, 500, len(df) - 900),)
    mine = cdask.CARTClassifier(client=client, **PARAMS).fit(
        da.from_array(X, chunks=(chunks[0], 3)), da.from_array(y.astype(object), chunks=chunks),
        sample_weight=da.from_array(case, chunks=chunks), freq_weight=da.from_array(freq, chunks=chunks))
    assert_same_fit(mine, local)
    # The same weights as columns of a Dask frame, rows of zero weight in every partition.
    case[700:701] = 0  # a partition whose one row counts for nothing
    df["w"], df["f"] = case, freq
    ddf = cut(df, [0, 250, 700, 701, len(df)])
    mine = cdask.CARTClassifier(client=client, categorical=["c"], **PARAMS)
    mine.fit(ddf[FEATURES], ddf["y"], sample_weight=ddf["w"], freq_weight=ddf["f"])
    local = cartree.CARTClassifier(surrogates=0, categorical=["c"], **PARAMS)
    local.fit(df[FEATURES], df["y"], sample_weight=case, freq_weight=freq)
    assert_same_fit(mine, local)


def test_data_priors_costs_twoing_and_pruning(client):
    df = data(seed=5)
    ddf = cut(df, [0, 200, 650, len(df)])
    costs = [[0, 1, 2], [1, 0, 1], [3, 1, 0]]
    for params in (dict(priors="data", costs=costs, prune=True), dict(impurity="twoing", prune=True, se_multiplier=0)):
        mine, local = fit_both(client, df, ddf, FEATURES, **params)
        assert_same_fit(mine, local)


def test_surrogates_where_no_row_misses_a_predictor(client):
    df = data(seed=13)
    df["a2"] = df["a"] + 0.01 * df["b"]  # a close surrogate of a
    features = ["a", "a2", "b", "c"]
    ddf = cut(df, [0, 1, 500, 900, len(df)])
    mine, local = fit_both(client, df, ddf, features, surrogates=5)
    assert any(node.surrogates for node in local.tree_)
    assert_same_fit(mine, local)


def test_surrogates_with_rows_that_miss_a_predictor_are_refused(client):
    df = data(seed=14)  # "d" misses values
    ddf = cut(df, [0, 600, len(df)])
    est = cdask.CARTClassifier(client=client, surrogates=3, categorical=["c"], **PARAMS)
    with pytest.raises(ValueError, match="surrogates=3 with rows that miss a predictor is not yet on a cluster"):
        est.fit(ddf[FEATURES], ddf["y"])
    # ... not so where the rows that miss it count for nothing.
    weights = np.where(df["d"].isna(), 0.0, 1.0)
    df["w"] = weights
    ddf = cut(df, [0, 600, len(df)])
    est.fit(ddf[FEATURES], ddf["y"], sample_weight=ddf["w"])
    local = cartree.CARTClassifier(surrogates=3, categorical=["c"], **PARAMS)
    local.fit(df[FEATURES], df["y"], sample_weight=weights)
    assert_same_fit(est, local)


def test_an_empty_partition(client):
    df = data(seed=9)
    ddf = cut(df, [0, 400, 400, 900, len(df)])
    mine, local = fit_both(client, df, ddf, FEATURES)
    assert_same_fit(mine, local)


def test_the_warnings_of_the_growth_are_the_local_ones(client):
    df = data(seed=9)
    ddf = cut(df, [0, 400, 900, len(df)])
    with warnings.catch_warnings(record=True) as mine_warned:
        warnings.simplefilter("always")
        mine = cdask.CARTClassifier(client=client, categorical=["c"], max_categories=3, **PARAMS)
        mine.fit(ddf[FEATURES], ddf["y"])
    with warnings.catch_warnings(record=True) as local_warned:
        warnings.simplefilter("always")
        local = cartree.CARTClassifier(surrogates=0, categorical=["c"], max_categories=3, **PARAMS)
        local.fit(df[FEATURES], df["y"])
    assert_same_fit(mine, local)
    expected = [str(w.message) for w in local_warned if "cartree:" in str(w.message)]
    assert expected  # the local fit warns
    assert [str(w.message) for w in mine_warned if "cartree:" in str(w.message)] == expected


def test_the_files_of_a_fit_go_under_temp_dir_and_are_gone_after_it(client, tmp_path):
    df = data(seed=12)
    ddf = cut(df, [0, 600, len(df)])
    mine, local = fit_both(client, df, ddf, FEATURES, temp_dir=str(tmp_path))
    assert_same_fit(mine, local)
    assert list(tmp_path.iterdir()) == []
    # While it grows, each rank's files are in a directory of the fit's own there.
    mine._comm_hook = functools.partial(_in_fit_directory, str(tmp_path))
    mine.fit(ddf[FEATURES], ddf["y"])
    assert_same_fit(mine, local)
    assert list(tmp_path.iterdir()) == []


def _in_fit_directory(directory, comm):
    """On a worker, before the growth: the comm, once the fit's directory is
    found under `directory` (else the fit fails)."""
    found = [name for name in os.listdir(directory) if name.startswith(f"cartree-{comm.fit}-")]
    if len(found) < 1:
        raise AssertionError(f"no directory of the fit in {directory}: {os.listdir(directory)}")
    return comm


def test_two_fits_at_once_on_one_client_are_both_right(client):
    frames = [data(seed=10), data(seed=11).sort_values("d", kind="stable").reset_index(drop=True)]
    results = [None, None]

    def go(k):
        df = frames[k]
        try:
            results[k] = fit_both(client, df, cut(df, [0, 500, 501, 1000, len(df)]), FEATURES)
        except BaseException as e:  # noqa: BLE001 - shown below
            results[k] = e

    threads = [threading.Thread(target=go, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(2 * HANG)
    for result in results:
        assert not isinstance(result, BaseException), result
        assert_same_fit(*result)


def regression_data(n=1000, seed=0):
    df = data(n, seed)
    rng = np.random.default_rng(seed)
    df["t"] = (2 * df.a + (df.c == "r") * 3 + rng.normal(size=n) * 0.3).round(3)
    return df


@pytest.mark.parametrize("bounds", [[0, 1000], [0, 1, 400, 700, 1000], [0, 100, 101, 350, 600, 601, 900, 1000]])
def test_a_regression_tree_is_the_local_one(client, bounds):
    df = regression_data()
    df = df.sort_values("t", kind="stable").reset_index(drop=True) if len(bounds) == 5 else df
    rng = np.random.default_rng(1)
    freq = rng.integers(0, 3, len(df)).astype(float)
    df["f"] = freq
    ddf = cut(df, bounds)
    params = dict(PARAMS, categorical=["c"], prune=True)
    mine = cdask.CARTRegressor(client=client, **params)
    mine.fit(ddf[FEATURES], ddf["t"], freq_weight=ddf["f"])
    local = cartree.CARTRegressor(surrogates=0, **params).fit(df[FEATURES], df["t"], freq_weight=freq)
    assert local.tree_.node_count > 7
    got = mine.to_local()
    assert type(got) is cartree.CARTRegressor
    assert got.to_json() == local.to_json()
    assert_same(list(got.tree_), list(local.tree_))
    np.testing.assert_array_equal(got.feature_importances_, local.feature_importances_)
    np.testing.assert_array_equal(mine.predict(ddf[FEATURES]).compute().to_numpy(), local.predict(df[FEATURES]))
    assert mine.get_params()["surrogates"] == 0 and set(mine.get_params()) == set(local.get_params()) | {"client"}


def test_what_a_regression_tree_cannot_do_on_a_cluster_yet_is_refused(client):
    df = regression_data(seed=2)
    ddf = cut(df, [0, 500, len(df)])
    with pytest.raises(ValueError, match="surrogates=2 .*not yet on a cluster"):
        cdask.CARTRegressor(client=client, surrogates=2).fit(ddf[FEATURES], ddf["t"])
    df["t"] = 4.0
    ddf = cut(df, [0, 500, len(df)])
    with pytest.raises(ValueError, match="a target of a single value is not yet on a cluster"):
        cdask.CARTRegressor(client=client, categorical=["c"]).fit(ddf[FEATURES], ddf["t"])
    df["t"] = 1e60
    ddf = cut(df, [0, 500, len(df)])
    with pytest.raises(ValueError, match="y is too large in magnitude"):
        cdask.CARTRegressor(client=client, categorical=["c"]).fit(ddf[FEATURES], ddf["t"])


def test_predictions_on_the_dask_collection_are_the_local_ones(client):
    df = data(seed=6)
    ddf = cut(df, [0, 300, 301, 800, len(df)])
    mine, local = fit_both(client, df, ddf, FEATURES)
    X = ddf[FEATURES]
    np.testing.assert_array_equal(mine.predict(X).compute().to_numpy(), local.predict(df[FEATURES]))
    np.testing.assert_array_equal(mine.predict_proba(X).compute().to_numpy(), local.predict_proba(df[FEATURES]))
    np.testing.assert_array_equal(mine.apply(X).compute().to_numpy(), local.apply(df[FEATURES]))
    np.testing.assert_array_equal(mine.predict(df[FEATURES]), local.predict(df[FEATURES]))


@pytest.mark.parametrize(
    "params, named",
    [
        (dict(cv_folds=10), "cv_folds=10"),
        (dict(progress=print), "progress"),
    ],
)
def test_what_the_cluster_cannot_do_yet_is_refused_before_anything_runs(params, named):
    est = cdask.CARTClassifier(client=object(), **params)  # no cluster is asked
    with pytest.raises(ValueError, match="not yet on a cluster") as e:
        est.fit(np.zeros((4, 1)), [0, 1, 0, 1])
    assert named in str(e.value)


def test_the_parameters_are_the_local_ones_plus_client_and_surrogates_default_to_0():
    local = cartree.CARTClassifier().get_params()
    mine = cdask.CARTClassifier().get_params()
    assert set(mine) == set(local) | {"client"}
    assert mine.pop("surrogates") == 0 and local.pop("surrogates") == 5
    mine.pop("client")
    assert mine == local
    with pytest.raises(cartree.NotFittedError):
        cdask.CARTClassifier().to_local()


# --- one rank's growth in process ---------------------------------------------


RULE_FIELDS = ("variable", "nominal", "missing_code", "cuts", "cut_children", "right_child", "category_child",
               "missing_child", "improvement", "association", "proven_best")


def keyed(state):
    """A model state with each rule's fields named, as Model.state writes them."""
    head, nodes = state[:5], state[5]
    return {"head": list(head),
            "nodes": [list(n[:3]) + [[dict(zip(RULE_FIELDS, rule)) for rule in n[3]]] + list(n[4:]) for n in nodes]}


def test_the_rank_growth_of_split_rows_gives_each_rank_the_local_growth():
    rng = np.random.default_rng(7)
    n = 700
    X = rng.normal(size=(n, 3)).round(1)
    y = (X[:, 0] + 0.5 * X[:, 1] > 0).astype(float) + (X[:, 2] > 1)
    freq = rng.integers(0, 3, n).astype(float)
    freq[0] = 0  # rank 0's one row counts for nothing: a rank without records
    spec = dict(classification=True, target_level=0, class_count=3, levels=[2, 2, 2], category_counts=[0, 0, 0],
                impurity=0, priors_type=0, max_depth=4, min_parent=20, min_child=10, surrogates=0, threads=1)
    cols = [np.ascontiguousarray(X[:, j]) for j in range(3)]
    local = _cartree.grow(spec, cols, y, freq, None, None)
    cuts = [0, 1, 300, n]
    kept = [int((freq[a:b] >= 0.5).sum()) for a, b in zip(cuts[:-1], cuts[1:])]
    group = FakeGroup(3)
    out = [None] * 3

    def go(r):
        a, b = cuts[r], cuts[r + 1]
        runs = [(0, sum(kept[:r]))] if kept[r] else []
        try:
            out[r] = _cartree_dist.grow_rank(_cartree_dist.CommCollective(FakeComm(group, r)), spec,
                                             [c[a:b].copy() for c in cols], y[a:b].copy(), freq[a:b].copy(),
                                             None, runs, sum(kept))
        except BaseException as e:  # noqa: BLE001
            out[r] = e

    threads = [threading.Thread(target=go, args=(r,)) for r in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG)
    group.close()
    expected = dict(local, model=local["model"].state())
    for r in range(3):
        assert not isinstance(out[r], BaseException), out[r]
        assert_same(out[r]["nodes"], expected["nodes"])
        assert_same(keyed(out[r]["model"]), keyed(expected["model"]))
        assert_same(out[r], dict(expected, model=out[r]["model"]))
        assert cdask._estimators.digest(out[r]) == cdask._estimators.digest(out[0])


def test_a_rank_whose_comm_fails_raises_its_error_and_the_others_stop():
    spec = dict(classification=True, target_level=0, class_count=2, levels=[2], category_counts=[0],
                impurity=0, priors_type=0, max_depth=3, min_parent=4, min_child=2, surrogates=0, threads=1)
    x = np.arange(40, dtype=float)
    y = (x > 17).astype(float)
    group = FakeGroup(2)
    out = [None] * 2

    def go(r):
        fail = ("all_gather", 2, OSError("the wire broke")) if r == 1 else None
        a, b = (0, 20) if r == 0 else (20, 40)
        try:
            out[r] = _cartree_dist.grow_rank(_cartree_dist.CommCollective(FakeComm(group, r, fail=fail)), spec,
                                             [x[a:b].copy()], y[a:b].copy(), None, None, [(0, a)], 40)
        except BaseException as e:  # noqa: BLE001
            out[r] = e

    threads = [threading.Thread(target=go, args=(r,)) for r in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG)
    group.close()
    assert isinstance(out[1], OSError) and "the wire broke" in str(out[1])
    assert isinstance(out[0], BaseException)


# --- a worker killed mid-fit (last: the cluster loses a worker) ---------------


class _KillOnRankOne:
    """A comm that ends its worker's process at the third exchange of rank 1
    (inside the shuffle or the growth), as a machine that dies."""

    def __init__(self, comm):
        self._comm = comm
        self._calls = 0

    def __getattr__(self, name):
        value = getattr(self._comm, name)
        if name in ("all_gather", "all_to_all", "send", "receive") and self._comm.rank == 1:
            def counted(*args):
                self._calls += 1
                if self._calls == 3:
                    os.kill(os.getpid(), signal.SIGKILL)
                return value(*args)

            return counted
        return value


def test_a_worker_killed_mid_fit_gives_fit_error_and_leaves_no_file_on_the_others(client):
    df = data(seed=8)
    ddf = cut(df, [0, 300, 600, 900, len(df)])
    est = cdask.CARTClassifier(client=client, categorical=["c"], **PARAMS)
    est._comm_hook = _KillOnRankOne
    finished = {}

    def go():
        try:
            est.fit(ddf[FEATURES], ddf["y"])
            finished["fitted"] = True
        except BaseException as e:  # noqa: BLE001 - looked at below
            finished["error"] = e

    worker = threading.Thread(target=go, daemon=True)
    worker.start()
    worker.join(HANG)
    assert not worker.is_alive(), "the fit hangs after a worker died"
    assert isinstance(finished.get("error"), cdask.FitError), finished
    # The worker named is the one that died (the scheduler may hear of it
    # after a peer found it gone).
    killed = finished["error"].worker
    assert killed is not None
    for _ in range(300):
        if killed not in client.scheduler_info()["workers"]:
            break
        time.sleep(0.1)
    assert killed not in client.scheduler_info()["workers"]
    assert {w: f for w, f in leftovers(client).items() if w != killed} == {}
