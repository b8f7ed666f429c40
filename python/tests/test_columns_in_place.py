"""Columns of every native number type read where they lie: a numeric pandas
frame or array of any such type fits the model of its float64 copy, without
the module copying it; the values checks (infinities, the missing-value
code) and the class coding without a sort agree with plain numpy
references."""

import tracemalloc

import numpy as np
import pytest

from cartree import CARTClassifier, CARTRegressor, _data

SMALL = dict(max_depth=4, min_parent=40, min_child=15)
MISSING_CODE = -np.finfo(np.float64).max

# One column of each type the module reads in place, with values that its
# float64 copy rounds (int64 and uint64 beyond 2^53) and NaN where the type
# has it.
TYPES = ["float64", "float32", "int64", "int32", "int16", "int8", "uint64", "uint32", "uint16",
         "uint8", "bool"]


def typed_columns(n, seed):
    rng = np.random.default_rng(seed)
    out = {}
    for j, name in enumerate(TYPES):
        kind = np.dtype(name)
        if kind.kind == "f":
            v = rng.normal(scale=3, size=n).astype(kind)
            v[rng.random(n) < 0.05] = np.nan
        elif kind.kind == "b":
            v = rng.random(n) < 0.4
        else:
            info = np.iinfo(kind)
            if kind.itemsize == 8:
                # Neighbours beyond 2^53 that become one double, or two.
                base = np.int64(2**60) if kind.kind == "i" else np.uint64(2**63)
                v = (base + rng.integers(0, 4096, size=n).astype(kind) * 97).astype(kind)
                if kind.kind == "i":
                    v[rng.random(n) < 0.5] *= -1
            else:
                v = rng.integers(info.min, info.max, size=n, endpoint=True).astype(kind)
        out[f"x{j}"] = v
    return out


def target_of(columns):
    """A target that depends on several of the columns, of their float64 values."""
    f = {k: np.nan_to_num(v.astype(np.float64)) for k, v in columns.items()}
    score = (
        (f["x0"] > 0.5) + (f["x2"] > 0) + (f["x3"] > 0) + 0.8 * f["x10"] + (f["x6"] > 2.0**63 + 2048 * 97)
        + (f["x9"] > 128) + (f["x1"] < -1)
    )
    return score


def frame_of(columns):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(columns)


def float64_of(columns):
    return np.column_stack([v.astype(np.float64) for v in columns.values()])


@pytest.mark.parametrize("kind", [CARTClassifier, CARTRegressor])
def test_a_numeric_frame_fits_the_model_of_its_float64_array(scratch, kind):
    columns = typed_columns(3000, seed=5)
    score = target_of(columns)
    y = np.digitize(score, [2, 3, 4]) if kind is CARTClassifier else score
    frame = frame_of(columns)
    assert [str(t) for t in frame.dtypes] == TYPES
    plain = float64_of(columns)
    base = kind(temp_dir=scratch, **SMALL).fit(plain, y)
    est = kind(temp_dir=scratch, **SMALL).fit(frame, y)
    used = {n.split.feature for n in base.tree_ if n.split is not None}
    assert base.tree_.node_count >= 9 and len(used) >= 4, used
    assert est.to_json() == base.to_json()
    np.testing.assert_array_equal(est.apply(frame), base.apply(plain))
    np.testing.assert_array_equal(est.predict(frame), base.predict(plain))


@pytest.mark.parametrize("name", TYPES)
def test_an_array_of_each_number_type_fits_the_model_of_its_float64_copy(scratch, name):
    rng = np.random.default_rng(8)
    if name == "bool":
        X = rng.random((1500, 4)) < 0.5
    elif np.dtype(name).kind == "f":
        X = rng.normal(scale=20, size=(1500, 4)).astype(name)
        X[rng.random((1500, 4)) < 0.05] = np.nan
    else:
        X = rng.integers(0, 100, size=(1500, 4)).astype(name)
    f = np.nan_to_num(X.astype(np.float64))
    y = f[:, 0] + 2 * f[:, 1] * (f[:, 2] > f[:, 2].mean()) + rng.normal(size=1500)
    for form, target in ((X, y), (np.asfortranarray(X), y), (X[::-1], y[::-1])):
        est = CARTRegressor(temp_dir=scratch, **SMALL).fit(form, target)
        copy = form.astype(np.float64)
        base = CARTRegressor(temp_dir=scratch, **SMALL).fit(copy, target)
        assert base.tree_.node_count >= 5
        assert est.to_json() == base.to_json()
        np.testing.assert_array_equal(est.predict(form), base.predict(copy))


@pytest.mark.parametrize("form", ["float64 frame", "numeric frame", "int32 array",
                                  "float32 array"])
def test_fitting_a_large_numeric_x_allocates_no_copy_of_it(scratch, form):
    n = 150_000
    rng = np.random.default_rng(12)
    signal = rng.normal(size=n)
    noise = [rng.normal(size=n) for _ in range(6)]
    if form == "float64 frame":
        X = frame_of({"a": signal, **{f"c{j}": noise[j] for j in range(5)}})
    elif form == "numeric frame":
        X = frame_of({"a": signal, "b": noise[0].astype(np.float32),
                      "c": (noise[1] * 100).astype(np.int32), "d": (noise[2] * 9).astype(np.int64),
                      "e": (noise[3] * 9 + 50).astype(np.uint8), "f": noise[4] > 0.3})
    elif form == "int32 array":
        X = np.column_stack([signal * 100] + noise[:5]).astype(np.int32)
    else:
        X = np.column_stack([signal] + noise[:5]).astype(np.float32)
    size = X.memory_usage(index=False).sum() if hasattr(X, "memory_usage") else X.nbytes
    y = (signal > 0.1).astype(np.int64) + (signal > 1.5)
    est = CARTClassifier(temp_dir=scratch, max_depth=3)
    tracemalloc.start()
    est.fit(X, y)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    # The target's codes (8 bytes a row) and small things are all a fit allocates.
    assert peak < 8 * n + size / 4, f"fit allocated {peak} bytes for {size} bytes of X"
    assert est.tree_.node_count >= 3


