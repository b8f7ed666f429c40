"""cartree.dask's groundwork on a real LocalCluster of 4 worker processes:
the exchanges between a fit's tasks, two fits at once, the placement of
partitions with their global row numbers, the class and category codes of
partitioned data against the local estimator's, and fits that fail (a task's
error, a worker killed mid-exchange, a task that cannot start, another
build, Ctrl-C in the client)."""

import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")

import cloudpickle  # noqa: E402
import dask.array as da  # noqa: E402
import dask.dataframe as dd  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

from cartree import CARTClassifier, _data  # noqa: E402
from cartree.dask import FitError  # noqa: E402
from cartree.dask import _coding, _comm, _placement  # noqa: E402

# The workers cannot import this file: its functions travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

# Bounds that only a hang exceeds; no test measures speed.
HANG = 60.0


@pytest.fixture(scope="module")
def client():
    # Without work stealing a task runs where its data is, so that the
    # placement tests decide which workers hold rows.
    with dask.config.set({"distributed.scheduler.work-stealing": False}):
        with LocalCluster(
            n_workers=4,
            threads_per_worker=2,
            processes=True,
            host="127.0.0.1",
            dashboard_address=None,
            silence_logs=50,
        ) as cluster, Client(cluster) as c:
            yield c


def workers_of(client):
    return sorted(client.scheduler_info()["workers"])


def fit_tasks(client):
    return [k for ks in client.processing().values() for k in ks if str(k).startswith("cartree-fit-")]


def no_open_fits(client):
    """No worker holds an open rank once a fit has returned or raised, and
    the scheduler soon runs none of its tasks (it hears of their
    cancellation a moment later)."""
    opened = client.run(_comm.open_fits)
    if any(opened.values()):
        return False
    deadline = time.monotonic() + 5
    while fit_tasks(client) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not fit_tasks(client)


# --- exchanges ----------------------------------------------------------------

SIZES = [0, 0, 1, 7, 1000, 65536, 300_001]


def payload(seed, thread, step, source, dest):
    """The bytes that `source` sends `dest` (-1: to all, -2: along the chain)."""
    rng = np.random.default_rng([seed, thread, step, source, dest + 2])
    size = int(rng.choice(SIZES))
    if (seed + thread + step + source) % 11 == 5:
        size = 2_500_000  # now and then a large one
    return rng.bytes(size)


def digest(b):
    assert isinstance(b, bytes)
    return hashlib.sha256(b).hexdigest()


def exchange_body(rank, seed, steps, threads):
    """Each thread of the rank: all-gathers, all-to-alls and passes a token
    along the chain 0 -> 1 -> ... under tags of its own, reused each step."""

    def work(t):
        seen = []
        for i in range(steps):
            gathered = rank.all_gather(b"g%d" % t, payload(seed, t, i, rank.rank, -1))
            mine = [payload(seed, t, i, rank.rank, d) for d in range(rank.size)]
            if i % 2:
                mine = [np.frombuffer(p, dtype=np.uint8) for p in mine]  # numpy payloads too
            spread = rank.all_to_all(b"a%d" % t, mine)
            tag = b"c%d" % t
            token = b"" if rank.rank == 0 else rank.receive(tag, rank.rank - 1)
            token += payload(seed, t, i, rank.rank, -2)
            if rank.rank + 1 < rank.size:
                rank.send(tag, rank.rank + 1, memoryview(token))
            # A burst under one tag: queued before it is read, read in order.
            tag = b"b%d" % t
            for j in range(3):
                rank.send(tag, (rank.rank + 1) % rank.size, payload(seed, t, i, rank.rank, 10 + j))
            burst = [rank.receive(tag, (rank.rank - 1) % rank.size) for _ in range(3)]
            seen.append(([digest(x) for x in gathered], [digest(x) for x in spread], digest(token),
                         [digest(x) for x in burst]))
        return seen

    with ThreadPoolExecutor(threads) as pool:
        seen = list(pool.map(work, range(threads)))
    return {"rank": rank.rank, "size": rank.size, "address": rank.address, "fit": rank.fit,
            "addresses": rank.addresses, "stopped": rank.stopped(), "seen": seen}


