"""Turning the caller's X, y and weights into what the library reads.

Every predictor becomes one 1-D array of numbers that the module reads in
place: a column view of X itself when X holds numbers of a type the module
reads (float64, float32, whole numbers and truth values in the machine's byte
order: no copy, so a numpy memmap stays on disk and a pandas frame is read
column by column where it lies; other number types are converted once), or
the category codes 0..K-1 of a nominal column. NaN marks a missing value;
None, NaN, pandas' NA and a blank text in object columns are missing too.

Labels follow the command's rules for the fields of a data file, so that a
model written by either scores the other's data alike: the blanks and tabs
around a text are no part of it, a text that reads as a number is that
number ("1.0" is the category 1), numeric labels come first in numeric order,
then texts in byte order; at prediction a label the tree lacks is a missing
value, counted in a warning.
"""

import math
import numbers
import os
import warnings

import numpy as np

from . import _cartree
from ._compat import DataConversionWarning

NOMINAL, ORDINAL, CONTINUOUS = 0, 1, 2

# The library's missing-value code: the most negative finite double.
SYSTEM_MISSING = -np.finfo(np.float64).max

_BLANKS = " \t"
_NUMBER_CHARS = frozenset("0123456789+-.eE")
_DIGITS = frozenset("0123456789")


def parse_number(text):
    """The number a text stands for as the command reads a field, else None:
    blanks and tabs around it aside, only digits, signs, a point and an
    exponent ("nan", "inf" and hexadecimal are labels), and finite."""
    t = text.strip(_BLANKS)
    if not t or not _NUMBER_CHARS.issuperset(t) or _DIGITS.isdisjoint(t):
        return None
    try:
        value = float(t)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def label_text(label):
    """A label as the model file keeps it: numbers in their shortest exact form."""
    if isinstance(label, str):
        return label
    if isinstance(label, (bool, np.bool_)):
        return str(bool(label))
    if isinstance(label, numbers.Integral):
        return str(int(label))
    if isinstance(label, numbers.Real):
        value = float(label)
        return str(int(value)) if value.is_integer() else repr(value)
    return str(label)


def label_key(label):
    """What identifies a category: its number, for a number or a text that
    reads as one, else its text without the blanks around it. The key orders
    the labels: numbers first, numerically, then texts."""
    text = label_text(label).strip(_BLANKS)
    value = parse_number(text)
    return (0, value, "") if value is not None else (1, 0.0, text)


def _clean(label):
    return label.strip(_BLANKS) if isinstance(label, str) else label


def is_missing(value):
    if value is None:
        return True
    if isinstance(value, (float, np.floating)):
        return value != value
    if isinstance(value, str):
        return not value.strip(_BLANKS)  # a blank text, as an empty field
    kind = type(value)
    return kind.__name__ in ("NAType", "NaTType") and kind.__module__.startswith("pandas")


def _keys(values):
    """label_key of each value (not missing), worked out once per distinct value."""
    memo = {}
    out = []
    for v in values:
        try:
            key = memo.get(v)
            if key is None:
                key = memo[v] = label_key(v)
        except TypeError:  # an unhashable value
            key = label_key(v)
        out.append(key)
    return out


def readable(array):
    """Whether the module reads this array's numbers where they are."""
    dtype = array.dtype
    if dtype.kind == "f":
        sizes = (4, 8)
    elif dtype.kind in "iu":
        sizes = (1, 2, 4, 8)
    elif dtype.kind == "b":
        sizes = (1,)
    else:
        return False
    return dtype.isnative and dtype.itemsize in sizes


# Threads of a scan of the values (bound by the memory's speed, not the cores').
_SCAN_THREADS = max(1, min(8, os.cpu_count() or 1))

_HOLDS_INFINITY, _HOLDS_MISSING_CODE = 1, 2


def check_values(columns, names, rows, infinity=True):
    """Refuses, for the first of `columns` (1-D arrays the module reads, named
    by `names`) that holds one, an infinity (when `infinity`) or the
    library's missing-value code: one pass over the rows for all of them."""
    if not columns:
        return
    bits = _cartree.scan_values(list(columns), rows, _SCAN_THREADS)
    for name, b in zip(names, bits):
        if infinity and b & _HOLDS_INFINITY:
            raise ValueError(f"X contains infinity in column {name!r}")
        if b & _HOLDS_MISSING_CODE:
            raise ValueError(
                f"X holds the value {SYSTEM_MISSING!r} in column {name!r}: the library takes the "
                "most negative finite double for a missing value; use NaN for one"
            )


