"""The bridge between the library's exchanges and a Python comm
(cartree._cartree_dist.CommCollective): a fixed script of exchanges run by
every rank on C++ threads, with the interpreter lock released, through a
fake comm over Python threads in this process and through cartree.dask's
comm on a LocalCluster; what each thread received is checked against a
digest computed here from the script's definitions. Also: failures in one
rank's comm end every rank with the library's code 10031 and keep the
exception for Python, a comm that says it was stopped stops the exchanges,
and wrong replies are failures, not crashes."""

import collections
import faulthandler
import functools
import queue
import sys
import threading
import time

import numpy as np
import pytest

from cartree import _cartree_dist as dist

FAILED = dist.EXCHANGE_FAILED
INVALID = dist.INVALID_ARGUMENT
assert (FAILED, INVALID) == (10031, 10004)

# Bounds that only a hang exceeds; no test measures speed.
HANG = 60.0


@pytest.fixture(autouse=True)
def no_hang():
    # A bridge that kept the interpreter lock would deadlock: end the run
    # with every thread's stack instead of hanging.
    faulthandler.dump_traceback_later(2 * HANG, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


# --- the script's definitions, written out again --------------------------------

M64 = (1 << 64) - 1
SIZES = [0, 1, 7, 255, 4096, 65537, 200003]
U = np.uint64


def mix(x):
    x = (x + 0x9E3779B97F4A7C15) & M64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & M64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & M64
    return x ^ (x >> 31)


def mix_array(x):
    with np.errstate(over="ignore"):
        x = x + U(0x9E3779B97F4A7C15)
        x = (x ^ (x >> U(30))) * U(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> U(27))) * U(0x94D049BB133111EB)
        return x ^ (x >> U(31))


@functools.lru_cache(maxsize=None)
def payload(seed, kind, t, i, source, dest):
    h = mix(seed)
    for part in (kind, t, i, source, dest):
        h = mix(h ^ part)
    if kind <= 1 and (i + t) % 3 == 2:
        size = 0
    else:
        size = SIZES[(kind + t + 2 * i + 3 * source + 5 * dest) % 7]
    with np.errstate(over="ignore"):
        k = U(h) + np.arange(size, dtype=np.uint64)
    return (mix_array(k) >> U(56)).astype(np.uint8).tobytes()


def received(seed, rounds, size, r, t):
    """The messages thread t of rank r receives, in the script's order."""
    out = []
    for i in range(rounds):
        out += [payload(seed, 0, t, i, s, 0) for s in range(size)]
        out += [payload(seed, 1, t, i, s, r) for s in range(size)]
        upto = r if r > 0 else size  # rank 0 gets the whole token back
        out.append(b"".join(payload(seed, 2, t, i, s, 0) for s in range(upto)))
        out += [payload(seed, 3, t, i, (r - 1) % size, j) for j in range(3)]
    return out


def digest_of(messages):
    stream = b"".join(len(m).to_bytes(8, "little") + m for m in messages)
    data = np.frombuffer(stream, dtype=np.uint8).astype(np.uint64)
    with np.errstate(over="ignore"):
        return int((data * mix_array(np.arange(len(data), dtype=np.uint64))).sum(dtype=np.uint64))


def expected(seed, rounds, size, threads):
    return [[digest_of(received(seed, rounds, size, r, t)) for t in range(threads)] for r in range(size)]


# --- a fake comm over threads ----------------------------------------------------


class FakeAborted(Exception):
    pass