def expected_exchange(seed, steps, threads, size, r):
    seen = []
    for t in range(threads):
        rows = []
        for i in range(steps):
            gathered = [digest(payload(seed, t, i, s, -1)) for s in range(size)]
            spread = [digest(payload(seed, t, i, s, r)) for s in range(size)]
            token = b"".join(payload(seed, t, i, s, -2) for s in range(r + 1))
            burst = [digest(payload(seed, t, i, (r - 1) % size, 10 + j)) for j in range(3)]
            rows.append((gathered, spread, digest(token), burst))
        seen.append(rows)
    return seen


def check_exchange(results, workers, seed, steps, threads):
    assert [res["rank"] for res in results] == list(range(len(workers)))
    for r, res in enumerate(results):
        assert res["address"] == workers[r]
        assert res["addresses"] == workers
        assert res["size"] == len(workers)
        assert res["stopped"] is False
        assert res["seen"] == expected_exchange(seed, steps, threads, len(workers), r)


@pytest.mark.parametrize("subset", ["all", "three", "two reversed", "one"])
def test_exchanges_between_ranks_match_what_each_sent(client, subset):
    ws = workers_of(client)
    workers = {"all": ws, "three": ws[1:], "two reversed": [ws[3], ws[0]], "one": [ws[2]]}[subset]
    seed = 17 + len(subset)
    results = _placement.run_fit(client, workers, exchange_body, [(seed, 4, 3)] * len(workers))
    check_exchange(results, workers, seed, 4, 3)
    assert no_open_fits(client)


def test_two_fits_at_once_interleave_and_are_both_right(client):
    ws = workers_of(client)
    plans = [(ws, 101), (ws, 202), ([ws[2], ws[1], ws[0]], 303)]
    out = [None] * len(plans)

    def fit(i):
        workers, seed = plans[i]
        out[i] = _placement.run_fit(client, workers, exchange_body, [(seed, 6, 2)] * len(workers))

    threads = [threading.Thread(target=fit, args=(i,)) for i in range(len(plans))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG)
    for (workers, seed), results in zip(plans, out):
        check_exchange(results, workers, seed, 6, 2)
    assert len({results[0]["fit"] for results in out}) == len(plans)
    assert no_open_fits(client)


def test_a_worker_that_joins_later_takes_part(client):
    before = workers_of(client)
    client.cluster.scale(5)
    client.wait_for_workers(5, timeout=HANG)
    ws = workers_of(client)
    (new,) = set(ws) - set(before)
    workers = [new] + before[:2]
    try:
        results = _placement.run_fit(client, workers, exchange_body, [(9, 2, 2)] * 3)
        check_exchange(results, workers, 9, 2, 2)
    finally:
        client.cluster.scale(4)
        deadline = time.monotonic() + HANG
        while len(workers_of(client)) != 4 and time.monotonic() < deadline:
            time.sleep(0.1)
    assert no_open_fits(client)


def test_messages_for_an_unknown_or_ended_fit_are_dropped(client):
    ws = workers_of(client)
    results = _placement.run_fit(client, ws[:2], exchange_body, [(5, 1, 1)] * 2)
    ended = results[0]["fit"]
    for fit in (ended, "no-such-fit"):
        reply = client.sync(client.rpc(ws[1]).cartree_deliver, fit=fit, tag=b"t", source=0, payload=b"x")
        assert reply == {"status": "dropped"}
    assert no_open_fits(client)


# --- failures -------------------------------------------------------------------


def failing_body(rank, how, victim, at_step):
    for i in range(1000):
        if rank.rank == victim and i == at_step:
            if how == "exit":
                os._exit(1)  # the worker process dies mid-exchange
            raise ArithmeticError(f"rank {rank.rank} fails at step {i}")
        rank.all_gather(b"step", b"x" * (i % 5))
        if i % 2:
            rank.all_to_all(b"swap", [b"y"] * rank.size)
    return "never"


@pytest.mark.parametrize("how", ["raise", "exit"])
def test_a_failing_rank_ends_the_fit_with_fit_error_naming_its_worker(client, how):
    ws = workers_of(client)
    victim = 2
    start = time.monotonic()
    with pytest.raises(FitError) as caught:
        _placement.run_fit(client, ws, failing_body, [(how, victim, 3)] * 4)
    assert time.monotonic() - start < HANG
    assert caught.value.worker == ws[victim]
    assert ws[victim] in str(caught.value)
    if how == "raise":
        assert "ArithmeticError: rank 2 fails at step 3" in caught.value.reason
    else:
        assert "left the cluster" in caught.value.reason or "could not be reached" in caught.value.reason
        # The nanny starts a new worker in its place.
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            now = workers_of(client)
            if len(now) == 4 and ws[victim] not in now:
                break
            time.sleep(0.1)
    assert no_open_fits(client)