def _is_sparse(X):
    return type(X).__module__.startswith("scipy.sparse")


def as_array(values, exact=False):
    """A column or y as a numpy array; pandas' nullable columns with NA as NaN
    (numbers) or None (anything else). With `exact`, a nullable column of
    whole numbers or truth values without NA, and a category column without
    NA, keep their own numpy type (class labels stay what they were)."""
    dtype = getattr(values, "dtype", None)
    if dtype is not None and not isinstance(dtype, np.dtype) and hasattr(values, "to_numpy"):
        if exact:
            own = getattr(dtype, "numpy_dtype", None)
            if getattr(dtype, "name", "") == "category":
                own = getattr(getattr(dtype, "categories", None), "dtype", None)
            if isinstance(own, np.dtype) and own.kind in "biuO":
                try:
                    if not np.asarray(values.isna()).any():
                        return values.to_numpy(dtype=own)
                except (AttributeError, TypeError, ValueError):
                    pass
        if getattr(dtype, "kind", "O") in "biuf":
            return values.to_numpy(dtype=np.float64, na_value=np.nan)
        if getattr(dtype, "kind", "O") in "mM":
            return np.asarray(values)
        return values.to_numpy(dtype=object, na_value=None)
    return np.asarray(values)


def _supported(array, what):
    kind = array.dtype.kind
    if kind == "c":
        raise ValueError("Complex data not supported")
    if kind not in "biufOUS":
        raise ValueError(f"{what} of dtype {array.dtype} is not supported")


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
        columns = [as_array(X[name]) for name in names]
        for name, column in zip(names, columns):
            if column.ndim != 1:
                raise ValueError(f"{what}'s column {name!r} is not one-dimensional")
            _supported(column, f"{what}'s column {name!r}")
        n = len(columns[0]) if columns else 0
        if any(len(c) != n for c in columns):
            raise ValueError(f"{what}'s columns differ in length")
        shape = (n, len(columns))
    else:
        array = np.asarray(X)
        _supported(array, what)
        if array.ndim != 2:
            raise ValueError(
                f"Expected 2D array, got {array.ndim}D array instead. Reshape your data "
                "with array.reshape(-1, 1) for a single feature or array.reshape(1, -1) "
                "for a single sample."
            )
        if array.dtype.kind in "biuf":
            # Other number types (float16, another byte order) once as float64.
            if not readable(array):
                array = array.astype(np.float64)
        elif array.dtype.kind != "O":
            array = array.astype(object)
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
    """A column as numbers the module reads (itself where it can), or None
    when it holds labels that are no numbers."""
    if column.dtype.kind in "biuf":
        return column if readable(column) else column.astype(np.float64)
    if column.dtype.kind != "O":
        column = column.astype(object)
    out = np.empty(len(column), dtype=np.float64)
    for i, v in enumerate(column.tolist()):
        if is_missing(v):
            out[i] = np.nan
        elif isinstance(v, str):
            number = parse_number(v)
            if number is None:
                return None
            out[i] = number
        else:
            # Another object: a number, or a TypeError (a dict in X is no label).
            try:
                out[i] = float(v)
            except ValueError:
                return None
    return out


def _check_values(values, name):
    check_values([values], [name], len(values))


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


def dtype_nominal(columns, names):
    """The columns of a table that their dtype makes nominal: pandas'
    `category`, `object` and `string` columns, which arrive here as objects
    (nullable numbers and truth values arrive as float64), and arrays of
    texts. A 2-D array has no columns of its own type: none of them."""
    if names is None:
        return set()
    return {j for j, column in enumerate(columns) if column.dtype.kind in "OUS"}


class Encoding:
    """What fit learnt of X's columns, so that predict reads them the same way."""

    def __init__(self, levels, categories, names):
        self.levels = levels  # measurement level per column
        self.categories = categories  # labels per nominal column, else None
        self.names = names  # column names as given, or generated ones

    def column_name(self, j):
        return str(self.names[j])


FROM_DTYPE = "from_dtype"


def requested_levels(columns, names, categorical, ordinal):
    """The columns that `categorical` (or their dtype) names nominal, those
    that `ordinal` names ordered, and every column's name for messages."""
    count = len(columns)
    ordered = resolve_columns(ordinal, names, count, "ordinal")
    if isinstance(categorical, str) and categorical == FROM_DTYPE:
        nominal = dtype_nominal(columns, names) - ordered
    else:
        nominal = resolve_columns(categorical, names, count, "categorical")
    both = nominal & ordered
    if both:
        raise ValueError(f"columns {sorted(both)} are named both categorical and ordinal")
    shown = names if names is not None else [f"x{j}" for j in range(count)]
    return nominal, ordered, shown