class FakeGroup:
    """P ranks' mailboxes in one process. Messages are moved by a postman
    thread of its own, as a Dask worker's event loop moves them: nothing
    arrives unless the interpreter runs other threads while C++ waits."""

    def __init__(self, size):
        self.size = size
        self.cond = threading.Condition()
        self.mail = collections.defaultdict(collections.deque)
        self.outbox = queue.SimpleQueue()
        self.reason = None
        self.delivered = 0
        self.postman = threading.Thread(target=self._deliver, daemon=True)
        self.postman.start()

    def _deliver(self):
        while True:
            item = self.outbox.get()
            if item is None:
                return
            key, data = item
            with self.cond:
                self.mail[key].append(data)
                self.delivered += 1
                self.cond.notify_all()

    def post(self, key, data):
        if self.reason is not None:
            raise FakeAborted(self.reason)
        self.outbox.put((key, data))

    def take(self, key):
        deadline = time.monotonic() + HANG
        with self.cond:
            while True:
                if self.reason is not None:
                    raise FakeAborted(self.reason)
                box = self.mail.get(key)
                if box:
                    return box.popleft()
                if time.monotonic() > deadline:
                    self.reason = f"waited too long for {key}"
                    self.cond.notify_all()
                    raise FakeAborted(self.reason)
                self.cond.wait(0.05)

    def abort(self, reason):
        with self.cond:
            if self.reason is None:
                self.reason = reason
            self.cond.notify_all()

    def close(self):
        self.outbox.put(None)
        self.postman.join(HANG)


class FakeComm:
    """One rank's comm. fail=(operation, n, error): the n-th call of that
    operation raises error. reply: turns each payload handed back (a test of
    what the bridge accepts)."""

    def __init__(self, group, rank, fail=None, reply=None):
        self.group = group
        self.rank = rank
        self.size = group.size
        self.fail = fail
        self.reply = reply or (lambda b: b)
        self.lock = threading.Lock()
        self.calls = collections.Counter()
        self.inside = 0
        self.most_inside = 0
        self.aborts = []
        self.types = set()

    def _enter(self, operation, tag, *payloads):
        self.types.add(type(tag))
        self.types.update(type(p) for p in payloads)
        with self.lock:
            self.calls[operation] += 1
            self.inside += 1
            self.most_inside = max(self.most_inside, self.inside)
            n = self.calls[operation]
        if self.fail and self.fail[0] == operation and self.fail[1] == n:
            self._leave()
            raise self.fail[2]

    def _leave(self):
        with self.lock:
            self.inside -= 1

    def all_gather(self, tag, data):
        self._enter("all_gather", tag, data)
        try:
            for d in range(self.size):
                self.group.post(("g", tag, self.rank, d), data)
            return [self.reply(self.group.take(("g", tag, s, self.rank))) for s in range(self.size)]
        finally:
            self._leave()

    def all_to_all(self, tag, payloads):
        self._enter("all_to_all", tag, *payloads)
        try:
            assert type(payloads) is list and len(payloads) == self.size
            for d in range(self.size):
                self.group.post(("a", tag, self.rank, d), payloads[d])
            return [self.reply(self.group.take(("a", tag, s, self.rank))) for s in range(self.size)]
        finally:
            self._leave()

    def send(self, tag, dest, data):
        self._enter("send", tag, data)
        try:
            self.group.post(("s", tag, self.rank, dest), data)
        finally:
            self._leave()

    def receive(self, tag, source):
        self._enter("receive", tag)
        try:
            return self.reply(self.group.take(("s", tag, source, self.rank)))
        finally:
            self._leave()

    def stopped(self):
        self.calls["stopped"] += 1
        return self.group.reason is not None

    def abort(self, reason):
        self.aborts.append(reason)
        self.group.abort(f"rank {self.rank}: {reason}")


def run_ranks(comms, threads, rounds, seed, stop_poll=0.0):
    """Every rank's self-test at once, one Python thread per rank."""
    bridges = [dist.CommCollective(c, stop_poll=stop_poll) for c in comms]
    results = [None] * len(comms)

    def go(r):
        results[r] = dist.exchange_self_test(bridges[r], threads=threads, rounds=rounds, seed=seed)

    ranks = [threading.Thread(target=go, args=(r,)) for r in range(len(comms))]
    for t in ranks:
        t.start()
    for t in ranks:
        t.join(HANG)
    assert not any(t.is_alive() for t in ranks), "a rank did not end"
    return results, bridges


