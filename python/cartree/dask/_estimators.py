"""The cluster's CARTClassifier: the local estimator's fit, with the growth
spread over the Dask workers that hold the rows.

The client places the partitions (`_placement.place`), codes the classes and
categories of the whole data (`_coding.gather_coding`) and counts each
partition's kept rows (those the growth reads: every weight above 0), which
number the rows globally in partition order as `X.compute()` has them. Then
one task per worker holding rows (`_placement.run_fit`) codes its partitions,
grows its share of the tree through the workers' exchanges
(`cartree._cartree_dist.grow_rank`) in a directory of its own, removed
afterwards whatever happened, and hands back what the local growth hands
back: rank 0 the whole of it, the others its digest, which the client
compares. The fitted attributes are then made by the local estimator's own
code from rank 0's result, so they are the local estimator's.
"""

import hashlib
import pickle
import shutil
import tempfile

import numpy as np

from .. import _cartree, _data
from .. import _estimators as _local
from .._compat import BaseEstimator, NotFittedError
from . import _predict
from ._coding import apply_coding, gather_coding
from ._comm import FitError
from ._placement import place, run_fit

_CLUSTER_PARAMETERS = """\
client : distributed.Client, default=None
    The client of the cluster that grows the tree; None for the current
    one (`distributed.get_client()`).
"""

# What fit says of what the growth on a cluster cannot do yet.
_NOT_YET = "not yet on a cluster"


def _kept_rows(part, coding):
    """On a worker: how many rows of one partition the growth reads (every
    weight above 0, as the local growth passes the others over), with the
    local checks of the weights; whether one of them misses a predictor; and
    for regression the target's sums (`_data.target_sums`) and range over
    them (None without such rows)."""
    n = len(part)
    case = _data.weights(part.sample_weight, n, "sample_weight", whole=False)
    freq = _data.weights(part.freq_weight, n, "freq_weight", whole=True)
    use = np.ones(n, dtype=bool)
    if freq is not None:
        use &= freq >= 0.5
    if case is not None:
        use &= case > 0
    columns, _ = apply_coding(part, coding)
    missing = any(bool(np.isnan(np.asarray(c, dtype=np.float64)[use]).any()) for c in columns)
    target = None
    if coding.classes is None and use.any():
        y = _regression_target(part)
        sums = _data.target_sums(y, freq, case)
        target = (sums, float(y[use].min()), float(y[use].max()))
    return int(use.sum()), missing, target


def _regression_checks(scans):
    """The local estimator's check of a regression target's range, from
    every partition's sums; a target of one value is refused."""
    found = [target for _, _, target in scans if target is not None]
    if not found:
        return
    sums = [t[0] for t in found if t[0] is not None]
    if sums:
        _data.check_target_sums(
            max(s[0] for s in sums), float(sum(s[1] for s in sums)), float(sum(s[2] for s in sums))
        )
    if min(t[1] for t in found) == max(t[2] for t in found):
        raise ValueError(f"a target of a single value is {_NOT_YET}")


def _regression_target(part):
    return _data.regression_target(_data.target_1d(part.y, len(part)))


def _id_runs(placement, kept):
    """For each rank, the (first row among the rank's kept rows, global id)
    of each of its partitions that has kept rows."""
    kept = np.asarray(kept, dtype=np.int64)
    first = np.concatenate([[0], np.cumsum(kept)[:-1]])
    runs = []
    for parts in placement.rank_parts:
        at, mine = 0, []
        for k in parts:
            if kept[k] > 0:
                mine.append((int(at), int(first[k])))
                at += int(kept[k])
        runs.append(mine)
    return runs, int(kept.sum())


def digest(grown):
    """A digest of what a growth handed back, the same bits on every rank
    that grew the same tree."""
    return hashlib.sha256(pickle.dumps(grown, protocol=4)).hexdigest()


def _concat(pieces):
    return np.ascontiguousarray(np.concatenate(pieces)) if pieces else np.empty(0)


