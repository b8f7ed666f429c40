"""Class and category codes for the whole of a partitioned data set.

The local estimator codes the classes and the categories of a column from
all of its rows at once (`_data.class_codes`, `_data.encode_fit`). On a
cluster each partition gives only its own small list of labels: the distinct
labels, in the order they first come for labels that are not numbers (the
first spelling of a category is the one kept). Those lists, in partition
order, hold every label the rows hold, with each first seen where it is
first seen in the rows, so the local functions give from their
concatenation the classes and categories they give from the rows.

The coding takes two small rounds: `scan_part` on every partition tells
which columns hold labels there and their labels; a column that holds labels
in one partition is nominal everywhere, so `part_labels` gives the labels of
such a column from the partitions that read it as numbers. `build_coding`
joins them on the client (or on any one rank) and `apply_coding` turns a
partition's rows into the codes of the whole.
"""

import numpy as np

from .. import _data

FROM_DTYPE = _data.FROM_DTYPE


def _first_seen(values):
    """The distinct values in the order they first come: a value repeats
    only when one of another type equals it (1 and 1.0, True and 1), which
    the local functions tell apart as they do in the rows."""
    seen = set()
    out = []
    for v in values:
        try:
            key = (type(v), v)
            if key in seen:
                continue
            seen.add(key)
        except TypeError:  # unhashable: kept, each occurrence
            pass
        out.append(v)
    array = np.empty(len(out), dtype=object)
    array[:] = out
    return array


def _column_labels(column, name):
    """A partition's labels of one nominal column."""
    if column.dtype.kind in "biuf":
        values = column.astype(np.float64, copy=False)
        _data._check_values(values, name)
        return np.unique(values[~np.isnan(values)])
    return _first_seen([v for v in column.tolist() if not _data.is_missing(v)])


def _part_classes(y, n):
    y = _data.target_1d(y, n)
    _data.class_codes(y)  # the local checks, with their messages
    if y.dtype.kind == "O":
        return _first_seen(y.tolist())
    return np.unique(y)


def _columns(part):
    return _data.raw_columns(part.X)


def scan_part(part, categorical=FROM_DTYPE, ordinal=None, classification=True):
    """On a worker: the columns one partition (a `Part` with rows) names or
    reads as nominal, their labels, and the partition's classes (None for
    regression). Small: labels, never rows."""
    columns, names, shape = _columns(part)
    nominal, ordered, shown = _data.requested_levels(columns, names, categorical, ordinal)
    for j, column in enumerate(columns):
        if j not in nominal and _data.column_numbers(column, j, ordered, shown) is None:
            nominal.add(j)
    return {
        "names": None if names is None else list(names),
        "count": shape[1],
        "nominal": sorted(nominal),
        "ordered": sorted(ordered),
        "labels": {j: _column_labels(columns[j], shown[j]) for j in sorted(nominal)},
        "classes": _part_classes(part.y, shape[0]) if classification else None,
    }


def part_labels(part, columns):
    """On a worker: the labels of the given columns of one partition, for
    columns that are nominal elsewhere but numbers here."""
    cols, names, shape = _columns(part)
    shown = names if names is not None else [f"x{j}" for j in range(shape[1])]
    return {j: _column_labels(cols[j], shown[j]) for j in columns}


def nominal_columns(scans):
    """The columns nominal in the whole data: nominal in any partition."""
    first = scans[0]
    for scan in scans[1:]:
        if scan["count"] != first["count"] or scan["names"] != first["names"]:
            raise ValueError(
                "the partitions of X differ in their columns: "
                f"{first['names'] or first['count']} and {scan['names'] or scan['count']}"
            )
    nominal = set()
    for scan in scans:
        nominal.update(scan["nominal"])
    ordered = set(first["ordered"])
    for j in sorted(nominal & ordered):
        shown = first["names"][j] if first["names"] else f"x{j}"
        raise ValueError(f"the ordinal column {shown!r} holds texts that are no numbers")
    return nominal


def labels_wanted(scans, nominal):
    """For each partition, the nominal columns whose labels its scan lacks."""
    return [sorted(j for j in nominal if j not in scan["labels"]) for scan in scans]


