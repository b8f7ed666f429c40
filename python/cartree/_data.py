"""Turning the caller's X, y and weights into what the library reads.

Every predictor becomes one 1-D float64 array: a column view of X itself
when X holds float64 numbers (no copy, so a numpy memmap stays on disk; other
number types are converted once), or the category codes 0..K-1 of a nominal
column. NaN marks a missing value; None
and NaN in object columns are missing too.
"""

import numbers
import warnings

import numpy as np

from ._compat import DataConversionWarning

NOMINAL, ORDINAL, CONTINUOUS = 0, 1, 2


def _is_missing(value):
    return value is None or (isinstance(value, float) and value != value)


def _label_key(label):
    # Numbers first, numerically; then everything else by its text.
    if isinstance(label, (numbers.Real, np.number)) and not isinstance(label, (bool, np.bool_)):
        return (0, float(label), "")
    return (1, 0.0, str(label))


def _is_sparse(X):
    return type(X).__module__.startswith("scipy.sparse")


def raw_columns(X, what="X"):
    """The columns of X as 1-D arrays, with their names when X has any."""
    if X is None:
        raise ValueError(f"{what} is None; a 2-D array or a table of columns is needed")
    if _is_sparse(X):
        raise TypeError(
            "sparse input is not supported: the tree reads dense columns; "
            "pass X.toarray() instead"
        )
    if hasattr(X, "columns") and not isinstance(X, np.ndarray):
        names = list(X.columns)
        columns = [np.asarray(X[name]) for name in names]
        for name, column in zip(names, columns):
            if column.ndim != 1:
                raise ValueError(f"{what}'s column {name!r} is not one-dimensional")
        n = len(columns[0]) if columns else 0
        if any(len(c) != n for c in columns):
            raise ValueError(f"{what}'s columns differ in length")
        shape = (n, len(columns))
    else:
        array = np.asarray(X)
        if array.dtype.kind == "c":
            raise ValueError("Complex data not supported")
        if array.ndim != 2:
            raise ValueError(
                f"Expected 2D array, got {array.ndim}D array instead. Reshape your data "
                "with array.reshape(-1, 1) for a single feature or array.reshape(1, -1) "
                "for a single sample."
            )
        if array.dtype.kind in "biuf":
            if array.dtype != np.float64:
                array = array.astype(np.float64)
        elif array.dtype.kind in "OUS":
            array = array.astype(object) if array.dtype.kind != "O" else array
        else:
            raise ValueError(f"{what} of dtype {array.dtype} is not supported")
        names = None
        columns = [array[:, j] for j in range(array.shape[1])]
        shape = array.shape
    if shape[0] == 0:
        raise ValueError(
            f"Found array with 0 sample(s) (shape={shape}) while a minimum of 1 is required."
        )
    if shape[1] == 0:
        raise ValueError(
            f"Found array with 0 feature(s) (shape={shape}) while a minimum of 1 is required."
        )
    return columns, names, shape


def _numbers(column):
    """A column as float64 numbers, or None when it holds texts that are no numbers."""
    if column.dtype == np.float64:
        return column
    if column.dtype.kind in "biuf":
        return column.astype(np.float64)
    try:
        return np.array(
            [np.nan if _is_missing(v) else float(v) for v in column], dtype=np.float64
        )
    except ValueError:
        return None


def _check_finite(values, name):
    if np.isinf(values).any():
        raise ValueError(f"X contains infinity in column {name!r}")


