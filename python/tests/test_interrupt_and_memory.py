"""Ctrl-C during a fit, data larger than the module copies (a memmap read in
place), and the module without scikit-learn."""

import os
import signal
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np

from cartree import CARTRegressor

HERE = os.path.dirname(__file__)


def run_python(code, *args, timeout=120):
    env = dict(os.environ)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True, text=True, timeout=timeout, env=env, check=False,
    )


def test_ctrl_c_stops_a_fit_with_keyboard_interrupt_and_removes_the_files(tmp_path):
    # SIGINT arrives from another thread while the library works without the
    # interpreter lock: the interrupt poller turns it into KeyboardInterrupt.
    out = run_python(
        """
        import os, signal, sys, threading
        import numpy as np
        from cartree import CARTClassifier
        rng = np.random.default_rng(0)
        X = rng.normal(size=(200000, 4))
        y = (X[:, 0] + X[:, 1] > 0).astype(int)
        sent = threading.Event()
        def progress(info):
            if not sent.is_set():
                sent.set()
                threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()
        try:
            CARTClassifier(temp_dir=sys.argv[1], max_depth=10, min_parent=2, min_child=1,
                           progress=progress).fit(X, y)
        except KeyboardInterrupt:
            print("interrupted")
        else:
            print("finished")
        """,
        str(tmp_path),
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "interrupted"
    assert os.listdir(tmp_path) == []


def test_a_signal_handler_of_the_program_is_honoured(tmp_path):
    out = run_python(
        """
        import os, signal, sys
        import numpy as np
        from cartree import CARTRegressor
        class Stop(Exception):
            pass
        def handler(signum, frame):
            raise Stop()
        signal.signal(signal.SIGUSR1, handler)
        rng = np.random.default_rng(0)
        X = rng.normal(size=(50000, 3))
        def progress(info):
            os.kill(os.getpid(), signal.SIGUSR1)
        try:
            CARTRegressor(temp_dir=sys.argv[1], progress=progress).fit(X, X[:, 0])
        except Stop:
            print("stopped")
        """,
        str(tmp_path),
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "stopped"
    assert os.listdir(tmp_path) == []


def test_a_memmap_is_read_in_place(tmp_path, scratch):
    n, p = 20000, 6
    path = tmp_path / "X.npy"
    X = np.lib.format.open_memmap(path, mode="w+", dtype=np.float64, shape=(n, p))
    X[:] = np.random.default_rng(4).normal(size=(n, p))
    y = 2.0 * (X[:, 0] > 0.3) + X[:, 1]
    X.flush()
    del X
    X = np.load(path, mmap_mode="r")
    est = CARTRegressor(temp_dir=scratch, max_depth=3)
    tracemalloc.start()
    est.fit(X, y)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < X.nbytes / 4, f"fit allocated {peak} bytes for {X.nbytes} bytes of X"
    in_memory = CARTRegressor(temp_dir=scratch, max_depth=3).fit(np.array(X), y)
    np.testing.assert_array_equal(est.predict(X[:2000]), in_memory.predict(X[:2000]))
    assert est.tree_.node_count == in_memory.tree_.node_count > 3


def test_the_module_works_without_scikit_learn():
    out = run_python(
        """
        import sys
        sys.modules["sklearn"] = None  # as if it were not installed
        import numpy as np
        import cartree
        assert not cartree._compat.HAVE_SKLEARN
        X = np.arange(200.0).reshape(-1, 1)
        y = np.where(X[:, 0] > 120, "b", "a")
        est = cartree.CARTClassifier(min_parent=10, min_child=5).set_params(max_depth=2)
        assert est.get_params()["max_depth"] == 2
        assert repr(est) == "CARTClassifier(max_depth=2, min_child=5, min_parent=10)"
        est.fit(X, y)
        assert est.score(X, y) == 1.0
        try:
            cartree.CARTRegressor().predict(X)
        except cartree.NotFittedError:
            print("ok")
        """
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
