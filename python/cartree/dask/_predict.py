"""Scoring a Dask collection with a fitted local tree, partition by partition.

`predict`, `predict_proba` and `apply` take a fitted `cartree.CARTClassifier`
or `cartree.CARTRegressor` and X. On a Dask DataFrame (or Series) they return
a lazy Dask Series (a DataFrame of one column per class for
`predict_proba`) with X's index and divisions; on a Dask Array a lazy Dask
Array with X's row chunks. Each partition is scored by the local estimator
itself, so every value equals what it gives on `X.compute()`: the same
classes in the same dtype, the same probabilities to the bit, the same leaf
numbers, the same errors (raised at compute). Anything else (numpy, pandas,
lists) goes straight to the local estimator, which returns what it always
does.

The model enters the graph once, as one `dask.delayed` key on which every
partition's task depends (Dask's advice for an object that many tasks read:
wrap it once rather than put it into each task). With the distributed
scheduler it travels to one worker and from there once to each other worker
that scores a partition, whatever the partition count. That works with every
scheduler and keeps the call lazy, where `client.scatter` would ship the
model at the call, to every worker, and tie the result to one client's
futures.
"""

import uuid

import cloudpickle
import numpy as np
import pandas as pd

import dask
import dask.array as da
import dask.dataframe as dd
from dask.base import tokenize

from .. import _data
from .._estimators import CARTClassifier, CARTRegressor

__all__ = ["predict", "predict_proba", "apply"]


def predict(model, X):
    """The class (classifier) or mean (regressor) of the leaf each row reaches.

    Parameters
    ----------
    model : fitted cartree.CARTClassifier or cartree.CARTRegressor
    X : Dask DataFrame or Array, or anything the local estimator reads
        Rows read as the local estimator reads them.

    Returns
    -------
    dask Series (X a Dask DataFrame), dask Array of shape (n_samples,)
    (X a Dask Array), else what ``model.predict(X)`` returns
        A classifier's predictions have the dtype of ``classes_`` (a pandas
        Series holds texts as objects).
    """
    _check_model(model)
    if not _is_dask(X):
        return model.predict(X)
    if isinstance(model, CARTClassifier):
        dtype = model.classes_.dtype
    else:
        dtype = np.dtype(np.float64)
    return _score(model, X, "predict", dtype)


def predict_proba(model, X):
    """The class probabilities of each row's leaf (a classifier's only).

    Parameters
    ----------
    model : fitted cartree.CARTClassifier
    X : Dask DataFrame or Array, or anything the local estimator reads

    Returns
    -------
    dask DataFrame (X a Dask DataFrame: X's index, one float64 column per
    class, named by ``classes_``), dask Array of shape (n_samples, n_classes)
    (X a Dask Array), else what ``model.predict_proba(X)`` returns
    """
    _check_model(model)
    if not isinstance(model, CARTClassifier):
        raise AttributeError(
            f"{type(model).__name__} has no predict_proba: class probabilities are a "
            "classifier's"
        )
    if not _is_dask(X):
        return model.predict_proba(X)
    return _score(model, X, "predict_proba", np.dtype(np.float64))


def apply(model, X):
    """The number of the leaf each row reaches.

    Parameters
    ----------
    model : fitted cartree.CARTClassifier or cartree.CARTRegressor
    X : Dask DataFrame or Array, or anything the local estimator reads

    Returns
    -------
    dask Series (X a Dask DataFrame), dask Array of shape (n_samples,)
    (X a Dask Array), else what ``model.apply(X)`` returns
        int64 node numbers.
    """
    _check_model(model)
    if not _is_dask(X):
        return model.apply(X)
    return _score(model, X, "apply", np.dtype(np.int64))


def _check_model(model):
    if not isinstance(model, (CARTClassifier, CARTRegressor)):
        raise TypeError(
            "model must be a fitted cartree.CARTClassifier or cartree.CARTRegressor, "
            f"not {type(model).__name__}"
        )
    model._check_fitted()


def _is_dask(X):
    return isinstance(X, (dd.DataFrame, dd.Series, da.Array))


def _score(model, X, method, dtype):
    if isinstance(X, da.Array) and X.ndim != 2:
        # The graph has no shape to take: the local estimator's own error, now.
        getattr(model, method)(np.zeros((1,) * X.ndim, dtype=X.dtype))
        raise ValueError(f"X must be 2-D, not {X.ndim}-D")
    shipped = dask.delayed(model, name="cartree-model-" + _model_token(model))
    k = len(model.classes_) if method == "predict_proba" else 0
    if isinstance(X, da.Array):
        return _score_array(shipped, X, method, dtype, k)
    return _score_frame(shipped, X, method, dtype, k, model)