def resolve_columns(spec, names, count, what):
    """Column indexes of `categorical` or `ordinal`: indexes, names or a mask."""
    if spec is None:
        return set()
    if isinstance(spec, (str, numbers.Integral)):
        spec = [spec]
    items = list(spec)
    if items and all(isinstance(v, (bool, np.bool_)) for v in items):
        if len(items) != count:
            raise ValueError(f"{what}: a mask of {len(items)} values for {count} columns")
        return {j for j, v in enumerate(items) if v}
    out = set()
    for item in items:
        if isinstance(item, str):
            if names is None or item not in names:
                raise ValueError(f"{what}: no column is named {item!r}")
            out.add(names.index(item))
        elif isinstance(item, numbers.Integral):
            j = int(item)
            if not -count <= j < count:
                raise ValueError(f"{what}: column {j} is out of range for {count} columns")
            out.add(j % count)
        else:
            raise ValueError(f"{what}: {item!r} is neither a column index nor a name")
    return out


class Encoding:
    """What fit learnt of X's columns, so that predict reads them the same way."""

    def __init__(self, levels, categories, names):
        self.levels = levels  # measurement level per column
        self.categories = categories  # labels per nominal column, else None
        self.names = names  # column names as given, or generated ones

    def column_name(self, j):
        return str(self.names[j])


def encode_fit(X, categorical, ordinal):
    columns, names, shape = raw_columns(X)
    count = shape[1]
    nominal = resolve_columns(categorical, names, count, "categorical")
    ordered = resolve_columns(ordinal, names, count, "ordinal")
    both = nominal & ordered
    if both:
        raise ValueError(f"columns {sorted(both)} are named both categorical and ordinal")
    shown = names if names is not None else [f"x{j}" for j in range(count)]
    levels, categories, out = [], [], []
    for j, column in enumerate(columns):
        if j not in nominal:
            values = _numbers(column)
            if values is None:
                if j in ordered:
                    raise ValueError(
                        f"the ordinal column {shown[j]!r} holds texts that are no numbers"
                    )
                nominal.add(j)  # a column of labels is nominal
            else:
                _check_finite(values, shown[j])
                levels.append(ORDINAL if j in ordered else CONTINUOUS)
                categories.append(None)
                out.append(values)
                continue
        labels, codes = _learn_labels(column, shown[j])
        levels.append(NOMINAL)
        categories.append(labels)
        out.append(codes)
    return out, Encoding(levels, categories, shown), names, shape


def _learn_labels(column, name):
    if column.dtype.kind in "biuf":
        values = column.astype(np.float64, copy=False)
        _check_finite(values, name)
        present = values[~np.isnan(values)]
        labels = np.unique(present)
        codes = np.full(len(values), np.nan)
        mask = ~np.isnan(values)
        codes[mask] = np.searchsorted(labels, values[mask])
        return labels, codes
    missing = np.fromiter((_is_missing(v) for v in column), dtype=bool, count=len(column))
    present = set(column[~missing].tolist())
    labels = sorted(present, key=_label_key)
    table = {label: code for code, label in enumerate(labels)}
    codes = np.array(
        [np.nan if m else table[v] for v, m in zip(column.tolist(), missing)], dtype=np.float64
    )
    out = np.empty(len(labels), dtype=object)
    out[:] = labels
    return out, codes


def encode_predict(X, encoding, estimator_name, fitted_names=None):
    columns, names, shape = raw_columns(X)
    if names is not None and fitted_names is not None and list(names) != list(fitted_names):
        raise ValueError(
            "The feature names should match those that were passed during fit: "
            f"{list(fitted_names)}, not {list(names)}"
        )
    expected = len(encoding.levels)
    if shape[1] != expected:
        raise ValueError(
            f"X has {shape[1]} features, but {estimator_name} is expecting "
            f"{expected} features as input."
        )
    out = []
    for j, column in enumerate(columns):
        labels = encoding.categories[j]
        name = encoding.column_name(j)
        if labels is None:
            values = _numbers(column)
            if values is None:
                raise ValueError(f"the column {name!r} holds texts where the tree was fit on numbers")
            out.append(values)
            continue
        out.append(_apply_labels(column, labels, name))
    return out, shape[0]


