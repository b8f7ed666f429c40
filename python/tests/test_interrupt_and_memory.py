"""Ctrl-C during a fit, a temporary directory that fills up, data larger
than the module copies (a memmap read in place), and the module without
scikit-learn."""

import errno
import os
import signal
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

from cartree import CARTClassifier, CARTRegressor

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
        from cartree import CARTClassifier, CARTRegressor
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
    # Large enough that what a fit allocates whatever the data (some 200 KB)
    # is well below a quarter of X.
    n, p = 100000, 6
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


FILL_THE_DISK = """
    import errno, os, sys
    import numpy as np
    from cartree import CARTClassifier
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100000, 4))
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    try:
        # The data on files alone, or as many as a small budget holds in memory.
        budget = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        CARTClassifier(temp_dir=sys.argv[1], threads=int(sys.argv[2]), max_depth=12,
                       min_parent=2, min_child=1, memory_budget=budget).fit(X, y)
    except OSError as e:
        print("OSError", e.errno, e.filename, e)
    except BaseException as e:
        print(type(e).__name__, e)
    else:
        print("finished")
    print("left:", os.listdir(sys.argv[1]))
"""


def disk_use(directory):
    total = 0
    for root, _, files in os.walk(directory):
        for name in files:
            try:
                total += os.stat(os.path.join(root, name)).st_blocks * 512
            except FileNotFoundError:
                pass
    return total


def disk_use_of_the_growth(directory):
    """The most the growth of FILL_THE_DISK puts on disk while it loads the
    records, and then while it splits the nodes, seen at its progress reports."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100000, 4))
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    seen = []
    CARTClassifier(temp_dir=str(directory), threads=1, max_depth=12, min_parent=2, min_child=1,
                   memory_budget=0,
                   progress=lambda info: seen.append((info.nodes, disk_use(directory)))).fit(X, y)
    return (max(b for nodes, b in seen if nodes == 0), max(b for nodes, b in seen if nodes > 0))


def small_file_system(path, size):
    """A tmpfs of `size` bytes mounted at `path`, or None where mounting is not allowed."""
    path.mkdir()
    if os.geteuid() != 0:
        return None
    out = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                         capture_output=True, text=True, check=False)
    return path if out.returncode == 0 else None


@pytest.mark.parametrize("stage", ["loading", "growing"])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_full_temporary_file_system_is_an_os_error_naming_it(tmp_path, stage, threads):
    if stage == "loading":
        size = 1 << 20
    else:
        # Between what loading and what the splits need: the disk fills as
        # the nodes split, where the library used to report an interrupt.
        measured = tmp_path / "measured"
        measured.mkdir()
        loading, growing = disk_use_of_the_growth(measured)
        assert growing > 1.5 * loading
        size = (loading + growing) // 2
    disk = small_file_system(tmp_path / "disk", size)
    if disk is None:
        pytest.skip("no tmpfs can be mounted here (needs root)")
    try:
        out = run_python(FILL_THE_DISK, str(disk), str(threads))
    finally:
        subprocess.run(["umount", str(disk)], check=False)
    assert out.returncode == 0, out.stderr
    result, left = out.stdout.strip().splitlines()
    assert left == "left: []"
    assert result.startswith("OSError "), result
    assert "KeyboardInterrupt" not in out.stdout + out.stderr
    _, number, filename, message = result.split(" ", 3)
    if number == "None":  # no reason found: the message names the directory
        assert filename == "None" and f"'{disk}'" in message
    else:
        assert int(number) == errno.ENOSPC and filename == str(disk)
        assert "No space left on device" in message
    assert "temporary files" in message


def test_a_file_size_limit_is_an_os_error_not_an_interrupt(tmp_path):
    # Without root: the process may write files of 1 MB at most, and ignores
    # the signal that the limit sends.
    code = (
        "import resource, signal\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))\n"
        + textwrap.dedent(FILL_THE_DISK)
    )
    for threads, budget in ((1, 0), (4, 0), (1, 1 << 18), (4, 1 << 18)):
        out = run_python(code, str(tmp_path), str(threads), str(budget))
        assert out.returncode == 0, out.stderr
        result, left = out.stdout.strip().splitlines()
        assert left == "left: []" and result.startswith("OSError "), result
        _, number, filename, message = result.split(" ", 3)
        assert number == str(errno.EFBIG) or ("ulimit -f" in message and str(tmp_path) in message)