def _model_token(model):
    """A key from the model's contents, so that the collections a model scores
    in one graph share one copy of it (and a refitted model gets a new key)."""
    try:
        return tokenize(cloudpickle.dumps(model))
    except Exception:  # the scheduler may not need to pickle it; any key then
        return uuid.uuid4().hex


def _score_frame(shipped, X, method, dtype, k, model):
    index = X._meta.index
    if method == "predict_proba":
        meta = pd.DataFrame(
            np.empty((0, k), dtype=dtype), index=index, columns=pd.Index(model.classes_)
        )
    else:
        meta = pd.Series(np.empty(0, dtype=dtype), index=index)
    return X.map_partitions(
        _score_partition, shipped, method, meta=meta, enforce_metadata=False,
        token=f"cartree-{method}",
    )


def _score_array(shipped, X, method, dtype, k):
    # A row needs all its columns in one block.
    if len(X.chunks[1]) != 1:
        X = X.rechunk({1: -1})
    if method == "predict_proba":
        return X.map_blocks(
            _score_block, shipped, method, chunks=(X.chunks[0], (k,)), dtype=dtype,
            meta=np.empty((0, 0), dtype=dtype), name=f"cartree-{method}-" + tokenize(X, shipped),
        )
    return X.map_blocks(
        _score_block, shipped, method, drop_axis=1, chunks=(X.chunks[0],), dtype=dtype,
        meta=np.empty((0,), dtype=dtype), name=f"cartree-{method}-" + tokenize(X, shipped),
    )


def _score_partition(part, model, method):
    if len(part) == 0:
        _check_columns(model, method, part.reset_index(drop=True).reindex([0]))
        out = _empty_result(model, method)
    else:
        out = getattr(model, method)(part)
        _forward_warnings(model, part)
    if method == "predict_proba":
        return pd.DataFrame(out, index=part.index, columns=pd.Index(model.classes_))
    return pd.Series(out, index=part.index)


def _score_block(block, model, method):
    if block.shape[0] == 0:
        if block.dtype.kind in "biuf":
            probe = np.full((1, block.shape[1]), np.nan)
        elif block.dtype.kind in "OUS":
            probe = np.full((1, block.shape[1]), None, dtype=object)
        else:  # a dtype the local estimator refuses: let it say so
            probe = np.zeros((1, block.shape[1]), dtype=block.dtype)
        _check_columns(model, method, probe)
        return _empty_result(model, method)
    out = getattr(model, method)(block)
    _forward_warnings(model, block)
    return out


def _check_columns(model, method, probe):
    """An empty partition is held to the same columns as the others: the local
    estimator reads one row of missing values in its place (a row of nothing
    but missing values adds no warning), its result dropped."""
    getattr(model, method)(probe)


def _empty_result(model, method):
    if method == "apply":
        return np.empty(0, dtype=np.int64)
    if method == "predict_proba":
        return np.empty((0, len(model.classes_)), dtype=np.float64)
    if isinstance(model, CARTClassifier):
        return model.classes_[:0].copy()
    return np.empty(0, dtype=np.float64)


def _worker():
    try:
        from distributed import get_worker
    except ImportError:
        return None
    try:
        return get_worker()
    except ValueError:
        return None


def _forward_warnings(model, X):
    """On a worker of a distributed cluster the local estimator's warnings go
    to the worker's log: tell the client too, in the same words, through
    distributed's own channel. Labels the tree lacks are the warnings it gives
    on data it scores; they are counted here once more, since catching the
    warnings would touch the process's warning filters, which the worker's
    other threads share. Elsewhere (threads in the caller's process) the
    warnings reach the caller by themselves."""
    encoding = model._encoding
    if all(labels is None for labels in encoding.categories) or _worker() is None:
        return
    from distributed import warn

    columns, _, _ = _data.raw_columns(X)
    for j, labels in enumerate(encoding.categories):
        if labels is None:
            continue
        _, unknown = _data._apply_labels(columns[j], labels)
        if unknown:
            warn(
                f"cartree: {unknown} value{'s' if unknown != 1 else ''} of the column "
                f"{encoding.column_name(j)!r} with labels the fitted tree lacks, taken as missing",
                UserWarning,
            )