def _grow_on_rank(rank, spec, coding, runs, total, temp_dir, hook, *parts):
    """The task of one rank: its partitions coded, its share of the tree
    grown in a directory of its own (under temp_dir, else the worker's local
    directory), removed afterwards. Rank 0 returns (grown, digest), the
    others (None, digest)."""
    from distributed import get_worker

    from .. import _cartree_dist

    worker = get_worker()
    base = temp_dir if temp_dir is not None else worker.local_directory
    directory = tempfile.mkdtemp(prefix=f"cartree-{rank.fit}-", dir=base)
    try:
        coded = [apply_coding(part, coding) for part in parts]
        p = len(coding.encoding.levels)
        columns = [_concat([c[0][j] for c in coded]) for j in range(p)]
        if coding.classes is None:
            y = _concat([_regression_target(part) for part in parts])
        else:
            y = _concat([c[1] for c in coded])
        weights = {}
        for name, whole in (("sample_weight", False), ("freq_weight", True)):
            given = [_data.weights(getattr(part, name), len(part), name, whole) for part in parts]
            weights[name] = None if all(w is None for w in given) else _concat(given)
        spec = dict(spec, temp_dir=directory)
        if spec["threads"] == 0:
            state = getattr(worker, "state", None)  # where later Dask keeps it
            spec["threads"] = int(getattr(state, "nthreads", None) or worker.nthreads)
        comm = hook(rank) if hook is not None else rank
        collective = _cartree_dist.CommCollective(comm)
        grown = _cartree_dist.grow_rank(
            collective, spec, columns, y, weights["freq_weight"], weights["sample_weight"], runs, total
        )
        return (grown if rank.rank == 0 else None), digest(grown)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def _refusals(est):
    """The parameters the growth on a cluster cannot honour yet."""
    out = []
    if est.surrogates != 0 and isinstance(est, CARTRegressor):
        out.append(f"surrogates={est.surrogates!r} (surrogate splits of a regression tree; use surrogates=0)")
    if est.cv_folds not in (0, None):
        out.append(f"cv_folds={est.cv_folds!r} (cross-validation)")
    if est.progress is not None:
        out.append("progress (a callback on the workers)")
    return out


class _ClusterBase(BaseEstimator):
    """What the cluster's estimators share: the fit, to_local and the scoring."""

    # A test's hand in the fit: called on each rank with its comm, returns
    # the comm the growth uses.
    _comm_hook = None

    def _local_params(self):
        params = self.get_params()
        del params["client"]
        return params

    def _client(self):
        if self.client is not None:
            return self.client
        from distributed import get_client

        return get_client()

    def _check_target_params(self, local):
        pass

    def fit(self, X, y, sample_weight=None, freq_weight=None):
        """Grow the tree on the cluster (and prune it, as the parameters say).

        Parameters
        ----------
        X : Dask DataFrame or Array, or what `cartree.CARTClassifier` reads
            The predictors. A Dask collection keeps its partitions, each
            grown from where it is; numpy arrays and pandas frames are cut
            into one piece per worker and scattered.
        y : Dask Series or Array, or array-like of shape (n_samples,)
            The classes (or the target of a regression tree), partitioned
            like X (a column of the same frame).
        sample_weight, freq_weight : partitioned like X, default=None
            Case and frequency weights, as the local estimator takes them.

        Returns
        -------
        self
            The fitted estimator.
        """
        refused = _refusals(self)
        if refused:
            raise ValueError(f"{type(self).__name__}: {', '.join(refused)}: {_NOT_YET}")
        local = self._LOCAL(**self._local_params())
        # The growth settings take each worker's own directory, set on the worker.
        local.temp_dir = None
        spec = local._common_spec()
        local.temp_dir = self.temp_dir
        self._check_target_params(local)
        client = self._client()
        placement = place(client, X, y, sample_weight, freq_weight)
        try:
            if placement.n_rows == 0 or not placement.ranks:
                raise ValueError("X holds no rows")
            classification = self._LOCAL is _local.CARTClassifier
            coding = gather_coding(
                client, placement, self.categorical, self.ordinal, classification=classification
            )
            names = coding.encoding.names if hasattr(X, "columns") else None
            shape = (placement.n_rows, len(coding.encoding.levels))
            local._take_encoding(coding.encoding, names, shape)
            if classification and len(coding.classes) < 2:
                raise ValueError(f"a target of a single class is {_NOT_YET}")
            scans = client.gather(client.map(_kept_rows, placement.parts, coding=coding, pure=False))
            if classification:
                local._class_spec(spec, coding.classes)
            else:
                _regression_checks(scans)
                spec.update(classification=False, target_level=_data.CONTINUOUS, class_count=0)
            local._column_spec(spec)
            if spec["surrogates"] > 0 and any(missing for _, missing, _ in scans):
                raise ValueError(
                    f"surrogates={self.surrogates!r} with rows that miss a predictor is {_NOT_YET}: "
                    "use surrogates=0"
                )
            runs, total = _id_runs(placement, [kept for kept, _, _ in scans])
            args = [
                (spec, coding, runs[r], total, self.temp_dir, self._comm_hook, *placement.rank_futures(r))
                for r in range(len(placement.ranks))
            ]
            results = run_fit(client, placement.ranks, _grow_on_rank, args)
        finally:
            placement.release()
        grown, first = results[0]
        for r, (_, other) in enumerate(results[1:], start=1):
            if other != first:
                raise FitError(f"rank {r} grew another tree than rank 0", placement.ranks[r])
        if grown is None or digest(grown) != first:
            raise FitError("rank 0 handed back another tree than its digest says", placement.ranks[0])
        grown["model"] = _cartree.Model.from_state(grown["model"])
        local._take_grown(grown, spec, shape)
        if classification:
            local._take_misclassification(grown)
        self._local = local
        self._ranks = list(placement.ranks)
        for name, value in vars(local).items():
            if name.endswith("_") and not name.startswith("_"):
                setattr(self, name, value)
        return self

    def _check_fitted(self):
        if not hasattr(self, "_local"):
            raise NotFittedError(
                f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                "appropriate arguments before using this estimator."
            )

    def to_local(self):
        """The fitted tree as a plain local estimator (a copy).

        Returns
        -------
        cartree.CARTClassifier or cartree.CARTRegressor
            Fitted, with this estimator's parameters but `client`.
        """
        self._check_fitted()
        return pickle.loads(pickle.dumps(self._local))

    def predict(self, X):
        """The class (classifier) or mean (regressor) of the leaf each row
        reaches, partition by partition on a Dask collection (see
        `cartree.dask.predict`).

        Parameters
        ----------
        X : Dask DataFrame or Array, or what the local estimator reads

        Returns
        -------
        dask Series or Array, else what the local ``predict`` returns
        """
        self._check_fitted()
        return _predict.predict(self._local, X)

    def _predict_proba(self, X):
        """The class probabilities of the leaf each row reaches (see
        `cartree.dask.predict_proba`).

        Parameters
        ----------
        X : Dask DataFrame or Array, or what the local estimator reads

        Returns
        -------
        dask DataFrame or Array, else what the local ``predict_proba`` returns
        """
        self._check_fitted()
        return _predict.predict_proba(self._local, X)

    def apply(self, X):
        """The number of the leaf each row reaches (see `cartree.dask.apply`).

        Parameters
        ----------
        X : Dask DataFrame or Array, or what the local estimator reads

        Returns
        -------
        dask Series or Array, else what the local ``apply`` returns
        """
        self._check_fitted()
        return _predict.apply(self._local, X)


