"""Messages between the tasks of one fit, over Dask's own comm layer.

A fit runs one long task per worker (a "rank"). The ranks exchange bytes
worker to worker through two handlers that a worker plugin adds to every
worker: `cartree_deliver`, which drops a message into the fit's mailbox on
that worker, and `cartree_abort`, which stops the fit there. A scheduler
plugin knows each running fit's workers and client, meets the ranks at the
start, and aborts the fit on its other workers when one of its workers leaves,
its client leaves, or one of its tasks fails.

The Dask internals used here (handlers, `Worker.rpc`, `to_serialize`) are
those of the Debian release this targets; they are used in this module only.
"""

import asyncio
import collections
import concurrent.futures
import hashlib
import os
import threading
import time
import weakref

from distributed import WorkerPlugin
from distributed.diagnostics.plugin import SchedulerPlugin
from distributed.protocol.serialize import Serialize, to_serialize

WORKER_PLUGIN = "cartree-comm"
SCHEDULER_PLUGIN = "cartree-fits"

# Seconds between two looks at the abort flag while a thread waits.
POLL = 0.5
# How many ended fits a worker remembers, so that their late messages are
# dropped and a task that starts after its fit was aborted refuses to run.
_ENDED_KEPT = 4096
# Bound on the small calls a rank makes while it closes (no abort to wait for).
_CLOSE_TIMEOUT = 10.0


class FitError(RuntimeError):
    """A fit on a Dask cluster failed: `worker` is the worker where it went
    wrong (None when no worker was at fault), `reason` says what happened."""

    def __init__(self, reason, worker=None):
        where = f" on worker {worker}" if worker else ""
        super().__init__(f"the fit failed{where}: {reason}")
        self.reason = reason
        self.worker = worker

    def __reduce__(self):
        return (type(self), (self.reason, self.worker))


class FitAborted(Exception):
    """Raised in a rank whose fit was stopped, by itself or by another rank,
    the client or the scheduler; `worker` is where it went wrong, if known."""

    def __init__(self, reason, worker=None):
        super().__init__(reason if worker is None else f"{reason} (worker {worker})")
        self.reason = reason
        self.worker = worker

    def __reduce__(self):
        return (type(self), (self.reason, self.worker))


_build_id = None


def build_id():
    """The library's version and a digest of this build (the extension and
    the package's Python files), so that a fit refuses workers that load
    another build than the client."""
    global _build_id
    if _build_id is None:
        import cartree

        digest = hashlib.sha256()
        here = os.path.dirname(os.path.abspath(cartree.__file__))
        files = []
        for folder in (here, os.path.join(here, "dask")):
            if os.path.isdir(folder):
                for name in sorted(os.listdir(folder)):
                    if name.endswith((".py", ".so")):
                        files.append(os.path.join(folder, name))
        for path in files:
            digest.update(os.path.basename(path).encode())
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
        _build_id = f"{cartree.__version__}+{digest.hexdigest()[:16]}"
    return _build_id


def _as_bytes(payload):
    if isinstance(payload, bytes):
        return payload
    if hasattr(payload, "tobytes"):  # numpy arrays, memoryviews
        return payload.tobytes()
    return bytes(payload)


def _wire(payload):
    """A payload as Dask ships it without pickling: bytes, a bytearray or a
    numpy array as they are, another buffer as a flat memoryview of bytes."""
    if isinstance(payload, (bytes, bytearray)):
        return payload
    if type(payload).__module__ == "numpy" and hasattr(payload, "dtype"):
        return payload
    view = memoryview(payload)
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def _call(loop, coro, box=None, timeout=None):
    """Runs a coroutine on a worker's event loop and waits for it from
    another thread, looking at the box's abort flag every POLL seconds."""
    future = asyncio.run_coroutine_threadsafe(coro, loop)
    start = time.monotonic()
    while True:
        done, _ = concurrent.futures.wait([future], timeout=POLL)
        if done:
            return future.result()
        if box is not None and box.abort is not None:
            future.cancel()
            raise FitAborted(*box.abort)
        if timeout is not None and time.monotonic() - start > timeout:
            future.cancel()
            raise TimeoutError(f"no answer within {timeout} s")


def _tag(tag):
    if isinstance(tag, str):
        raise TypeError("a tag is bytes, not str")
    return bytes(tag)


# --- the worker's side ------------------------------------------------------