# --- the script, on the library's own collective and through the bridge -----------


@pytest.mark.parametrize("size,threads,rounds,seed", [(1, 2, 3, 1), (2, 3, 4, 2), (4, 3, 4, 3), (5, 1, 7, 4)])
def test_script_over_the_librarys_thread_collective_gives_the_digests_computed_here(size, threads, rounds, seed):
    results = dist.thread_exchange_self_test(size, threads=threads, rounds=rounds, seed=seed)
    assert [code for code, _ in results] == [0] * size
    assert [d for _, d in results] == expected(seed, rounds, size, threads)


def test_the_script_covers_empty_exchanges_and_every_size():
    sizes = collections.Counter()
    for t in range(3):
        for i in range(4):
            for s in range(4):
                sizes[len(payload(3, 0, t, i, s, 0))] += 1
                for d in range(4):
                    sizes[len(payload(3, 1, t, i, s, d))] += 1
    assert set(sizes) == set(SIZES)
    # A whole exchange of empty payloads on every rank.
    assert all(len(payload(3, k, 2, 0, s, d)) == 0 for k in (0, 1) for s in range(4) for d in range(4))


@pytest.mark.parametrize("size,threads,rounds,seed", [(1, 2, 3, 11), (2, 3, 4, 12), (4, 3, 4, 13)])
def test_script_through_the_bridge_over_python_threads(size, threads, rounds, seed):
    group = FakeGroup(size)
    comms = [FakeComm(group, r) for r in range(size)]
    try:
        results, bridges = run_ranks(comms, threads, rounds, seed)
    finally:
        group.close()
    assert [code for code, _ in results] == [0] * size
    assert [d for _, d in results] == expected(seed, rounds, size, threads)
    # The same as the library's own collective gives.
    assert results == [tuple(x) for x in dist.thread_exchange_self_test(size, threads, rounds, seed)]
    for c, b in zip(comms, bridges):
        assert c.types == {bytes}  # tags and payloads arrive as bytes
        assert c.aborts == [] and not b.failed and not b.stopped and b.error is None and b.reason == ""
        b.raise_error()  # nothing to raise
        assert c.calls["all_gather"] == c.calls["all_to_all"] == threads * rounds
        assert c.calls["send"] == c.calls["receive"] == 4 * threads * rounds
    # Every message went through the postman, a Python thread that ran while
    # the ranks' C++ threads waited.
    assert group.delivered == size * size * 2 * threads * rounds + size * 4 * threads * rounds
    if threads > 1 and size > 1:
        # The threads of one rank were in the comm at once, under their own tags.
        assert any(c.most_inside > 1 for c in comms)


def test_the_lock_is_released_while_cpp_waits_for_python_to_move_messages():
    # One rank of two, run from this thread, whose peer is only played once
    # this thread's C++ side is waiting: the peer's Python thread must run
    # meanwhile, and so must the postman.
    group = FakeGroup(2)
    comms = [FakeComm(group, 0), FakeComm(group, 1)]
    bridges = [dist.CommCollective(c, stop_poll=0) for c in comms]
    waiting = threading.Event()
    out = {}

    def peer():
        # The other rank starts only once rank 0 has posted its first
        # all-gather, that is once its C++ threads are at work.
        deadline = time.monotonic() + HANG
        while not waiting.is_set() and time.monotonic() < deadline:
            with group.cond:
                if any(k[0] == "g" and k[2] == 0 for k in group.mail):
                    waiting.set()
                    break
            time.sleep(0.001)
        out[1] = dist.exchange_self_test(bridges[1], threads=2, rounds=3, seed=21)

    t = threading.Thread(target=peer)
    t.start()
    try:
        out[0] = dist.exchange_self_test(bridges[0], threads=2, rounds=3, seed=21)
    finally:
        t.join(HANG)
        group.close()
    assert waiting.is_set()
    assert [out[0], out[1]] == [(0, d) for d in expected(21, 3, 2, 2)]


