"""Where a fit's rows are, and the fit's tasks, one per worker.

`place` persists X, y and the weights with each partition's pieces zipped
into one `Part`, so that they sit on one worker, and reads which worker holds
each partition, how many rows each has and the global number of its first row
(the rows of all partitions in partition order, as `X.compute()` has them).
`run_fit` runs one long task per worker holding rows and turns any failure
into `FitError`.
"""

import time
import uuid

import dask
import numpy as np
from distributed import wait

from ._comm import FitError, build_id, ensure_plugins, rank_task

_WEIGHTS = ("sample_weight", "freq_weight")


class Part:
    """One partition's rows: X, y and the weights (None when not given)."""

    __slots__ = ("X", "y", "sample_weight", "freq_weight")

    def __init__(self, X, y=None, sample_weight=None, freq_weight=None):
        self.X, self.y, self.sample_weight, self.freq_weight = X, y, sample_weight, freq_weight

    def __len__(self):
        return len(self.X)

    def __getstate__(self):
        return (self.X, self.y, self.sample_weight, self.freq_weight)

    def __setstate__(self, state):
        self.X, self.y, self.sample_weight, self.freq_weight = state


def _zip(index, X, y, sample_weight, freq_weight):
    n = len(X)
    for name, piece in (("y", y), ("sample_weight", sample_weight), ("freq_weight", freq_weight)):
        if piece is not None and np.ndim(piece) > 0 and len(piece) != n:
            raise ValueError(
                f"partition {index} has {n} rows of X but {len(piece)} of {name}: "
                "X, y and the weights must be partitioned alike"
            )
    return Part(X, y, sample_weight, freq_weight)


def _rows(part):
    return len(part)


class Placement:
    """The persisted partitions of a fit and where they are.

    parts      futures of the `Part` of each partition, in partition order
    who_has    the workers holding each partition (a tuple per partition)
    workers    the worker chosen for each partition
    rows       the rows of each partition (int64)
    offsets    the global number of each partition's first row (int64)
    ranks      the workers holding rows, in the order of their first partition
    rank_parts for each rank, its partitions with rows, in partition order
    """

    def __init__(self, parts, who_has, workers, rows):
        self.parts = parts
        self.who_has = who_has
        self.workers = workers
        self.rows = np.asarray(rows, dtype=np.int64)
        self.offsets = np.concatenate([[0], np.cumsum(self.rows)[:-1]]).astype(np.int64)
        self.n_rows = int(self.rows.sum())
        ranks, rank_parts = [], []
        for k, (worker, n) in enumerate(zip(workers, self.rows)):
            if n == 0:
                continue
            if worker not in ranks:
                ranks.append(worker)
                rank_parts.append([])
            rank_parts[ranks.index(worker)].append(k)
        self.ranks = ranks
        self.rank_parts = rank_parts

    def rank_futures(self, rank):
        return [self.parts[k] for k in self.rank_parts[rank]]

    def release(self):
        for future in self.parts:
            future.release()


def _is_dask(obj):
    return dask.is_dask_collection(obj)


def _pieces(obj, what, row_chunks=None):
    """A Dask collection as one delayed object per partition."""
    import dask.array as da

    if isinstance(obj, da.Array):
        if obj.ndim == 2:
            if len(obj.chunks[1]) > 1:
                obj = obj.rechunk({1: -1})
            if row_chunks is not None and obj.chunks[0] != row_chunks:
                obj = obj.rechunk({0: row_chunks})
            return list(obj.to_delayed()[:, 0]), obj.chunks[0]
        if obj.ndim == 1:
            if row_chunks is not None and obj.chunks[0] != row_chunks and not np.isnan(obj.shape[0]):
                obj = obj.rechunk((row_chunks,))
            return list(obj.to_delayed()), obj.chunks[0]
        raise ValueError(f"{what} is a Dask array of {obj.ndim} dimensions")
    if hasattr(obj, "to_delayed") and hasattr(obj, "npartitions"):
        return list(obj.to_delayed()), None
    raise TypeError(f"{what} is a Dask collection of a kind that cannot be fit: {type(obj).__name__}")


def _known(chunks):
    return chunks is not None and not any(np.isnan(c) for c in chunks)