@_local._documented(
    classifier_parameters=_local._CLASSIFIER_PARAMETERS,
    tree_parameters=_local._TREE_PARAMETERS.replace(
        "surrogates : int, default=5\n", "surrogates : int, default=0\n"
    ),
    cluster_parameters=_CLUSTER_PARAMETERS,
)
class CARTClassifier(_ClusterBase):
    """A CART classification tree grown on a Dask cluster, each worker from
    the partitions it holds, on its own disk.

    The tree is the one `cartree.CARTClassifier` grows from the rows of all
    partitions concatenated in partition order (``X.compute()``), with the
    same fitted attributes; `to_local` gives that plain estimator. The
    parameters are the local estimator's, plus `client`. Not yet on a
    cluster: surrogate splits where a row misses a predictor (so
    `surrogates` defaults to 0 here, which fits any data: rows missing the
    split's predictor follow the majority), cross-validation (`cv_folds`),
    a `progress` callback, and a target of a single class; fit refuses them
    with a ValueError. `temp_dir` is a directory on every
    worker (None: each worker's local directory); `threads` 0 is each
    worker's own thread count.

    Parameters
    ----------
    {classifier_parameters}
    {tree_parameters}
    {cluster_parameters}

    Attributes
    ----------
    classes_, n_classes_, n_features_in_, feature_names_in_, \
feature_importances_, tree_, risk_, risk_se_, cv_risk_, cv_risk_se_, \
subtrees_, misclassification_
        As `cartree.CARTClassifier` has them.
    """

    def __init__(
        self,
        impurity="gini",
        priors="equal",
        costs=None,
        adjust_priors_by_costs=False,
        max_depth=5,
        min_parent=100,
        min_child=50,
        min_parent_pct=0.0,
        min_child_pct=0.0,
        min_improvement=0.0001,
        surrogates=0,
        max_categories=None,
        prune=False,
        se_multiplier=1.0,
        min_risk=False,
        cv_folds=0,
        cv_seed=2000000,
        temp_dir=None,
        sort_memory_kb=4000,
        merge_width=5,
        threads=0,
        categorical=None,
        ordinal=None,
        progress=None,
        memory_budget="auto",
        min_child_rule="undo",
        client=None,
    ):
        self.impurity = impurity
        self.priors = priors
        self.costs = costs
        self.adjust_priors_by_costs = adjust_priors_by_costs
        self.max_depth = max_depth
        self.min_parent = min_parent
        self.min_child = min_child
        self.min_parent_pct = min_parent_pct
        self.min_child_pct = min_child_pct
        self.min_improvement = min_improvement
        self.surrogates = surrogates
        self.max_categories = max_categories
        self.prune = prune
        self.se_multiplier = se_multiplier
        self.min_risk = min_risk
        self.cv_folds = cv_folds
        self.cv_seed = cv_seed
        self.temp_dir = temp_dir
        self.sort_memory_kb = sort_memory_kb
        self.merge_width = merge_width
        self.threads = threads
        self.categorical = categorical
        self.ordinal = ordinal
        self.progress = progress
        self.memory_budget = memory_budget
        self.min_child_rule = min_child_rule
        self.client = client

    _LOCAL = _local.CARTClassifier

    def _check_target_params(self, local):
        local._check_impurity()

    def predict_proba(self, X):
        """The class probabilities of the leaf each row reaches (see
        `cartree.dask.predict_proba`).

        Parameters
        ----------
        X : Dask DataFrame or Array, or what the local estimator reads

        Returns
        -------
        dask DataFrame or Array, else what the local ``predict_proba`` returns
        """
        return self._predict_proba(X)