def as_float64(b):
    """The same bytes as a numpy array of doubles, where they fill whole doubles."""
    a = np.frombuffer(b, dtype=np.uint8)
    return a.view(np.float64) if len(b) % 8 == 0 else a


@pytest.mark.parametrize(
    "reply",
    [bytearray, memoryview, lambda b: np.frombuffer(b, dtype=np.uint8), as_float64],
    ids=["bytearray", "memoryview", "numpy uint8", "numpy float64"],
)
def test_replies_may_be_any_contiguous_buffer(reply):
    group = FakeGroup(3)
    comms = [FakeComm(group, r, reply=reply) for r in range(3)]
    try:
        results, _ = run_ranks(comms, 2, 3, 31)
    finally:
        group.close()
    assert results == [(0, d) for d in expected(31, 3, 3, 2)]


class Faulty(FakeComm):
    """A comm that moves the bytes wrongly, to show that the digests catch it."""

    def __init__(self, group, rank, fault):
        super().__init__(group, rank)
        self.fault = fault
        self.bursts = 0

    def all_gather(self, tag, data):
        got = super().all_gather(tag, data)
        if self.fault == "sources swapped" and self.rank == 1 and any(got):
            got[0], got[1] = got[1], got[0]
        return got

    def all_to_all(self, tag, payloads):
        got = super().all_to_all(tag, payloads)
        if self.fault == "a byte lost" and self.rank == 2:
            got = [g[:-1] if len(g) > 1000 else g for g in got]
        return got

    def receive(self, tag, source):
        got = super().receive(tag, source)
        if self.fault == "a byte changed" and self.rank == 0 and len(got) > 100:
            got = got[:50] + bytes([got[50] ^ 1]) + got[51:]
        return got


@pytest.mark.parametrize("fault", ["sources swapped", "a byte lost", "a byte changed"])
def test_a_transport_fault_changes_the_digest(fault):
    group = FakeGroup(3)
    comms = [Faulty(group, r, fault) for r in range(3)]
    try:
        results, _ = run_ranks(comms, 2, 4, 41)
    finally:
        group.close()
    assert [code for code, _ in results] == [0, 0, 0]
    want = expected(41, 4, 3, 2)
    victim = {"sources swapped": 1, "a byte lost": 2, "a byte changed": 0}[fault]
    assert results[victim][1] != want[victim]
    assert [results[r][1] for r in range(3) if r != victim] == [want[r] for r in range(3) if r != victim]


# --- failures ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "operation,n",
    [("all_gather", 1), ("all_to_all", 3), ("send", 5), ("receive", 7), ("receive", 1)],
)
@pytest.mark.parametrize("victim", [0, 2])
def test_an_exception_in_one_ranks_comm_ends_every_rank_with_10031(operation, n, victim):
    size, threads = 4, 3
    error = ZeroDivisionError(f"the link of rank {victim} broke")
    group = FakeGroup(size)
    comms = [FakeComm(group, r, fail=(operation, n, error) if r == victim else None) for r in range(size)]
    try:
        results, bridges = run_ranks(comms, threads, 6, 51)
    finally:
        group.close()
    assert [code for code, _ in results] == [FAILED] * size
    b = bridges[victim]
    assert b.failed and b.stopped
    assert b.error is error  # the very exception, kept for Python
    assert b.reason == f"ZeroDivisionError: the link of rank {victim} broke"
    for _ in range(2):  # raised again as often as asked
        with pytest.raises(ZeroDivisionError) as raised:
            b.raise_error()
        assert raised.value is error
    # The victim asked its comm to stop the others, once, with the reason.
    assert comms[victim].aborts == [b.reason]
    assert group.reason == f"rank {victim}: {b.reason}"
    for r in range(size):
        if r != victim:
            other = bridges[r]
            assert other.stopped
            assert comms[r].aborts == []  # the comm had stopped already
            if other.failed:  # it was inside the comm when the stop came
                assert isinstance(other.error, FakeAborted) and str(other.error) == group.reason
    # After a failure every operation fails at once, without the comm.
    before = sum(comms[victim].calls.values())
    assert b.all_gather(b"late", b"x") == (FAILED, [])
    assert b.receive(b"late", 0) == (FAILED, b"")
    assert sum(comms[victim].calls.values()) == before