def _place_dask(client, X, pieces):
    xs, row_chunks = _pieces(X, "X")
    if not _known(row_chunks):
        row_chunks = None
    columns = {}
    for name, obj in pieces.items():
        if obj is None or np.ndim(obj) == 0 and not _is_dask(obj):
            columns[name] = [obj] * len(xs)
            continue
        if not _is_dask(obj):
            raise TypeError(
                f"X is a Dask collection but {name} is a {type(obj).__name__}: "
                f"make {name} a Dask collection partitioned like X (such as a column of the same frame)"
            )
        parts, _ = _pieces(obj, name, row_chunks)
        if len(parts) != len(xs):
            raise ValueError(
                f"X has {len(xs)} partitions but {name} has {len(parts)}: "
                "X, y and the weights must be partitioned alike"
            )
        columns[name] = parts
    zipped = [
        dask.delayed(_zip, pure=True)(k, x, columns["y"][k], columns["sample_weight"][k], columns["freq_weight"][k])
        for k, x in enumerate(xs)
    ]
    return client.compute(zipped)


def _slice(obj, a, b):
    if obj is None or np.ndim(obj) == 0 and not hasattr(obj, "iloc"):
        return obj
    if hasattr(obj, "iloc"):
        return obj.iloc[a:b]
    return obj[a:b]


def _place_local(client, X, pieces):
    if not hasattr(X, "iloc"):
        X = np.asarray(X)
    n = len(X)
    for name, obj in pieces.items():
        if _is_dask(obj):
            raise TypeError(f"{name} is a Dask collection but X is not: make X one too")
        if obj is not None and not hasattr(obj, "iloc") and np.ndim(obj) > 0:
            pieces[name] = np.asarray(obj)
    workers = sorted(client.scheduler_info()["workers"])
    count = max(1, min(len(workers), n))
    bounds = np.linspace(0, n, count + 1).round().astype(int)
    parts = [
        _zip(k, _slice(X, a, b), *(_slice(pieces[name], a, b) for name in ("y",) + _WEIGHTS))
        for k, (a, b) in enumerate(zip(bounds[:-1], bounds[1:]))
    ]
    # Piece k to worker k: scatter's own spread may put two on one worker.
    return [client.scatter(part, workers=[worker], hash=False) for part, worker in zip(parts, workers)]


def place(client, X, y=None, sample_weight=None, freq_weight=None):
    """Persists X, y and the weights zipped partition by partition and tells
    where each partition is. Dask DataFrames, Series and Arrays keep their
    partitions (y and the weights must be partitioned like X; a 2-D array's
    column chunks are joined); numpy arrays and pandas frames are cut into one
    piece per worker and scattered."""
    pieces = {"y": y, "sample_weight": sample_weight, "freq_weight": freq_weight}
    if _is_dask(X):
        futures = _place_dask(client, X, pieces)
    else:
        futures = _place_local(client, X, pieces)
    wait(futures)
    for future in futures:
        if future.status == "error":
            future.result()  # raises the partition's error
    rows = client.gather(client.map(_rows, futures, pure=False))
    holders = client.who_has(futures)
    who_has = [tuple(sorted(holders.get(f.key, ()))) for f in futures]
    for k, holding in enumerate(who_has):
        if not holding:
            raise FitError(f"partition {k} is held by no worker after it was persisted")
    # A partition held twice goes to the worker with the fewest rows so far.
    load = {}
    workers = []
    for holding, n in zip(who_has, rows):
        worker = min(holding, key=lambda w: (load.get(w, 0), w))
        load[worker] = load.get(worker, 0) + n
        workers.append(worker)
    return Placement(futures, who_has, workers, rows)


# --- the fit's tasks ---------------------------------------------------------