def test_a_task_that_cannot_start_ends_the_fit_after_the_start_timeout(client):
    ws = workers_of(client)
    # Both threads of one worker are busy: the fit's task there waits.
    busy = [client.submit(time.sleep, 3, workers=[ws[1]], pure=False) for _ in range(2)]
    time.sleep(0.3)
    with pytest.raises(FitError) as caught:
        _placement.run_fit(client, ws, exchange_body, [(1, 1, 1)] * 4, start_timeout=1.0)
    assert caught.value.worker == ws[1]
    assert "did not start" in caught.value.reason
    for future in busy:
        future.result()
    assert no_open_fits(client)


def test_workers_of_another_build_are_refused(client):
    ws = workers_of(client)
    with pytest.raises(FitError) as caught:
        _placement.run_fit(client, ws[:2], exchange_body, [(1, 1, 1)] * 2, version="0.0.0+other")
    assert caught.value.worker in ws[:2]
    assert "0.0.0+other" in caught.value.reason and _comm.build_id() in caught.value.reason
    assert no_open_fits(client)


async def open_fits_on(addresses):
    from distributed.core import rpc

    out = []
    for address in addresses:
        async with rpc(address) as worker:
            out.append(await worker.cartree_open_fits())
    return out


class Unpicklable:
    """Refuses to be pickled, once the ranks submitted before it are open.
    (It asks the workers over a connection of its own: the client is not to
    be called while it pickles a task, under its lock.)"""

    def __init__(self, workers):
        self.workers = workers

    def __reduce__(self):
        import asyncio

        deadline = time.monotonic() + HANG
        while not all(asyncio.run(open_fits_on(self.workers))):
            assert time.monotonic() < deadline
            time.sleep(0.05)
        raise TypeError("this argument does not pickle")


def test_a_rank_the_client_cannot_submit_stops_the_ranks_already_running(client):
    ws = workers_of(client)
    args = [(1, 1, 1), (1, 1, 1), (Unpicklable(ws[:2]), 1, 1)]
    with pytest.raises(TypeError, match="does not pickle"):
        _placement.run_fit(client, ws[:3], exchange_body, args)
    assert no_open_fits(client)


INTERRUPTED_CLIENT = r"""
import sys
from distributed import Client
from cartree.dask import _placement

def body(rank):
    while not rank.stopped():
        rank.all_gather(b"spin", b"z" * 100)
    return "stopped"

client = Client(sys.argv[1])
workers = sorted(client.scheduler_info()["workers"])
try:
    _placement.run_fit(client, workers, body)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
    client.close()
    sys.exit(3)
print("ended without an interrupt", flush=True)
"""


def test_ctrl_c_in_the_client_stops_the_fit_and_raises_keyboard_interrupt(client):
    ws = workers_of(client)
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_CLIENT, client.scheduler.address],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        deadline = time.monotonic() + HANG
        while True:  # until every worker runs a rank of the child's fit
            opened = client.run(_comm.open_fits)
            if all(opened.get(w) for w in ws):
                break
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline, "the child's fit did not start"
            time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=HANG)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 3, (out, err)
    assert "KeyboardInterrupt" in out
    assert no_open_fits(client)


def test_a_client_that_dies_mid_fit_has_its_fit_stopped(client):
    ws = workers_of(client)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CLIENT, client.scheduler.address],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + HANG
        while not all(client.run(_comm.open_fits).get(w) for w in ws):
            assert child.poll() is None and time.monotonic() < deadline, "the child's fit did not start"
            time.sleep(0.1)
        child.kill()
        child.wait(HANG)
        # The scheduler sees the client go and stops its fit on every worker.
        while any(client.run(_comm.open_fits).values()):
            assert time.monotonic() < deadline + HANG, "the dead client's fit goes on"
            time.sleep(0.1)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert no_open_fits(client)


# --- placement ----------------------------------------------------------------