def test_a_comm_that_says_it_was_stopped_stops_the_exchanges():
    group = FakeGroup(3)
    group.abort("the client left")
    comms = [FakeComm(group, r) for r in range(3)]
    try:
        results, bridges = run_ranks(comms, 2, 3, 61)
    finally:
        group.close()
    assert [code for code, _ in results] == [FAILED] * 3
    for c, b in zip(comms, bridges):
        # Seen before any exchange: no call, no exception, nothing to raise.
        assert c.calls["stopped"] >= 1
        assert sum(v for k, v in c.calls.items() if k != "stopped") == 0
        assert b.stopped and not b.failed and b.error is None and b.reason == ""
        b.raise_error()
        assert b.send(b"t", 0, b"x") == FAILED


def test_a_stop_from_outside_while_the_ranks_exchange_ends_them_all():
    group = FakeGroup(3)
    comms = [FakeComm(group, r) for r in range(3)]
    # Stop once the ranks are well into the script.
    def stop():
        deadline = time.monotonic() + HANG
        while group.delivered < 40 and time.monotonic() < deadline:
            time.sleep(0.001)
        group.abort("the scheduler stopped the fit")

    stopper = threading.Thread(target=stop)
    stopper.start()
    try:
        results, bridges = run_ranks(comms, 3, 1000, 62)
    finally:
        stopper.join(HANG)
        group.close()
    assert [code for code, _ in results] == [FAILED] * 3
    for c, b in zip(comms, bridges):
        assert b.stopped and c.aborts == []
        assert b.error is None or str(b.error) == "the scheduler stopped the fit"


def bad_replies(kind):
    class Bad(FakeComm):
        def all_gather(self, tag, data):
            got = super().all_gather(tag, data)
            if kind == "too few":
                return got[:-1]
            if kind == "not bytes":
                return [len(g) for g in got]
            if kind == "not a sequence":
                return 17
            return got

        def receive(self, tag, source):
            got = super().receive(tag, source)
            return "text" if kind == "text" else got

    return Bad


@pytest.mark.parametrize(
    "kind,error,message",
    [
        ("too few", ValueError, "the comm's all_gather gave 1 payloads for 2 ranks"),
        ("not bytes", TypeError, "the comm's all_gather gave an object of type int, not bytes or a buffer"),
        ("not a sequence", TypeError, "the comm's reply is not a sequence of payloads"),
        ("text", TypeError, "the comm's receive gave an object of type str, not bytes or a buffer"),
    ],
)
def test_a_wrong_reply_is_a_failure_with_a_clear_reason(kind, error, message):
    group = FakeGroup(2)
    comms = [bad_replies(kind)(group, r) for r in range(2)]
    try:
        results, bridges = run_ranks(comms, 1, 2, 71)
    finally:
        group.close()
    assert [code for code, _ in results] == [FAILED] * 2
    for b in bridges:
        # Each rank met the wrong reply itself, or the other's stop.
        assert isinstance(b.error, (error, FakeAborted))
    first = [b for b in bridges if isinstance(b.error, error)]
    assert first and all(b.reason == f"{error.__name__}: {message}" for b in first)