def run_fit(client, workers, body, rank_args=None, *, start_timeout=60.0, cleanup_timeout=30.0, version=None):
    """Runs body(rank, *rank_args[r]) as one long task per worker, rank r on
    workers[r], and returns what each returned, in rank order. `rank` is the
    task's `cartree.dask._comm.Rank`. Futures in rank_args are passed as
    their values (a rank's partitions, which sit on its worker).

    A failure anywhere (a task's error, a worker that leaves, a task that
    does not start within start_timeout seconds, a worker of another build
    than `version`, by default the client's) stops the fit on every worker;
    then the fit's futures are cancelled, the tasks are given up to
    cleanup_timeout seconds to end, and `FitError` names the worker at
    fault. Ctrl-C stops the fit the same way and raises KeyboardInterrupt
    (a second Ctrl-C stops waiting for the tasks)."""
    ensure_plugins(client)
    workers = list(workers)
    if not workers:
        raise ValueError("a fit needs at least one worker")
    if len(set(workers)) != len(workers):
        raise ValueError("a fit runs one task per worker: a worker is named twice")
    if rank_args is None:
        rank_args = [()] * len(workers)
    rank_args = [tuple(a) for a in rank_args]
    if len(rank_args) != len(workers):
        raise ValueError(f"{len(rank_args)} argument lists for {len(workers)} workers")
    present = client.scheduler_info()["workers"]
    for worker in workers:
        if worker not in present:
            raise FitError("the worker is not in the cluster (any more)", worker)
    fit = uuid.uuid4().hex
    keys = [f"cartree-fit-{fit}-{r}" for r in range(len(workers))]
    client.sync(
        client.scheduler.cartree_fit_begin,
        fit=fit,
        client=client.id,
        workers=workers,
        keys=keys,
        version=build_id() if version is None else version,
        start_timeout=float(start_timeout),
    )
    futures = []
    try:
        try:
            for r, worker in enumerate(workers):
                futures.append(
                    client.submit(
                        rank_task,
                        fit,
                        r,
                        worker,
                        body,
                        *rank_args[r],
                        key=keys[r],
                        workers=[worker],
                        allow_other_workers=False,
                        pure=False,
                        retries=0,
                    )
                )
            return _wait(client, fit, futures, workers, cleanup_timeout)
        except KeyboardInterrupt:
            _stop(client, fit, futures, "the fit was interrupted in the client", None, cleanup_timeout)
            raise
        except FitError:
            raise
        except BaseException as e:  # the client's own failure, such as a body that does not pickle
            try:
                _stop(client, fit, futures, f"the client failed: {type(e).__name__}: {e}", None, cleanup_timeout)
            except Exception:
                pass
            raise
    finally:
        try:
            client.sync(client.scheduler.cartree_fit_end, fit=fit)
        except Exception:
            pass
        for future in futures:
            future.release()


def _status(client, fit):
    return client.sync(client.scheduler.cartree_fit_status, fit=fit)


def _wait(client, fit, futures, workers, cleanup_timeout):
    next_look = time.monotonic() + 0.5
    while True:
        states = [f.status for f in futures]
        if all(s == "finished" for s in states):
            return client.gather(futures)
        failed = [r for r, s in enumerate(states) if s in ("error", "cancelled", "lost")]
        if failed:
            r = failed[0]
            try:
                error = futures[r].exception(timeout=5)
                text = f"{type(error).__name__}: {error}"
            except Exception:
                text = f"its task ended as {states[r]}"
            raise _fail(client, fit, futures, text, workers[r], cleanup_timeout)
        if time.monotonic() >= next_look:
            status = _status(client, fit)
            if status["status"] == "failed":
                raise _fail(client, fit, futures, status["reason"], status["worker"], cleanup_timeout)
            next_look = time.monotonic() + 0.5
        pending = [f for f, s in zip(futures, states) if s == "pending"]
        try:
            wait(pending, timeout=0.25, return_when="FIRST_COMPLETED")
        except Exception:  # the timeout, or a cancelled future: looked at above
            pass


def _fail(client, fit, futures, reason, worker, cleanup_timeout):
    """Stops the fit and returns the FitError of its first failure (the
    scheduler's record, which sees a worker leave before its task errs)."""
    _stop(client, fit, futures, reason, worker, cleanup_timeout)
    status = _status(client, fit)
    if status.get("reason"):
        reason, worker = status["reason"], status["worker"]
    return FitError(reason, worker)


def _stop(client, fit, futures, reason, worker, cleanup_timeout):
    client.sync(client.scheduler.cartree_fit_abort, fit=fit, reason=reason, worker=worker)
    client.cancel([f for f in futures if f.status == "pending"])
    deadline = time.monotonic() + cleanup_timeout
    try:
        while time.monotonic() < deadline:
            status = _status(client, fit)
            if status["status"] == "unknown" or not status["open"]:
                return
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass  # a second Ctrl-C: the tasks end by themselves