class _Mailbox:
    """One fit's messages on one worker, and its abort flag."""

    def __init__(self, fit, rank):
        self.fit = fit
        self.rank = rank
        self.cond = threading.Condition()
        self.messages = collections.defaultdict(collections.deque)
        self.abort = None  # (reason, worker) once the fit is stopped


class _WorkerState:
    """The mailboxes of the fits a worker takes part in. Kept outside the
    plugin, so that registering the plugin again (a second client) loses no
    running fit."""

    def __init__(self):
        self.lock = threading.Lock()
        self.open = {}  # fit id -> _Mailbox
        self.ended = collections.OrderedDict()  # fit id -> None or (reason, worker)

    def _end(self, fit, abort):
        self.ended[fit] = abort
        self.ended.move_to_end(fit)
        while len(self.ended) > _ENDED_KEPT:
            self.ended.popitem(last=False)

    def open_box(self, fit, rank):
        with self.lock:
            if fit in self.ended:
                abort = self.ended[fit]
                if abort is None:
                    raise FitAborted(f"the fit {fit} has already ended on this worker")
                raise FitAborted(*abort)
            if fit in self.open:
                raise FitAborted(f"the fit {fit} runs two tasks on one worker")
            box = self.open[fit] = _Mailbox(fit, rank)
            return box

    def close_box(self, box):
        with self.lock:
            self.open.pop(box.fit, None)
            self._end(box.fit, box.abort)
        with box.cond:
            box.messages.clear()
            box.cond.notify_all()

    def deliver(self, fit, tag, source, payload):
        if isinstance(payload, Serialize):  # an in-process comm hands it on as it is
            payload = payload.data
        with self.lock:
            box = self.open.get(fit)
            abort = self.ended.get(fit)
        if box is None:
            if abort is not None:
                return {"status": "aborted", "reason": abort[0], "worker": abort[1]}
            return {"status": "dropped"}
        with box.cond:
            if box.abort is not None:
                return {"status": "aborted", "reason": box.abort[0], "worker": box.abort[1]}
            box.messages[(bytes(tag), int(source))].append(payload)
            box.cond.notify_all()
        return {"status": "OK"}

    def abort(self, fit, reason, worker=None):
        with self.lock:
            box = self.open.get(fit)
            if box is None:
                if self.ended.get(fit) is None:
                    self._end(fit, (reason, worker))
                return
        with box.cond:
            if box.abort is None:
                box.abort = (reason, worker)
            box.cond.notify_all()

    def open_fits(self):
        with self.lock:
            return sorted(self.open)


_states = weakref.WeakKeyDictionary()
_states_lock = threading.Lock()


def _state(worker):
    with _states_lock:
        state = _states.get(worker)
        if state is None:
            state = _states[worker] = _WorkerState()
        return state


class CommPlugin(WorkerPlugin):
    """Adds `cartree_deliver(fit, tag, source, payload)` and
    `cartree_abort(fit, reason)` to a worker's handlers."""

    name = WORKER_PLUGIN

    def setup(self, worker):
        state = _state(worker)

        def cartree_deliver(fit, tag, source, payload):
            return state.deliver(fit, tag, source, payload)

        def cartree_abort(fit, reason, worker=None):
            state.abort(fit, reason, worker)
            return {"status": "OK"}

        def cartree_open_fits():
            return state.open_fits()

        worker.handlers["cartree_deliver"] = cartree_deliver
        worker.handlers["cartree_abort"] = cartree_abort
        worker.handlers["cartree_open_fits"] = cartree_open_fits


def open_fits(worker=None):
    """The fits with an open rank on this worker (from a task or `client.run`)."""
    if worker is None:
        from distributed import get_worker

        worker = get_worker()
    return _state(worker).open_fits()