def test_the_operations_one_by_one():
    group = FakeGroup(2)
    comms = [FakeComm(group, r) for r in range(2)]
    b0, b1 = (dist.CommCollective(c) for c in comms)
    assert (b0.rank, b0.size, b1.rank, b1.size) == (0, 2, 1, 2)
    try:
        # Arguments the library refuses: nothing is sent, the collective goes on.
        assert b0.send(b"t", 2, b"x") == INVALID
        assert b0.send(b"t", -1, b"x") == INVALID
        assert b0.receive(b"t", 5) == (INVALID, b"")
        assert b0.all_to_all(b"t", [b"x"]) == (INVALID, [])
        assert sum(comms[0].calls.values()) == 0 and not b0.stopped
        # A message to oneself, and along a chain; big payloads too.
        big = bytes(range(256)) * 8193  # past the size copied without the lock
        assert b0.send(b"self", 0, big) == 0
        assert b0.receive(b"self", 0) == (0, big)
        assert b1.send(b"chain", 0, b"") == 0
        assert b0.receive(b"chain", 1) == (0, b"")
        # The tag and the operation both name an exchange.
        out = {}
        t = threading.Thread(target=lambda: out.update(a=b1.all_gather(b"x", big[:-1]), b=b1.all_to_all(b"x", [b"to 0", b"to 1"])))
        t.start()
        assert b0.all_gather(b"x", b"zero") == (0, [b"zero", big[:-1]])
        assert b0.all_to_all(b"x", [b"self", b"for 1"]) == (0, [b"self", b"to 0"])
        t.join(HANG)
        assert out == {"a": (0, [b"zero", big[:-1]]), "b": (0, [b"for 1", b"to 1"])}
    finally:
        group.close()


class Minimal:
    """A comm of one rank, without abort."""

    rank, size = 0, 1

    def __init__(self):
        self.sent = collections.defaultdict(collections.deque)

    def all_gather(self, tag, data):
        return [data]

    def all_to_all(self, tag, payloads):
        return list(payloads)

    def send(self, tag, dest, data):
        self.sent[tag].append(data)

    def receive(self, tag, source):
        return self.sent[tag].popleft()

    def stopped(self):
        return False


def test_a_comm_without_abort_is_enough_and_a_broken_one_is_refused():
    # No abort method: a failure is still final on this rank.
    b = dist.CommCollective(Minimal())
    assert b.all_gather(b"t", b"x") == (0, [b"x"])
    assert dist.exchange_self_test(b, threads=1, rounds=2, seed=5) == (0, expected(5, 2, 1, 1)[0])

    class Breaks(Minimal):
        def all_gather(self, tag, data):
            raise KeyError("gone")

    b = dist.CommCollective(Breaks())
    assert b.all_gather(b"t", b"x") == (FAILED, [])
    assert b.failed and b.stopped and b.reason == "KeyError: 'gone'"
    assert b.send(b"t", 0, b"x") == FAILED

    class StoppedBreaks(Minimal):
        def stopped(self):
            raise OSError("the flag is gone")

    b = dist.CommCollective(StoppedBreaks(), stop_poll=0)
    assert b.stopped and b.failed and b.reason == "OSError: the flag is gone"
    assert dist.exchange_self_test(b, threads=2, rounds=1) == (FAILED, [0, 0])

    class NoSend(Minimal):
        send = None

    with pytest.raises(TypeError, match="send is not callable"):
        dist.CommCollective(NoSend())
    with pytest.raises(TypeError, match="has no method all_gather"):
        dist.CommCollective(object())

    class Unready(Minimal):
        size = 0  # before the rendezvous

    with pytest.raises(ValueError, match=r"rank 0 of 0"):
        dist.CommCollective(Unready())
    with pytest.raises(ValueError, match="stop_poll"):
        dist.CommCollective(Minimal(), stop_poll=-1)
    with pytest.raises(ValueError, match="threads"):
        dist.exchange_self_test(dist.CommCollective(Minimal()), threads=0)


def test_stopped_is_asked_at_most_every_stop_poll_seconds():
    class Counting(Minimal):
        asked = 0

        def stopped(self):
            Counting.asked += 1
            return False

    b = dist.CommCollective(Counting(), stop_poll=3600)
    for _ in range(100):
        assert not b.stopped
    assert Counting.asked == 1


# --- on a Dask cluster, through cartree.dask's comm ------------------------------------