def column_numbers(column, j, ordered, shown):
    """A column not named nominal as checked numbers, or None when it holds
    labels that are no numbers (which make it nominal)."""
    values = _numbers(column)
    if values is None:
        if j in ordered:
            raise ValueError(f"the ordinal column {shown[j]!r} holds texts that are no numbers")
        return None
    _check_values(values, shown[j])
    return values


def encode_fit(X, categorical, ordinal):
    columns, names, shape = raw_columns(X)
    nominal, ordered, shown = requested_levels(columns, names, categorical, ordinal)
    # The columns of numbers, checked together: one pass over the rows.
    numeric = {j: _numbers(c) for j, c in enumerate(columns)
               if j not in nominal and c.dtype.kind in "biuf"}
    check_values(list(numeric.values()), [shown[j] for j in numeric], shape[0])
    levels, categories, out = [], [], []
    for j, column in enumerate(columns):
        if j not in nominal:
            values = numeric[j] if j in numeric else column_numbers(column, j, ordered, shown)
            if values is None:
                nominal.add(j)  # a column of labels is nominal
            else:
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
        _check_values(values, name)
        present = values[~np.isnan(values)]
        labels = np.unique(present)
        codes = np.full(len(values), np.nan)
        mask = ~np.isnan(values)
        codes[mask] = np.searchsorted(labels, values[mask])
        return labels, codes
    values = column.tolist()
    missing = [is_missing(v) for v in values]
    present = [v for v, m in zip(values, missing) if not m]
    keys = _keys(present)
    first = {}  # the label of each key, as first seen (texts without their blanks)
    for key, v in zip(keys, present):
        v = _clean(v)
        label = first.setdefault(key, v)
        if label is not v and not _same(label, v):
            raise ValueError(
                f"the column {name!r} holds the labels {label!r} and {v!r}, which a model "
                f"file and the cartree command take for one category ({label_text(label)!r}); "
                "make them one label or two distinct ones"
            )
    ordered = sorted(first)
    code_of = {key: code for code, key in enumerate(ordered)}
    codes = np.full(len(values), np.nan)
    at = iter(keys)
    for i, m in enumerate(missing):
        if not m:
            codes[i] = code_of[next(at)]
    out = np.empty(len(ordered), dtype=object)
    out[:] = [first[key] for key in ordered]
    return out, codes


def _same(a, b):
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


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
    numeric = {j: _numbers(c) for j, c in enumerate(columns)
               if encoding.categories[j] is None and c.dtype.kind in "biuf"}
    check_values(list(numeric.values()), [encoding.column_name(j) for j in numeric], shape[0],
                 infinity=False)
    out = []
    for j, column in enumerate(columns):
        labels = encoding.categories[j]
        name = encoding.column_name(j)
        if labels is None:
            if j in numeric:
                out.append(numeric[j])
                continue
            values = _numbers(column)
            if values is None:
                raise ValueError(f"the column {name!r} holds texts where the tree was fit on numbers")
            check_values([values], [name], len(values), infinity=False)
            out.append(values)
            continue
        codes, unknown = _apply_labels(column, labels)
        if unknown:
            warnings.warn(
                f"cartree: {unknown} value{'s' if unknown != 1 else ''} of the column {name!r} "
                "with labels the fitted tree lacks, taken as missing",
                UserWarning,
                stacklevel=4,
            )
        out.append(codes)
    return out, shape[0]


def _apply_labels(column, labels):
    """The codes of a column's labels and the count of labels the list lacks,
    which become missing values."""
    if labels.dtype == np.float64 and column.dtype.kind in "biuf":
        values = column.astype(np.float64, copy=False)
        codes = np.full(len(values), np.nan)
        mask = ~np.isnan(values)
        # The labels of a model file need not be in order.
        order = np.argsort(labels, kind="stable")
        ordered = labels[order]
        if len(labels):
            at = np.minimum(np.searchsorted(ordered, values[mask]), len(labels) - 1)
            known = ordered[at] == values[mask]
        else:
            at = np.zeros(int(mask.sum()), dtype=np.intp)
            known = np.zeros(int(mask.sum()), dtype=bool)
        index = np.flatnonzero(mask)
        codes[index[known]] = order[at[known]]
        return codes, int((~known).sum())
    table = {}
    for code, key in enumerate(_keys(labels.tolist())):
        table.setdefault(key, code)
    values = column.tolist()
    missing = [is_missing(v) for v in values]
    keys = iter(_keys([v for v, m in zip(values, missing) if not m]))
    codes = np.full(len(values), np.nan)
    unknown = 0
    for i, m in enumerate(missing):
        if m:
            continue
        code = table.get(next(keys))
        if code is None:
            unknown += 1
        else:
            codes[i] = code
    return codes, unknown