def first_bad(X, infinity):
    """The reference: the first column (and what) that a check refuses, by plain numpy."""
    for j in range(X.shape[1]):
        column = X[:, j].astype(np.float64)
        if infinity and np.isinf(column).any():
            return j, "infinity"
        if (column == MISSING_CODE).any():
            return j, "missing"
    return None


def test_the_checks_of_the_values_name_the_first_column_a_plain_scan_refuses(scratch):
    # Enough rows that the scan is shared out over threads and row blocks;
    # the bad values sit at the edges of both as well as anywhere.
    n, p = 300_000, 5
    rng = np.random.default_rng(31)
    X = rng.normal(size=(n, p))
    edges = [0, 1, 1023, 1024, 65535, 65536, n // 2, n - 1]
    fitted = CARTRegressor(temp_dir=scratch, max_depth=1).fit(X[:2000], X[:2000, 0])
    seen = set()
    for trial in range(24):
        bad = X.copy()
        for _ in range(rng.integers(1, 4)):
            row = edges[rng.integers(len(edges))] if rng.random() < 0.5 else rng.integers(n)
            value = [np.inf, -np.inf, MISSING_CODE][rng.integers(3)]
            bad[row, rng.integers(p)] = value
        forms = [bad, np.asfortranarray(bad)]
        if trial % 3 == 0:
            # float32 holds infinities but not the missing-value code.
            with np.errstate(over="ignore"):
                forms.append(bad.astype(np.float32))
        for form in forms:
            expected = first_bad(form, infinity=True)
            seen.add(expected[1])
            words = "infinity" if expected[1] == "infinity" else "most negative finite"
            with pytest.raises(ValueError, match=f"{words}.*'x{expected[0]}'|'x{expected[0]}'.*{words}"):
                CARTRegressor(temp_dir=scratch).fit(form, X[:, 0])
            expected = first_bad(form, infinity=False)
            if expected is None:
                assert fitted.predict(form).shape == (n,)
            else:
                with pytest.raises(ValueError, match=f"'x{expected[0]}'.*most negative"):
                    fitted.predict(form)
    assert seen == {"infinity", "missing"}


WHOLE_TARGETS = {
    "int8": lambda rng: rng.integers(-128, 128, 5000).astype(np.int8),
    "int64 far from 0": lambda rng: rng.integers(0, 7, 5000) * 1000 + 10**15,
    "uint8": lambda rng: rng.integers(0, 3, 5000).astype(np.uint8),
    "uint64": lambda rng: rng.integers(0, 5, 5000).astype(np.uint64) + np.uint64(2**40),
    "bool": lambda rng: rng.random(5000) < 0.3,
    "one class": lambda rng: np.full(5000, 7, dtype=np.int16),
    "float64": lambda rng: rng.integers(-3, 4, 5000).astype(np.float64),
    "float32": lambda rng: rng.integers(-3, 4, 5000).astype(np.float32),
    "float64 near 2^52": lambda rng: 2.0**52 - rng.integers(0, 4, 5000),
    "float64 beyond 2^52": lambda rng: 2.0**53 + 2 * rng.integers(0, 4, 5000),
    "wide spread": lambda rng: rng.integers(0, 3, 5000) * 2**19,
    "too wide": lambda rng: rng.integers(0, 3, 5000) * 2**20 + rng.integers(0, 2, 5000),
    "zeros of both signs": lambda rng: np.where(rng.random(5000) < 0.5, -0.0, 0.0) + (
        rng.random(5000) < 0.2),
    "strided": lambda rng: rng.integers(1, 9, 10000)[::2],
    "big-endian": lambda rng: rng.integers(0, 4, 5000).astype(">i4"),
}


@pytest.mark.parametrize("name", list(WHOLE_TARGETS))
def test_classes_coded_without_a_sort_are_those_of_np_unique(name):
    y = WHOLE_TARGETS[name](np.random.default_rng(17))
    classes, codes = _data.class_codes(y)
    expected, inverse = np.unique(y, return_inverse=True)
    assert classes.dtype == expected.dtype
    np.testing.assert_array_equal(classes, expected)
    assert np.signbit(classes).tolist() == np.signbit(expected).tolist()
    assert codes.dtype == np.float64
    np.testing.assert_array_equal(codes, inverse.astype(np.float64))


@pytest.mark.parametrize("y, message", [
    (np.array([0.0, 1.0, np.nan, 2.0] * 50), "NaN"),
    (np.array([0.0, 1.0, np.inf, 2.0] * 50), "continuous"),
    (np.array([0.0, 1.5, 1.0, 2.0] * 50), "continuous"),
])
def test_targets_the_fast_coding_passes_by_are_refused_as_before(scratch, y, message):
    X = np.random.default_rng(2).normal(size=(len(y), 2))
    with pytest.raises(ValueError, match=message):
        CARTClassifier(temp_dir=scratch).fit(X, y)