def _concat(pieces):
    pieces = [np.asarray(p) for p in pieces]
    if any(p.dtype.kind == "O" for p in pieces):
        pieces = [p.astype(object) for p in pieces]
    return np.concatenate(pieces) if pieces else np.empty(0)


class Coding:
    """The codes of the whole data: `encoding` (an `_data.Encoding`, as the
    local estimator keeps it) and `classes` (None for regression)."""

    def __init__(self, encoding, classes, ordered):
        self.encoding = encoding
        self.classes = classes
        self.ordered = ordered


def build_coding(scans, extra=None):
    """The coding from every partition's scan (in partition order) and, for
    the columns `labels_wanted` named, the partitions' `part_labels`."""
    if not scans:
        raise ValueError("no partition holds a row")
    nominal = nominal_columns(scans)
    first = scans[0]
    count = first["count"]
    names = first["names"]
    shown = names if names is not None else [f"x{j}" for j in range(count)]
    ordered = set(first["ordered"])
    levels, categories = [], []
    for j in range(count):
        if j not in nominal:
            levels.append(_data.ORDINAL if j in ordered else _data.CONTINUOUS)
            categories.append(None)
            continue
        pieces = []
        for k, scan in enumerate(scans):
            got = scan["labels"].get(j)
            if got is None:
                got = (extra[k] if extra else {}).get(j)
            if got is None:
                raise ValueError(f"partition {k} gave no labels of the column {shown[j]!r}")
            pieces.append(got)
        labels, _ = _data._learn_labels(_concat(pieces), shown[j])
        levels.append(_data.NOMINAL)
        categories.append(labels)
    classes = None
    if first["classes"] is not None:
        classes, _ = _data.class_codes(_concat([scan["classes"] for scan in scans]))
    return Coding(_data.Encoding(levels, categories, shown), classes, sorted(ordered))


def _class_index(y, classes):
    """Each row's class code, as np.unique's inverse over all the rows gives it."""
    if y.dtype.kind != "O" and classes.dtype.kind != "O":
        at = np.minimum(np.searchsorted(classes, y), len(classes) - 1)
        if len(y) and not np.all(classes[at] == y):
            raise ValueError("the partition holds a class that the coding lacks")
        return at.astype(np.float64)
    table = {}
    for code, c in enumerate(classes.tolist()):
        table.setdefault(c, code)
    try:
        return np.array([table[v] for v in y.tolist()], dtype=np.float64)
    except KeyError as e:
        raise ValueError(f"the partition holds the class {e.args[0]!r}, which the coding lacks") from None


def apply_coding(part, coding):
    """On a worker: one partition's predictors as the library reads them
    (numbers, or the codes of the whole data's categories) and its class
    codes (None for regression)."""
    encoding = coding.encoding
    if len(part) == 0:
        return [np.empty(0) for _ in encoding.levels], None if coding.classes is None else np.empty(0)
    columns, names, shape = _columns(part)
    ordered = set(coding.ordered)
    out = []
    for j, column in enumerate(columns):
        labels = encoding.categories[j]
        if labels is None:
            out.append(_data.column_numbers(column, j, ordered, encoding.names))
            continue
        codes, unknown = _data._apply_labels(column, labels)
        if unknown:
            raise ValueError(f"the column {encoding.names[j]!r} holds labels that the coding lacks")
        out.append(codes)
    y = None
    if coding.classes is not None:
        y = _class_index(_data.target_1d(part.y, shape[0]), coding.classes)
    return out, y


def gather_coding(client, placement, categorical=FROM_DTYPE, ordinal=None, classification=True):
    """The coding of a placed data set, from the partitions' label lists,
    each worked out where its partition sits."""
    parts = [f for k, f in enumerate(placement.parts) if placement.rows[k] > 0]
    scans = client.gather(
        client.map(
            scan_part, parts, categorical=categorical, ordinal=ordinal, classification=classification, pure=False
        )
    )
    wanted = labels_wanted(scans, nominal_columns(scans))
    extra = None
    if any(wanted):
        extra = [{} for _ in parts]
        asks = [(k, client.submit(part_labels, parts[k], w, pure=False)) for k, w in enumerate(wanted) if w]
        for k, future in asks:
            extra[k] = future.result()
    return build_coding(scans, extra)