def frame(n, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame(
        {
            "rid": np.arange(n),
            "a": rng.normal(size=n),
            "colour": rng.choice(["red", "green", "blue"], size=n),
            "y": rng.integers(0, 3, size=n),
            "w": rng.uniform(0.5, 2.0, size=n),
        }
    )


def sizes_of(n, count, rng):
    """`count` partition sizes adding up to n, one of them a single row."""
    if count == 1:
        return [n]
    cuts = np.sort(rng.choice(np.arange(2, n - 1), size=count - 2, replace=False))
    sizes = np.diff(np.concatenate([[0], cuts, [n - 1]])).tolist() + [1]
    rng.shuffle(sizes)
    return sizes


def scattered_frame(client, pdf, sizes, targets):
    """A Dask DataFrame whose partition k (of sizes[k] rows) sits on targets[k]."""
    bounds = np.concatenate([[0], np.cumsum(sizes)])
    chunks = [pdf.iloc[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    futures = [client.scatter(chunk, workers=[w], hash=False) for chunk, w in zip(chunks, targets)]
    return dd.from_delayed(futures, meta=pdf.iloc[:0], verify_meta=False)


def part_content(part):
    X = part.X
    rid = np.asarray(X["rid"] if hasattr(X, "columns") else X[:, 0]).astype(np.int64)
    return rid, np.asarray(part.y), None if part.sample_weight is None else np.asarray(part.sample_weight)


def rank_rows(rank, parts):
    return rank.address, [part_content(p)[0] for p in parts]


def check_placement(client, placement, X, pdf, sizes=None):
    n = len(pdf)
    if sizes is not None:
        assert placement.rows.tolist() == list(sizes)
    assert placement.n_rows == n
    assert placement.offsets.tolist() == np.concatenate([[0], np.cumsum(placement.rows)[:-1]]).tolist()
    local = X.compute() if dask.is_dask_collection(X) else X
    local_rid = np.asarray(local["rid"] if hasattr(local, "columns") else local[:, 0])
    contents = client.gather(client.map(part_content, placement.parts, pure=False))
    for k, (rid, y, w) in enumerate(contents):
        off, rows = placement.offsets[k], placement.rows[k]
        # The global row numbers are the rows' positions in X.compute().
        assert rid.tolist() == list(range(off, off + rows))
        assert local_rid[off:off + rows].tolist() == rid.tolist()
        assert y.tolist() == pdf["y"].to_numpy()[rid].tolist()
        if w is not None:
            assert w.tolist() == pdf["w"].to_numpy()[rid].tolist()
        assert placement.workers[k] in placement.who_has[k]
    holding = [w for k, w in enumerate(placement.workers) if placement.rows[k] > 0]
    assert sorted(placement.ranks) == sorted(set(holding))
    assert sorted(k for parts in placement.rank_parts for k in parts) == [
        k for k in range(len(placement.parts)) if placement.rows[k] > 0
    ]
    # One long task per worker holding rows gets its partitions.
    results = _placement.run_fit(
        client,
        placement.ranks,
        rank_rows,
        [(placement.rank_futures(r),) for r in range(len(placement.ranks))],
    )
    for r, (address, rids) in enumerate(results):
        assert address == placement.ranks[r]
        for k, rid in zip(placement.rank_parts[r], rids):
            assert rid.tolist() == list(range(placement.offsets[k], placement.offsets[k] + placement.rows[k]))


@pytest.mark.parametrize("count", [1, 4, 7, 31])
@pytest.mark.parametrize("spread", ["all four", "three of four"])
def test_placement_of_a_dask_frame(client, count, spread):
    ws = workers_of(client)
    rng = np.random.default_rng(count)
    pdf = frame(200, seed=count)
    sizes = sizes_of(len(pdf), count, rng)
    pool = ws if spread == "all four" else ws[:3]
    targets = [pool[rng.integers(len(pool))] for _ in sizes]
    if count >= 4:
        targets[: len(pool)] = pool  # every worker of the pool holds a partition
        rng.shuffle(targets)
    df = scattered_frame(client, pdf, sizes, targets)
    X = df[["rid", "a", "colour"]]
    placement = _placement.place(client, X, df["y"], sample_weight=df["w"])
    check_placement(client, placement, X, pdf, sizes)
    assert sorted(placement.ranks) == sorted(set(targets))
    assert placement.workers == targets
    placement.release()


def test_a_worker_holding_only_empty_partitions_is_left_out(client):
    ws = workers_of(client)
    pdf = frame(60, seed=3)
    sizes = [10, 0, 20, 0, 1, 29, 0]
    targets = [ws[0], ws[3], ws[1], ws[3], ws[2], ws[0], ws[3]]
    df = scattered_frame(client, pdf, sizes, targets)
    placement = _placement.place(client, df[["rid", "a"]], df["y"])
    check_placement(client, placement, df[["rid", "a"]], pdf, sizes)
    assert ws[3] not in placement.ranks
    assert placement.offsets.tolist() == [0, 10, 10, 30, 30, 31, 60]
    placement.release()


def test_placement_of_dask_arrays_and_of_numpy_input(client):
    pdf = frame(90, seed=4)
    values = pdf[["rid", "a"]].to_numpy()
    # A 2-D array chunked along its columns too, and y chunked otherwise.
    X = da.from_array(values, chunks=((30, 1, 40, 19), (1, 1)))
    y = da.from_array(pdf["y"].to_numpy(), chunks=45)
    placement = _placement.place(client, X, y)
    check_placement(client, placement, X, pdf, [30, 1, 40, 19])
    placement.release()
    # numpy and pandas input is cut into one piece per worker and scattered.
    for X_local, y_local, w_local in [
        (values, pdf["y"].to_numpy(), pdf["w"].to_numpy()),
        (pdf[["rid", "a", "colour"]], pdf["y"], pdf["w"]),
    ]:
        placement = _placement.place(client, X_local, y_local, sample_weight=w_local)
        check_placement(client, placement, X_local, pdf)
        assert len(placement.parts) == 4 and len(placement.ranks) == 4
        placement.release()


def test_placement_refuses_collections_partitioned_unlike(client):
    pdf = frame(40)
    df = dd.from_pandas(pdf, npartitions=4)
    other = dd.from_pandas(pdf, npartitions=3)
    with pytest.raises(ValueError, match="4 partitions but y has 3"):
        _placement.place(client, df[["a"]], other["y"])
    with pytest.raises(TypeError, match="make y a Dask collection"):
        _placement.place(client, df[["a"]], pdf["y"])
    # Same count, different rows per partition: found where they are zipped.
    bad = dd.from_delayed([dask.delayed(pdf.iloc[:25]), dask.delayed(pdf.iloc[25:])], meta=pdf.iloc[:0])
    good = dd.from_delayed([dask.delayed(pdf.iloc[:20]), dask.delayed(pdf.iloc[20:])], meta=pdf.iloc[:0])
    with pytest.raises(ValueError, match="partition 0 has 20 rows of X but 25 of y"):
        _placement.place(client, good[["a"]], bad["y"])


# --- coding -------------------------------------------------------------------


def coding_frame():
    """Four partitions of labels that break coding partition by partition:
    a category and a class each on one partition only, labels of several
    types whose first spelling counts, a column of numbers as texts that is
    nominal because of one partition, nullable numbers and a category dtype."""
    rng = np.random.default_rng(8)
    parts = []
    for k, n in enumerate([12, 1, 15, 9]):
        colour = rng.choice(["red", " green", "green "], size=n).astype(object)
        if k == 2:
            colour[3] = "blue"  # only here
        # The first spelling of a number is its label: 1 (int) before 1.0
        # on the first partition, 3 on the third before 3.0 on the fourth.
        later = [1.0, "y", "z", True, 3 if k == 2 else 3.0]
        mixed = np.array([[1, "x", 1.0, 2][i % 4] if k < 2 else later[i % 5] for i in range(n)], dtype=object)
        texts = np.array([["1.5", "2", " 3"][i % 3] if k != 3 else ["abc", "2", "4"][i % 3]
                          for i in range(n)], dtype=object)
        count = pd.array([None if i % 4 == 0 else int(i % 3) for i in range(n)], dtype="Int64")
        y = rng.choice(["low", "high"], size=n).astype(object)
        if k == 3:
            y[:3] = "mid"  # only here
        parts.append(
            pd.DataFrame(
                {
                    "num": rng.normal(size=n),
                    "colour": colour,
                    "mixed": mixed,
                    "texts": texts,
                    "count": count,
                    "kind": pd.Categorical(rng.choice(["p", "q", "r"], size=n), categories=["r", "q", "p"]),
                    "y": y,
                }
            )
        )
    return parts


def same_labels(a, b):
    if a is None or b is None:
        return a is None and b is None
    return a.dtype == b.dtype and [(type(v), v) for v in a.tolist()] == [(type(v), v) for v in b.tolist()]


def codes_of(client, placement, coding):
    out = client.gather(client.map(_coding.apply_coding, placement.parts, coding=coding, pure=False))
    columns = [np.concatenate([cols[j] for cols, _ in out]) for j in range(len(out[0][0]))]
    y = None if out[0][1] is None else np.concatenate([ys for _, ys in out])
    return columns, y


@pytest.mark.parametrize(
    "categorical, ordinal",
    [(None, None), ("from_dtype", None), (["count", "kind", "colour"], ["num"]), ("from_dtype", ["count"])],
)
def test_codes_equal_the_local_estimators(client, categorical, ordinal):
    ws = workers_of(client)
    parts = coding_frame()
    meta = pd.concat(parts).iloc[:0].astype({c: object for c in ["colour", "mixed", "texts", "y"]})
    futures = [client.scatter(p, workers=[ws[k]], hash=False) for k, p in enumerate(parts)]
    df = dd.from_delayed(futures, meta=meta, verify_meta=False)
    X = df.drop(columns="y")
    placement = _placement.place(client, X, df["y"])
    coding = _coding.gather_coding(client, placement, categorical=categorical, ordinal=ordinal)

    Xc, yc = X.compute(), df["y"].compute()
    local_columns, encoding, _, shape = _data.encode_fit(Xc, categorical, ordinal)
    classes, y_codes = _data.class_codes(_data.target_1d(yc, shape[0]))
    tree = CARTClassifier(categorical=categorical, ordinal=ordinal, max_depth=1, min_parent=2, min_child=1)
    tree.fit(Xc, yc)
    for ref in (encoding, tree._encoding):
        assert coding.encoding.levels == ref.levels
        assert list(coding.encoding.names) == list(ref.names)
        for got, want in zip(coding.encoding.categories, ref.categories):
            assert same_labels(got, want)
    assert same_labels(coding.classes, classes) and same_labels(coding.classes, tree.classes_)
    assert "blue" in coding.encoding.categories[1].tolist() and "mid" in coding.classes.tolist()
    assert [(type(v), v) for v in coding.encoding.categories[2].tolist()[:3]] == [(int, 1), (int, 2), (int, 3)]
    columns, y = codes_of(client, placement, coding)
    for got, want in zip(columns, local_columns):
        np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(y, y_codes)
    placement.release()


def split_frames(first, second):
    return [pd.DataFrame(first), pd.DataFrame(second)]


@pytest.mark.parametrize(
    "parts, ordinal",
    [
        # One category spelt as a text on one worker and as a number on another.
        (split_frames({"c": ["1", "a"], "y": [0, 1]}, {"c": [1.5, 1.0], "y": [1, 0]}), None),
        # Classes that a model file writes alike, on two workers.
        (split_frames({"c": [1.0, 2.0], "y": [1, 2]}, {"c": [3.0, 4.0], "y": ["1", 2]}), None),
        # An ordinal column with a text on one worker only.
        (split_frames({"c": ["1", "2"], "y": [0, 1]}, {"c": ["3", "x"], "y": [1, 0]}), ["c"]),
        # A class missing on one worker only.
        (split_frames({"c": [1.0, 2.0], "y": ["a", "b"]}, {"c": [3.0, 4.0], "y": ["a", None]}), None),
    ],
)
def test_coding_errors_are_the_local_ones(client, parts, ordinal):
    ws = workers_of(client)
    meta = pd.DataFrame({"c": pd.Series([], dtype=object), "y": pd.Series([], dtype=object)})
    parts = [p.astype(object) for p in parts]
    futures = [client.scatter(p, workers=[ws[k]], hash=False) for k, p in enumerate(parts)]
    df = dd.from_delayed(futures, meta=meta, verify_meta=False)
    Xc, yc = df[["c"]].compute(), df["y"].compute()
    with pytest.raises(ValueError) as local:
        _data.encode_fit(Xc, None, ordinal)
        _data.class_codes(_data.target_1d(yc, len(yc)))
    placement = _placement.place(client, df[["c"]], df["y"])
    with pytest.raises(ValueError) as spread:
        _coding.gather_coding(client, placement, categorical=None, ordinal=ordinal)
    assert str(spread.value) == str(local.value)
    placement.release()