@_local._documented(
    tree_parameters=_local._TREE_PARAMETERS.replace(
        "surrogates : int, default=5\n", "surrogates : int, default=0\n"
    ),
    cluster_parameters=_CLUSTER_PARAMETERS,
)
class CARTRegressor(_ClusterBase):
    """A CART regression tree grown on a Dask cluster, each worker from the
    partitions it holds, on its own disk.

    The tree is the one `cartree.CARTRegressor` grows from the rows of all
    partitions concatenated in partition order (``X.compute()``), with the
    same fitted attributes; `to_local` gives that plain estimator. The
    parameters are the local estimator's, plus `client`. Not yet on a
    cluster: surrogate splits (so `surrogates` defaults to 0 here: rows
    missing the split's predictor follow the majority), cross-validation
    (`cv_folds`), a `progress` callback, and a target of a single value;
    fit refuses them with a ValueError. `temp_dir` is a directory on every
    worker (None: each worker's local directory); `threads` 0 is each
    worker's own thread count.

    Parameters
    ----------
    {tree_parameters}
    {cluster_parameters}

    Attributes
    ----------
    n_features_in_, feature_names_in_, feature_importances_, tree_, risk_, \
risk_se_, cv_risk_, cv_risk_se_, subtrees_
        As `cartree.CARTRegressor` has them.
    """

    def __init__(
        self,
        max_depth=5,
        min_parent=100,
        min_child=50,
        min_parent_pct=0.0,
        min_child_pct=0.0,
        min_improvement=0.0001,
        surrogates=0,
        max_categories=None,
        prune=False,
        se_multiplier=1.0,
        min_risk=False,
        cv_folds=0,
        cv_seed=2000000,
        temp_dir=None,
        sort_memory_kb=4000,
        merge_width=5,
        threads=0,
        categorical=None,
        ordinal=None,
        progress=None,
        memory_budget="auto",
        min_child_rule="undo",
        client=None,
    ):
        self.max_depth = max_depth
        self.min_parent = min_parent
        self.min_child = min_child
        self.min_parent_pct = min_parent_pct
        self.min_child_pct = min_child_pct
        self.min_improvement = min_improvement
        self.surrogates = surrogates
        self.max_categories = max_categories
        self.prune = prune
        self.se_multiplier = se_multiplier
        self.min_risk = min_risk
        self.cv_folds = cv_folds
        self.cv_seed = cv_seed
        self.temp_dir = temp_dir
        self.sort_memory_kb = sort_memory_kb
        self.merge_width = merge_width
        self.threads = threads
        self.categorical = categorical
        self.ordinal = ordinal
        self.progress = progress
        self.memory_budget = memory_budget
        self.min_child_rule = min_child_rule
        self.client = client

    _LOCAL = _local.CARTRegressor