def target_1d(y, n, what="y"):
    if y is None:
        raise ValueError("requires y to be passed, but the target y is None")
    y = as_array(y, exact=True)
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
    if readable(y):
        # Whole numbers close together (the common target) are coded without
        # a sort; the classes are np.unique's, in y's own type.
        found = _cartree.whole_class_codes(y)
        if found is not None:
            classes, codes = found
            return classes.astype(y.dtype), codes
    if y.dtype.kind == "f":
        if np.isnan(y).any():
            raise ValueError("y contains NaN: every row needs a class")
        if not np.all(np.isfinite(y)) or np.any(y != np.round(y)):
            raise ValueError(
                "Unknown label type: continuous. A classifier needs class labels; "
                "use CARTRegressor for a continuous target."
            )
    if y.dtype.kind == "U" and any(is_missing(v) for v in np.unique(y).tolist()):
        raise ValueError("y contains a blank label: every row needs a class")
    if y.dtype.kind == "O":
        if any(is_missing(v) for v in y.tolist()):
            raise ValueError("y contains NaN, None or a blank label: every row needs a class")
        try:
            classes, codes = np.unique(y, return_inverse=True)
        except TypeError:
            labels = sorted(set(y.tolist()), key=label_key)
            table = {label: code for code, label in enumerate(labels)}
            classes = np.empty(len(labels), dtype=object)
            classes[:] = labels
            codes = np.array([table[v] for v in y.tolist()])
        # A model file keeps a class as its text: two classes of one text
        # could not be told apart there.
        seen = {}
        for c in classes.tolist():
            other = seen.setdefault(label_text(c), c)
            if other is not c:
                raise ValueError(
                    f"y holds the classes {other!r} and {c!r}, which a model file writes "
                    f"alike ({label_text(c)!r}); make them one class or two distinct ones"
                )
    else:
        classes, codes = np.unique(y, return_inverse=True)
    return classes, codes.astype(np.float64)


def regression_target(y):
    try:
        values = np.asarray(as_array(y), dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"y must hold numbers for a regression tree: {e}") from None
    if not np.all(np.isfinite(values)):
        raise ValueError("y contains NaN or infinity: every row needs a finite target value")
    return values


MAX_TARGET_MAGNITUDE = 1e50


def check_target_range(y, freq, case):
    """Refuses targets so large that the tree's sums of squares would overflow:
    the library works with differences of means and their squares, weighted,
    which must stay finite for its splits and predictions to be numbers."""
    with np.errstate(over="ignore", invalid="ignore"):
        if freq is None and case is None:
            # Without a copy of y: a memmapped fit allocates little.
            largest = max(abs(float(np.max(y))), abs(float(np.min(y))))
            total = float(len(y))
            squares = float(np.dot(y, y))
        else:
            w = np.ones(len(y)) if freq is None else freq.copy()
            if case is not None:
                w *= case
            used = w > 0
            if not used.any():
                return
            largest = float(np.max(np.abs(y[used])))
            total = float(np.sum(w))
            squares = float(np.dot(w, y * y))
        # A difference of two means reaches 2 x largest, its square weighted
        # by up to the total weight.
        spread = (2.0 * largest) * (2.0 * largest) * max(1.0, total)
        squares *= 4.0
    # The library leaves out targets beyond 1e50 in magnitude (their fourth
    # powers would overflow its summaries): refuse them here, where the user
    # can be told, rather than grow from the rest.
    if largest > MAX_TARGET_MAGNITUDE or not (math.isfinite(spread) and math.isfinite(squares)):
        raise ValueError(
            f"y is too large in magnitude for a regression tree: the largest |y| is "
            f"{largest:.6g}, beyond 1e50 or so large that the weighted sums of squares the "
            "tree works with would overflow float64; scale y down (divide it by a power of 10)"
        )


def weights(w, n, what, whole):
    if w is None:
        return None
    if isinstance(w, numbers.Real) and not isinstance(w, bool):
        w = np.full(n, float(w))
    try:
        w = np.asarray(as_array(w), dtype=np.float64)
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