def dask_parts():
    pytest.importorskip("distributed")
    try:
        from cartree.dask import _comm, _placement
    except ImportError as e:
        pytest.skip(f"cartree.dask's comm is not in this build yet: {e}")
    if not hasattr(_placement, "run_fit") or not hasattr(_comm, "Rank"):
        pytest.skip("cartree.dask's comm is not in this build yet (no _placement.run_fit)")
    return _comm, _placement


@pytest.fixture(scope="module")
def client():
    dask_parts()
    import cloudpickle
    from distributed import Client, LocalCluster

    # The workers cannot import this file: its functions travel by value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    with LocalCluster(
        n_workers=4,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=50,
    ) as cluster, Client(cluster) as c:
        yield c


class FailingRank:
    """A worker's comm whose n-th all_to_all raises on one rank."""

    def __init__(self, rank, victim, n):
        self._rank = rank
        self.rank, self.size = rank.rank, rank.size
        self.victim, self.n, self.count = victim, n, 0
        self.lock = threading.Lock()

    def all_to_all(self, tag, payloads):
        with self.lock:
            self.count += 1
            fails = self.rank == self.victim and self.count == self.n
        if fails:
            raise ArithmeticError(f"rank {self.rank}'s comm fails")
        return self._rank.all_to_all(tag, payloads)

    def __getattr__(self, name):
        return getattr(self._rank, name)


def bridge_body(rank, threads, rounds, seed, victim=None):
    from distributed import get_worker

    comm = rank if victim is None else FailingRank(rank, victim, 2)
    bridge = dist.CommCollective(comm)
    code, digests = dist.exchange_self_test(bridge, threads=threads, rounds=rounds, seed=seed)
    # How this rank ended, for the test to ask the worker afterwards.
    error = None if bridge.error is None else type(bridge.error).__name__
    get_worker().__dict__.setdefault("cartree_bridge_outcomes", {})[seed] = (rank.rank, code, error, bridge.reason)
    if code:
        bridge.raise_error()
        raise RuntimeError(f"the exchanges ended with {code} and no exception")
    return code, digests


def test_script_through_the_bridge_on_a_local_cluster(client):
    _comm, _placement = dask_parts()
    workers = sorted(client.scheduler_info()["workers"])
    assert len(workers) == 4
    results = _placement.run_fit(client, workers, bridge_body, [(3, 4, 81)] * 4)
    assert results == [(0, d) for d in expected(81, 4, 4, 3)]
    # Three of the four, in another order.
    chosen = [workers[2], workers[0], workers[3]]
    results = _placement.run_fit(client, chosen, bridge_body, [(2, 3, 82)] * 3)
    assert results == [(0, d) for d in expected(82, 3, 3, 2)]


def test_an_exception_in_one_workers_comm_fails_the_fit_naming_it(client):
    _comm, _placement = dask_parts()
    workers = sorted(client.scheduler_info()["workers"])
    with pytest.raises(_comm.FitError) as raised:
        _placement.run_fit(client, workers, bridge_body, [(3, 50, 91, 2)] * 4)
    assert raised.value.worker == workers[2]
    assert "ArithmeticError: rank 2's comm fails" in str(raised.value)
    # Every rank ended with 10031; the victim kept its own exception, the
    # others the comm's stop (or saw only that the comm had stopped).
    outcomes = client.run(lambda dask_worker: dask_worker.__dict__.get("cartree_bridge_outcomes", {}).get(91))
    assert sorted(outcomes) == workers
    by_rank = sorted(outcomes.values())
    assert [(r, code) for r, code, _, _ in by_rank] == [(r, FAILED) for r in range(4)]
    assert by_rank[2][2:] == ("ArithmeticError", "ArithmeticError: rank 2's comm fails")
    for r, _, error, reason in by_rank[:2] + by_rank[3:]:
        assert error in ("FitAborted", None)
        assert error is None or "rank 2's comm fails" in reason
    # The cluster is fine afterwards.
    assert _placement.run_fit(client, workers[:2], bridge_body, [(1, 2, 92)] * 2) == [
        (0, d) for d in expected(92, 2, 2, 1)
    ]