class Rank:
    """One rank of a fit, on its worker: exchanges bytes with the other ranks.

    Every method may be called from any thread but the worker's event loop
    (the fit's task, which has seceded, and threads it starts); several
    threads may exchange at once under different tags. A tag is bytes; an
    exchange under a tag must be done by every rank it involves before the
    tag is used again between the same ranks (messages of one tag, source
    and destination are kept in order, so reuse in sequence is safe). Every
    wait wakes at least every `POLL` seconds to look at the abort flag and
    raises `FitAborted` once the fit is stopped.
    """

    def __init__(self, worker, fit, rank, box):
        self.fit = fit
        self.rank = rank
        self.address = worker.address
        self.addresses = []  # worker address of each rank, set at the rendezvous
        self.size = 0
        self._worker = worker
        self._loop = worker.loop.asyncio_loop
        self._state = _state(worker)
        self._box = box

    # The exchanges.

    def all_gather(self, tag, payload):
        """Every rank's payload, in rank order (this rank's own among them)."""
        key = b"g" + _tag(tag)
        self._post([(dest, key, payload) for dest in range(self.size)])
        return [self._take(key, source) for source in range(self.size)]

    def all_to_all(self, tag, payloads):
        """Sends payloads[d] to rank d; returns what each rank sent this one,
        in rank order."""
        payloads = list(payloads)
        if len(payloads) != self.size:
            raise ValueError(f"all_to_all takes {self.size} payloads, one per rank, not {len(payloads)}")
        key = b"a" + _tag(tag)
        self._post([(dest, key, payloads[dest]) for dest in range(self.size)])
        return [self._take(key, source) for source in range(self.size)]

    def send(self, tag, dest, payload):
        """Sends payload to rank dest; returns once it is in dest's mailbox."""
        self._post([(self._check_rank(dest), b"s" + _tag(tag), payload)])

    def receive(self, tag, source):
        """The next payload that rank source sent this one under tag."""
        return self._take(b"s" + _tag(tag), self._check_rank(source))

    def stopped(self):
        """True once the fit has been stopped (by any rank, the client or the scheduler)."""
        return self._box.abort is not None

    def abort(self, reason):
        """Stops the fit on every rank, naming this worker."""
        self._fail(reason, self.address)

    # The machinery.

    def _check_rank(self, r):
        r = int(r)
        if not 0 <= r < self.size:
            raise ValueError(f"rank {r} is out of range for a fit of {self.size} ranks")
        return r

    def _aborted(self):
        reason, worker = self._box.abort
        return FitAborted(reason, worker)

    def _fail(self, reason, worker):
        """Stops the fit: the scheduler first (so that it records this as the
        cause before any rank hears of it), then this worker."""
        if self._box.abort is None:
            try:
                self._run(
                    self._worker.scheduler.cartree_fit_abort(fit=self.fit, reason=reason, worker=worker),
                    abortable=False,
                    timeout=_CLOSE_TIMEOUT,
                )
            except Exception:  # the scheduler gone too: the client sees that
                pass
        self._state.abort(self.fit, reason, worker)

    def _run(self, coro, abortable=True, timeout=None):
        """Runs a coroutine on the worker's event loop and waits for it from
        this thread, looking at the abort flag every POLL seconds."""
        return _call(self._loop, coro, self._box if abortable else None, timeout)

    def _post(self, messages):
        """Delivers (dest, key, payload) messages, to other workers at once
        over Dask's comm, and waits for each to be in its mailbox."""
        if self._box.abort is not None:
            raise self._aborted()
        remote = []
        for dest, key, payload in messages:
            if dest == self.rank:
                self._state.deliver(self.fit, key, self.rank, _as_bytes(payload))
            else:
                remote.append((dest, key, _wire(payload)))
        if not remote:
            return
        replies = self._run(self._post_remote(remote))
        for (dest, _, _), reply in zip(remote, replies):
            if isinstance(reply, BaseException):
                address = self.addresses[dest]
                self._fail(f"rank {dest} could not be reached: {type(reply).__name__}: {reply}", address)
                raise self._aborted()
            if reply.get("status") == "aborted":
                self._state.abort(self.fit, reply.get("reason"), reply.get("worker"))
                raise self._aborted()

    async def _post_remote(self, remote):
        async def one(dest, key, payload):
            return await self._worker.rpc(self.addresses[dest]).cartree_deliver(
                fit=self.fit, tag=key, source=self.rank, payload=to_serialize(payload)
            )

        return await asyncio.gather(*(one(*m) for m in remote), return_exceptions=True)

    def _take(self, key, source):
        box = self._box
        with box.cond:
            while True:
                queue = box.messages.get((key, source))
                if queue:
                    payload = queue.popleft()
                    if not queue:
                        del box.messages[(key, source)]
                    break
                if box.abort is not None:
                    raise self._aborted()
                box.cond.wait(POLL)
        return _as_bytes(payload)

    def _rendezvous(self, version):
        """Meets the fit's other ranks through the scheduler, which compares
        every rank's build with the client's and holds the start timeout."""
        while True:
            reply = self._run(
                self._worker.scheduler.cartree_rendezvous(
                    fit=self.fit, rank=self.rank, address=self.address, version=version
                )
            )
            status = reply.get("status")
            if status == "ready":
                self.addresses = list(reply["workers"])
                self.size = len(self.addresses)
                return
            if status == "aborted":
                self._state.abort(self.fit, reply.get("reason"), reply.get("worker"))
                raise self._aborted()
            if status != "wait":
                raise FitAborted(f"the scheduler knows no fit {self.fit}", self.address)

    def _close(self):
        self._state.close_box(self._box)
        try:
            self._run(
                self._worker.scheduler.cartree_rank_done(fit=self.fit, rank=self.rank),
                abortable=False,
                timeout=_CLOSE_TIMEOUT,
            )
        except Exception:
            pass