def _apply_labels(column, labels, name):
    if labels.dtype == np.float64 and column.dtype.kind in "biuf":
        values = column.astype(np.float64, copy=False)
        codes = np.full(len(values), np.nan)
        mask = ~np.isnan(values)
        if len(labels):
            at = np.minimum(np.searchsorted(labels, values[mask]), len(labels) - 1)
            known = labels[at] == values[mask]
        else:
            at = np.zeros(int(mask.sum()), dtype=np.intp)
            known = np.zeros(int(mask.sum()), dtype=bool)
        if not known.all():
            bad = values[mask][~known][0]
            raise ValueError(f"the column {name!r} holds the label {bad!r}, unknown to the fitted tree")
        codes[mask] = at
        return codes
    table = {label: code for code, label in enumerate(labels.tolist())}
    codes = np.empty(len(column), dtype=np.float64)
    for i, v in enumerate(column.tolist()):
        if _is_missing(v):
            codes[i] = np.nan
            continue
        code = table.get(v)
        if code is None:
            raise ValueError(f"the column {name!r} holds the label {v!r}, unknown to the fitted tree")
        codes[i] = code
    return codes


def target_1d(y, n, what="y"):
    if y is None:
        raise ValueError("requires y to be passed, but the target y is None")
    y = np.asarray(y)
    if y.ndim == 2 and y.shape[1] == 1:
        warnings.warn(
            "A column-vector y was passed when a 1d array was expected; it is raveled.",
            DataConversionWarning,
            stacklevel=4,
        )
        y = y.ravel()
    if y.ndim != 1:
        raise ValueError(f"{what} should be a 1d array, got an array of shape {y.shape} instead.")
    if len(y) != n:
        raise ValueError(
            f"Found input variables with inconsistent numbers of samples: [{n}, {len(y)}]"
        )
    return y


def class_codes(y):
    """The sorted classes of y and every row's class code (float64)."""
    if y.dtype.kind == "f":
        if np.isnan(y).any():
            raise ValueError("y contains NaN: every row needs a class")
        if not np.all(np.isfinite(y)) or np.any(y != np.round(y)):
            raise ValueError(
                "Unknown label type: continuous. A classifier needs class labels; "
                "use CARTRegressor for a continuous target."
            )
    if y.dtype.kind == "O":
        if any(_is_missing(v) for v in y.tolist()):
            raise ValueError("y contains NaN or None: every row needs a class")
        try:
            classes, codes = np.unique(y, return_inverse=True)
        except TypeError:
            labels = sorted(set(y.tolist()), key=_label_key)
            table = {label: code for code, label in enumerate(labels)}
            classes = np.empty(len(labels), dtype=object)
            classes[:] = labels
            codes = np.array([table[v] for v in y.tolist()])
    else:
        classes, codes = np.unique(y, return_inverse=True)
    return classes, codes.astype(np.float64)


def regression_target(y):
    try:
        values = np.asarray(y, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"y must hold numbers for a regression tree: {e}") from None
    if not np.all(np.isfinite(values)):
        raise ValueError("y contains NaN or infinity: every row needs a finite target value")
    return values


def weights(w, n, what, whole):
    if w is None:
        return None
    if isinstance(w, numbers.Real) and not isinstance(w, bool):
        w = np.full(n, float(w))
    try:
        w = np.asarray(w, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must hold numbers") from None
    if w.ndim != 1:
        raise ValueError(f"{what}.ndim must be 1, got {w.ndim} (shape {w.shape})")
    if len(w) != n:
        raise ValueError(f"{what}.shape == {w.shape}, expected ({n},)!")
    if not np.all(np.isfinite(w)):
        raise ValueError(f"{what} contains NaN or infinity")
    if np.any(w < 0):
        raise ValueError(f"{what} contains a negative weight; weights must be at least 0")
    if np.any(w > 1e15):
        # The library leaves such rows out of the learning sample.
        raise ValueError(f"{what} contains a weight above 1e15")
    if whole and np.any(w != np.round(w)):
        raise ValueError(f"{what} must hold whole numbers (a row counts that many times)")
    return w