def rank_task(fit, rank, address, body, *args):
    """The long task of one rank: leaves the worker's thread count, checks
    where it runs, meets the other ranks, runs body(rank_object, *args) and
    returns what body returns. A failure of body stops the fit everywhere."""
    from distributed import get_worker, secede

    secede()
    worker = get_worker()
    if worker.address != address:
        raise FitAborted(f"the task of rank {rank} ran on {worker.address}", address)
    state = _state(worker)
    # The scheduler counts the rank as open before it opens, so that the
    # client, which waits for open ranks to end, cannot miss one.
    reply = _call(worker.loop.asyncio_loop, worker.scheduler.cartree_rank_open(fit=fit, rank=rank),
                  timeout=_CLOSE_TIMEOUT)
    if reply.get("status") == "unknown":
        raise FitAborted(f"the scheduler knows no fit {fit}", address)
    if reply.get("status") == "aborted":
        state.abort(fit, reply.get("reason"), reply.get("worker"))
        raise FitAborted(reply.get("reason"), reply.get("worker"))
    try:
        box = state.open_box(fit, rank)
    except FitAborted:
        _call(worker.loop.asyncio_loop, worker.scheduler.cartree_rank_done(fit=fit, rank=rank),
              timeout=_CLOSE_TIMEOUT)
        raise
    comm = Rank(worker, fit, rank, box)
    try:
        comm._rendezvous(build_id())
        return body(comm, *args)
    except FitAborted:
        raise
    except BaseException as e:
        comm._fail(f"{type(e).__name__}: {e}", address)
        raise
    finally:
        comm._close()


# --- the scheduler's side -----------------------------------------------------


class _Fit:
    def __init__(self, fit, client, workers, keys, version, start_timeout):
        self.fit = fit
        self.client = client
        self.workers = list(workers)
        self.keys = list(keys)
        self.version = version
        self.deadline = time.monotonic() + float(start_timeout)
        self.start_timeout = float(start_timeout)
        self.arrived = set()  # ranks at the rendezvous
        self.opened = set()  # ranks that may hold a mailbox
        self.done = set()
        self.failure = None  # (reason, worker)
        self.ready = asyncio.Event()


class FitMonitor(SchedulerPlugin):
    """Knows the running fits; meets their ranks; aborts a fit on its other
    workers when a worker or the client leaves or a task fails."""

    name = SCHEDULER_PLUGIN

    def __init__(self):
        self.fits = {}
        self.keys = {}
        self.scheduler = None
        self._tasks = set()

    def __getstate__(self):
        return {}

    def __setstate__(self, state):
        self.__init__()

    async def start(self, scheduler):
        self.scheduler = scheduler
        scheduler.handlers.update(
            {
                "cartree_fit_begin": self.begin,
                "cartree_fit_end": self.end,
                "cartree_fit_abort": self.abort,
                "cartree_fit_status": self.status,
                "cartree_rendezvous": self.rendezvous,
                "cartree_rank_open": self.rank_open,
                "cartree_rank_done": self.rank_done,
            }
        )

    # Handlers.

    def begin(self, fit, client, workers, keys, version, start_timeout):
        self.fits[fit] = _Fit(fit, client, workers, keys, version, start_timeout)
        for key in keys:
            self.keys[key] = fit
        return {"status": "OK"}

    def end(self, fit):
        f = self.fits.pop(fit, None)
        if f is not None:
            for key in f.keys:
                self.keys.pop(key, None)
        return {"status": "OK"}

    def abort(self, fit, reason, worker=None):
        f = self.fits.get(fit)
        if f is not None:
            self._fail(f, reason, worker)
        return {"status": "OK"}

    def status(self, fit):
        f = self.fits.get(fit)
        if f is None:
            return {"status": "unknown"}
        self._check_start(f)
        return {
            "status": "failed" if f.failure else "running",
            "reason": f.failure[0] if f.failure else None,
            "worker": f.failure[1] if f.failure else None,
            "open": sorted(f.opened - f.done),
        }

    async def rendezvous(self, fit, rank, address, version):
        f = self.fits.get(fit)
        if f is None:
            return {"status": "unknown"}
        if f.failure is None:
            if f.workers[rank] != address:
                self._fail(f, f"rank {rank} started on {address}, not on {f.workers[rank]}", f.workers[rank])
            elif version != f.version:
                self._fail(
                    f,
                    f"the worker loads cartree {version}, the client {f.version}: "
                    "every worker needs the client's build",
                    address,
                )
            else:
                f.arrived.add(rank)
                if len(f.arrived) == len(f.workers):
                    f.ready.set()
        if f.failure is None and not f.ready.is_set():
            self._check_start(f)
            try:
                await asyncio.wait_for(f.ready.wait(), timeout=1.0)
            except asyncio.TimeoutError:
                pass
        if f.failure is not None:
            return {"status": "aborted", "reason": f.failure[0], "worker": f.failure[1]}
        if f.ready.is_set():
            return {"status": "ready", "workers": f.workers}
        return {"status": "wait"}

    def rank_open(self, fit, rank):
        f = self.fits.get(fit)
        if f is None:
            return {"status": "unknown"}
        if f.failure is not None:
            return {"status": "aborted", "reason": f.failure[0], "worker": f.failure[1]}
        f.opened.add(rank)
        return {"status": "OK"}

    def rank_done(self, fit, rank):
        f = self.fits.get(fit)
        if f is not None:
            f.done.add(rank)
        return {"status": "OK"}

    # Events of the scheduler.

    def remove_worker(self, scheduler, worker):
        for f in list(self.fits.values()):
            ranks = [r for r, w in enumerate(f.workers) if w == worker]
            if ranks:
                f.done.update(ranks)
                self._fail(f, "the worker left the cluster (its process ended or it was shut down)", worker)

    def remove_client(self, scheduler, client):
        for f in list(self.fits.values()):
            if f.client == client:
                self._fail(f, "the client that started the fit left", None)
                # No one is left to end it; forget it once its ranks are done.
                self._spawn(self._forget_later(f.fit))

    def transition(self, key, start, finish, *args, **kwargs):
        if finish != "erred":
            return
        fit = self.keys.get(key)
        f = self.fits.get(fit)
        if f is not None:
            worker = kwargs.get("worker")
            if worker is None:
                rank = f.keys.index(key)
                worker = f.workers[rank]
            text = kwargs.get("exception_text") or "its task failed"
            self._fail(f, text, worker)

    # The machinery.

    def _check_start(self, f):
        if f.failure is None and not f.ready.is_set() and time.monotonic() > f.deadline:
            missing = [w for r, w in enumerate(f.workers) if r not in f.arrived]
            self._fail(
                f,
                f"the fit's task did not start on the worker within {f.start_timeout:g} s "
                "(its threads may be busy with other work)",
                missing[0] if missing else None,
            )

    def _fail(self, f, reason, worker):
        if f.failure is not None:
            return
        f.failure = (reason, worker)
        f.ready.set()  # waiting ranks return and see the failure
        for address in sorted(set(f.workers)):
            if address in self.scheduler.workers:
                self._spawn(self._tell(address, f.fit, reason, worker))

    async def _tell(self, address, fit, reason, worker):
        try:
            await asyncio.wait_for(
                self.scheduler.rpc(address).cartree_abort(fit=fit, reason=reason, worker=worker),
                timeout=30,
            )
        except Exception:  # a worker that is gone has nothing to stop
            pass

    async def _forget_later(self, fit):
        for _ in range(600):
            f = self.fits.get(fit)
            if f is None or f.opened <= f.done:
                break
            await asyncio.sleep(0.1)
        self.end(fit)

    def _spawn(self, coro):
        task = asyncio.ensure_future(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)


def ensure_plugins(client):
    """Registers the worker and scheduler plugins once per client (the
    worker plugin reaches workers that join later too)."""
    if getattr(client, "_cartree_plugins", False):
        return
    client.register_scheduler_plugin(FitMonitor(), name=SCHEDULER_PLUGIN, idempotent=True)
    if not client.run_on_scheduler(_has_worker_plugin):
        client.register_worker_plugin(CommPlugin(), name=WORKER_PLUGIN)
    client._cartree_plugins = True


def _has_worker_plugin(dask_scheduler=None):
    return WORKER_PLUGIN in dask_scheduler.worker_plugins
