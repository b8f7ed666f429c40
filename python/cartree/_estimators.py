"""CARTClassifier and CARTRegressor: the library's CART trees as estimators.

The constructor keeps its arguments as given; fit checks them, encodes X and
y (see _data), and hands the columns to the library, which grows, validates
and prunes the tree out of core in a temporary directory of its own. What
comes back is a scoring snapshot (used by predict, pickled with the
estimator) and a read-only view of the nodes (`tree_`).
"""

import inspect
import itertools
import json
import numbers
import os
import secrets
import stat
import tempfile
import warnings
from collections import namedtuple

import numpy as np

from . import _cartree, _data, _tree
from ._compat import BaseEstimator, Bunch, ClassifierMixin, NotFittedError, RegressorMixin

ProgressInfo = namedtuple("ProgressInfo", ["nodes", "root", "node", "fold", "folds"])
ProgressInfo.__doc__ = """What a progress callback gets while a tree grows.

nodes: node expansions done; root: the share of the root's sorted views made
(0 to 1); node: how far the current node's split search has come (0 to 1);
fold of folds: the fold tree a cross-validation grows (both 0 outside one),
whose own nodes and views the other values then count.
"""

_IMPURITIES = {"gini": 0, "twoing": 1, "ordered": 2}
_MIN_CHILD_RULES = {"undo": 0, "restrict": 1}

# The docstrings say each parameter's meaning and default once: the
# fragments below are composed into both estimators' docstrings (and the fit
# methods') by _compose_doc, at the places marked "{name}" on a line alone.

_CLASSIFIER_PARAMETERS = """\
impurity : {"gini", "twoing", "ordered"}, default="gini"
    What the splits lower: the Gini index, or the twoing criterion, or
    ordered twoing, which takes the classes in their sorted order
    (`classes_`) as ordinal and only groups neighbouring classes.
priors : {"equal", "data"}, array-like of shape (n_classes,) or dict, \
default="equal"
    The prior probability of each class: equal for every class, the
    classes' shares of the learning sample, one value per class in
    `classes_` order, or a dict from class to prior (a class it leaves out
    gets 0). Given values are scaled to sum to 1.
costs : array-like of shape (n_classes, n_classes), default=None
    Misclassification costs, row = predicted class, column = actual class,
    in `classes_` order, with zeros on the diagonal; None for unit costs.
adjust_priors_by_costs : bool, default=False
    Fold the costs into altered priors, which the splits then use.
"""

_TREE_PARAMETERS = """\
max_depth : int or None, default=5
    A node at this depth is not split (the root's depth is 0); None for no
    limit.
min_parent : int, default=100
    The fewest cases a node needs to be split.
min_child : int, default=50
    The fewest cases a child may have. What a split that would leave a
    child with fewer does is `min_child_rule`'s choice.
min_parent_pct : float, default=0.0
    The fewest cases a node needs to be split, in percent of the root's
    cases (0 to 100); `min_parent` applies as well.
min_child_pct : float, default=0.0
    The fewest cases a child may have, in percent of the root's cases (0 to
    100); `min_child` applies as well.
min_improvement : float, default=0.0001
    The smallest improvement (decrease of impurity) a split must bring.
surrogates : int, default=5
    The surrogate splits kept per split, which route the cases whose
    predictor is missing (at most the predictors less one are kept).
max_categories : int or None, default=None
    The most categories a nominal column may show in a node to be searched
    there (at least 2); one with more is not used in that node, and the fit
    warns. None for no limit. The best grouping of the categories is found
    exactly with two classes, for regression, twoing and ordered twoing;
    Gini with more classes tries every grouping up to about 25 categories
    and beyond that the best of a few orderings of them, which the split
    marks (``proven_best`` False).
prune : bool, default=False
    Prune the grown tree to the subtree of the cost-complexity sequence that
    `se_multiplier` or `min_risk` chooses, by the cross-validated risks with
    `cv_folds`, else by the learning sample's.
se_multiplier : float, default=1.0
    With `prune`: keep the smallest subtree whose risk is within this many
    standard errors of the least risk.
min_risk : bool, default=False
    With `prune`: keep the subtree of least risk instead.
cv_folds : int or None, default=0
    Cross-validate the growth with this many folds (at least 2); 0 or None
    for no cross-validation.
cv_seed : int, default=2000000
    The seed of the folds' assignment, a positive whole number: one seed,
    one set of folds.
temp_dir : str or path-like, default=None
    The directory of the temporary files the growth reads and writes; None
    for the system's temporary directory.
sort_memory_kb : int, default=4000
    The memory of each external sort, 1 to 2097151 KB.
merge_width : int, default=5
    The files the external sort merges at once, at least 3.
threads : int, default=0
    The threads of the growth (and of predictions on many rows); 0 for
    every core (at most 8 for predictions). Any count grows the same tree.
categorical : "from_dtype", int, str, or array-like of int, str or bool, \
default=None
    The nominal columns, by index, by name or as a mask; columns of texts
    that are no numbers are nominal anyway. "from_dtype" takes the columns
    of a table (a pandas DataFrame) whose dtype is ``category``,
    ``object`` or ``string`` as nominal, numeric categories too; a 2-D
    array has no column dtypes, so it reads as with None.
ordinal : int, str, or array-like of int, str or bool, default=None
    The ordinal columns (numbers whose order counts, cut at observed
    values), named as `categorical` names them. A column named here is
    ordinal whatever its dtype.
progress : callable, default=None
    Called with a `ProgressInfo` while the tree grows; an exception it
    raises stops the fit.
memory_budget : "auto" or int, default="auto"
    The bytes the tree's data (its views and the runs of their sorts) may
    hold in memory; what does not fit goes to temporary files. 0 keeps
    everything on temporary files. "auto" is half the memory available when
    fit starts (not of the total: Linux's MemAvailable, or less where the
    process's control group allows less), at most 16 GiB; fits with "auto"
    growing side by side in one process share that budget. Any budget grows
    the same tree.
min_child_rule : {"undo", "restrict"}, default="undo"
    What a split that would leave a child below `min_child` or
    `min_child_pct` does. "undo": the node's best split is undone and the
    node becomes a leaf, even when another split would leave both children
    large enough. "restrict": such splits are not considered and the best
    of the others is made (as scikit-learn applies `min_samples_leaf`);
    the node becomes a leaf only when no split is left.
"""

_FIT_PARAMETERS = """\
X : {array-like, DataFrame} of shape (n_samples, n_features)
    The predictors: a 2-D array of numbers (of any type, read as float64)
    or of objects holding labels, or a table of columns such as a pandas
    DataFrame, nullable columns included. NaN, None, pandas' NA and a text
    of blanks are missing values. A numpy memmap is read in place.
"""

_WEIGHT_PARAMETERS = """\
sample_weight : array-like of shape (n_samples,), default=None
    Case weights, numbers from 0 to 1e15; a row of weight 0 counts for
    nothing.
freq_weight : array-like of shape (n_samples,), default=None
    Frequency weights: whole numbers from 0 to 1e15, the times each row
    counts.
"""

_TREE_ATTRIBUTES = """\
n_features_in_ : int
    The number of columns of X at fit.
feature_names_in_ : ndarray of shape (n_features_in_,)
    The column names of X at fit, when it had names that are all texts.
feature_importances_ : ndarray of shape (n_features_in_,)
    Each predictor's improvements, as primary split and as surrogate
    (weighted by its association), scaled to sum to 1 (all 0 for a tree of
    one node).
tree_ : Tree
    The fitted tree's nodes in pre-order, with their counts, predictions
    and splits (competitors and surrogates included).
risk_ : float
    The fitted tree's risk on the learning sample.
risk_se_ : float
    Its standard error.
cv_risk_ : float or None
    The cross-validated risk of the growth, with `cv_folds`; else None.
cv_risk_se_ : float or None
    Its standard error.
subtrees_ : Subtrees or None
    The cost-complexity sequence of the grown tree with its risks and the
    row `prune` keeps.
"""


def _compose_doc(doc, **fragments):
    """`doc` (made flush left) with each line "{name}" replaced by the fragment."""
    lines = []
    for line in inspect.cleandoc(doc).splitlines():
        name = line.strip()
        if name.startswith("{") and name.endswith("}") and name[1:-1] in fragments:
            lines.extend(fragments[name[1:-1]].rstrip("\n").splitlines())
        else:
            lines.append(line)
    return "\n".join(lines) + "\n"


def _documented(**fragments):
    def decorate(target):
        if target.__doc__ is not None:  # None under python -OO
            target.__doc__ = _compose_doc(target.__doc__, **fragments)
        return target

    return decorate


def _scoring_threads(threads):
    # Predictions use several threads only on many rows (the module decides).
    return threads if threads > 0 else max(1, min(8, os.cpu_count() or 1))


def _whole(value, name, low, high=2**31 - 1):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} must lie between {low} and {high}, got {value!r}")
    return int(value)


def _memory_budget(value):
    # -1 asks the module for its default share of the memory available.
    if isinstance(value, str) and value == "auto":
        return -1
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or not (
        0 <= value <= 2**63 - 1
    ):
        raise ValueError(
            'memory_budget must be "auto" or a whole number of bytes from 0 (temporary files '
            f"only) to 2**63 - 1, got {value!r}"
        )
    return int(value)


def _min_child_rule(value):
    if not isinstance(value, str) or value not in _MIN_CHILD_RULES:
        raise ValueError(f'min_child_rule must be "undo" or "restrict", got {value!r}')
    return _MIN_CHILD_RULES[value]


def _real(value, name, low, high=np.inf):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, got {value!r}")
    if not (low <= value <= high) or not np.isfinite(value):
        raise ValueError(f"{name} must lie between {low} and {high}, got {value!r}")
    return float(value)


def _labels_back(texts, whole_numbers):
    """Labels read from a model file: numbers when every one reads as a number."""
    values = [_data.parse_number(t) for t in texts]
    if any(v is None for v in values):
        out = np.empty(len(texts), dtype=object)
        out[:] = list(texts)
        return out
    if whole_numbers and all(v.is_integer() and abs(v) < 2**63 for v in values):
        return np.asarray(values, dtype=np.float64).astype(np.int64)
    return np.asarray(values, dtype=np.float64)


def _write_file(path, text):
    """Writes `text` to `path` without losing what was there on a failure: a
    new file beside it, renamed over it once written. A path that exists and
    is no regular file (a device, a pipe) is written in place. Errors name
    `path`."""
    path = os.fspath(path)
    try:
        if os.path.exists(path) and not os.path.isfile(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return
        # Through a link, the file it names is replaced, and the link stays.
        directory, name = os.path.split(os.path.realpath(path))
        final = os.path.join(directory, name)
        while True:
            part = os.path.join(directory, f".{name}.{secrets.token_hex(4)}.part")
            try:
                # Made anew (never through a link), with the mode a new file gets.
                fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
                break
            except FileExistsError:
                continue
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            if os.path.exists(final):
                os.chmod(part, stat.S_IMODE(os.stat(final).st_mode))
            os.replace(part, final)
        except BaseException:
            try:
                os.unlink(part)
            except OSError:
                pass
            raise
    except OSError as e:
        if e.filename == path:
            raise
        raise type(e)(e.errno, e.strerror, path) from None


def _read_source(source):
    """A model document and the file it came from (None for a text)."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), None
    if isinstance(source, os.PathLike):
        source = os.fspath(source)
        if isinstance(source, bytes):
            source = os.fsdecode(source)
        path = source
    elif isinstance(source, str):
        if source.lstrip(" \t\r\n\ufeff")[:1] in ("{", "["):
            try:
                return source.encode("utf-8"), None
            except UnicodeEncodeError as e:
                raise _cartree.ModelError(f"the document is no Unicode text ({e.reason})") from None
        path = source
    else:
        raise TypeError(
            "from_json takes a model file's text (str or bytes) or its path, "
            f"not {type(source).__name__}"
        )
    with open(path, "rb") as f:
        return f.read(), path


_UNSAFE = object()


def _target_names():
    yield from ("y", "target", "_target")
    for i in itertools.count(2):
        yield f"_target_{i}"


def _json_safe(value):
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, (numbers.Integral, np.integer)):
        return int(value)
    if isinstance(value, (numbers.Real, np.floating)):
        return float(value)
    if isinstance(value, (list, tuple, np.ndarray)):
        items = [_json_safe(v) for v in (value.tolist() if isinstance(value, np.ndarray) else value)]
        return _UNSAFE if any(v is _UNSAFE for v in items) else items
    return _UNSAFE


def from_json(source):
    """Read a fitted estimator from a model file.

    The file is the one `to_json` and ``cartree grow --save`` write; a
    classification tree comes back as a CARTClassifier, a regression tree
    as a CARTRegressor.

    Parameters
    ----------
    source : str, bytes or path-like
        The document's text (a str whose first character past any blanks is
        "{" or "[", or bytes) or the path of the file; any other str is a
        path.

    Returns
    -------
    CARTClassifier or CARTRegressor
        The fitted estimator, which predicts as the one that wrote the file.

    Raises
    ------
    ModelError
        The file or text is no sound model (a ValueError; the message names
        the file).

    See Also
    --------
    CARTClassifier.to_json : Write the model file.

    Examples
    --------
    >>> from cartree import CARTClassifier
    >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
    >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
    >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
    >>> import cartree
    >>> back = cartree.from_json(tree.to_json())
    >>> back.predict([[2], [7]])
    array(['no', 'yes'], dtype=object)
    """
    return _CARTBase.from_json(source)


def record_complexity(record, rows, j):
    """The complexity value of the j-th of `rows`: the first is 0, as it is
    for the tree the rows start at."""
    return 0.0 if j == 0 else float(record["complexity"][rows[j]])


def _misclassification(tree, classes):
    """The learning sample's weights by predicted class (rows) and actual class."""
    k = len(classes)
    index = {c: i for i, c in enumerate(classes.tolist())}
    table = np.zeros((k, k))
    for node in tree:
        if node.is_leaf and node.class_counts is not None:
            table[index[node.prediction]] += np.asarray(node.class_counts[:k], dtype=np.float64)
    return table


def _sound_pruning(record):
    """Whether a pruning record (of an unpickled estimator) has its parts."""
    try:
        n = len(record["complexity"])
        arrays = [record[key] for key in ("complexity", "leaves", "risk", "risk_se")]
        steps, row = record["steps"], record["row"]
    except (KeyError, TypeError):
        return False
    return (n > 0 and all(isinstance(a, np.ndarray) and a.shape == (n,) for a in arrays)
            and isinstance(row, numbers.Integral) and -1 <= row < n and isinstance(steps, dict)
            and all(isinstance(k, numbers.Integral) and isinstance(v, numbers.Integral)
                    for k, v in steps.items()))


def _pruning_record(grown, tree, pruned):
    """What prune_to() needs after the fit: every step of the grown tree's
    learning sequence (tied steps apart, as the nodes' steps count them),
    the step at which each split node becomes a leaf (by node number), and
    the step the tree is at now (-1: the grown tree, not pruned)."""
    sequence = grown.get("sequence")
    if not sequence or not sequence.get("complexity"):
        return None
    leaves = np.asarray(sequence["leaves"], dtype=np.int64)
    record = {
        "complexity": np.asarray(sequence["complexity"], dtype=np.float64),
        "leaves": leaves,
        "risk": np.asarray(sequence["risk"], dtype=np.float64),
        "risk_se": np.asarray(sequence["risk_se"], dtype=np.float64),
        "steps": {n["number"]: n["prune_step"] for n in grown["nodes"]
                  if n.get("prune_step", -1) >= 0},
        "row": -1,
    }
    if pruned:
        # Each step takes leaves away: the leaf count tells the step.
        at = np.flatnonzero(leaves == tree.n_leaves)
        record["row"] = int(at[0]) if len(at) else -1
    return record


class _CARTBase(BaseEstimator):
    def _common_spec(self):
        spec = {
            "max_depth": 1_000_000
            if self.max_depth is None
            else _whole(self.max_depth, "max_depth", 0),
            "min_parent": _whole(self.min_parent, "min_parent", 0),
            "min_child": _whole(self.min_child, "min_child", 0),
            "min_parent_pct": _real(self.min_parent_pct, "min_parent_pct", 0, 100),
            "min_child_pct": _real(self.min_child_pct, "min_child_pct", 0, 100),
            "min_improvement": _real(self.min_improvement, "min_improvement", 0),
            "surrogates": _whole(self.surrogates, "surrogates", 0),
            "min_child_rule": _min_child_rule(self.min_child_rule),
            "max_categories": 0
            if self.max_categories is None
            else _whole(self.max_categories, "max_categories", 2),
            "prune": bool(self.prune),
            "se_multiplier": _real(self.se_multiplier, "se_multiplier", 0),
            "min_risk": bool(self.min_risk),
            "cv_seed": _whole(self.cv_seed, "cv_seed", 1),
            "sort_memory_kb": _whole(self.sort_memory_kb, "sort_memory_kb", 1, 2097151),
            "merge_width": _whole(self.merge_width, "merge_width", 3),
            "threads": _whole(self.threads, "threads", 0, 1024),
            "memory_budget": _memory_budget(self.memory_budget),
        }
        folds = 0 if self.cv_folds is None else _whole(self.cv_folds, "cv_folds", 0)
        if folds == 1:
            raise ValueError("cv_folds must be 0 (no cross-validation) or at least 2")
        spec["cv_folds"] = folds
        temp_dir = tempfile.gettempdir() if self.temp_dir is None else os.fspath(self.temp_dir)
        if not os.path.isdir(temp_dir):
            raise ValueError(f"temp_dir {temp_dir!r} is not a directory")
        spec["temp_dir"] = temp_dir
        if self.progress is not None and not callable(self.progress):
            raise ValueError("progress must be a callable or None")
        return spec

    def _column_spec(self, spec):
        """The columns' measurement levels and category counts, from the encoding."""
        spec["levels"] = list(self._encoding.levels)
        spec["category_counts"] = [
            0 if c is None else max(1, len(c)) for c in self._encoding.categories
        ]

    def _fit(self, X, y_codes, sample_weight, freq_weight, spec, columns, shape):
        n = shape[0]
        case = _data.weights(sample_weight, n, "sample_weight", whole=False)
        freq = _data.weights(freq_weight, n, "freq_weight", whole=True)
        if not spec["classification"]:
            _data.check_target_range(y_codes, freq, case)
        self._column_spec(spec)
        progress = None
        if self.progress is not None:
            user = self.progress

            def progress(nodes, root, node, fold, folds):
                user(ProgressInfo(nodes, root, node, fold, folds))

        try:
            grown = _cartree.grow(spec, columns, y_codes, freq, case, progress)
        except _cartree.ConstantTargetError:
            grown = self._single_node(spec, y_codes, freq, case, shape)
        return self._take_grown(grown, spec, shape, stacklevel=4)

    def _take_grown(self, grown, spec, shape, stacklevel=3):
        """The fitted attributes from what the growth handed back."""
        for code, text in grown["warnings"]:
            warnings.warn(f"cartree: {text} (status {code})", UserWarning, stacklevel=stacklevel)
        self._model = grown["model"]
        self._threads = spec["threads"]
        classes = getattr(self, "classes_", None)
        self.tree_ = _tree.build_tree(grown["nodes"], self._encoding, classes, spec["classification"])
        importance = np.asarray(grown["importance"], dtype=np.float64)
        if len(importance) != shape[1]:
            importance = np.zeros(shape[1])
        total = importance.sum()
        self.feature_importances_ = importance / total if total > 0 else np.zeros(shape[1])
        self.risk_ = grown["risk"]
        self.risk_se_ = grown["risk_se"]
        self.cv_risk_ = grown["cv_risk"]
        self.cv_risk_se_ = grown["cv_risk_se"]
        self.subtrees_ = _tree.build_subtrees(grown.get("subtrees"))
        self._pruning = _pruning_record(grown, self.tree_, spec["prune"])
        return grown

    def _single_node(self, spec, y_codes, freq, case, shape):
        """The one-node tree of a target with a single value, which the library does not grow."""
        use = np.ones(len(y_codes), dtype=bool)
        if freq is not None:
            use &= freq >= 0.5
        if case is not None:
            use &= case > 0
        count_w = np.round(freq[use]) if freq is not None else np.ones(int(use.sum()))
        weight = count_w * (case[use] if case is not None else 1.0)
        y = y_codes[use]
        classification = spec["classification"]
        k = spec.get("class_count", 0)
        node = {
            "number": 0, "parent": -1, "depth": 0, "children": [], "majority_child": -1,
            "count": float(count_w.sum()), "record_count": float(use.sum()), "proportion": 1.0,
            "splits": [], "surrogates": [],
        }
        if classification:
            counts = np.bincount(y.astype(np.intp), weights=count_w, minlength=k)
            code = int(np.argmax(counts))
            probabilities = [1.0 if j == code else 0.0 for j in range(k)]
            node.update(prediction=float(code), class_counts=counts.tolist(),
                        probabilities=probabilities)
            table = np.zeros((k, k))
            table[code, :] = counts
            misclassification = table.tolist()
            risk = float(1 - counts[code] / counts.sum())
        else:
            mean = float(np.average(y, weights=weight)) if weight.sum() > 0 else float(y.mean())
            node.update(prediction=mean, mean=mean, sd=0.0, min=float(y.min()), max=float(y.max()))
            probabilities = []
            misclassification = []
            risk = 0.0
        state = ("cartree-model", 1, classification, shape[1], k,
                 [(0, -1, [], [], -1, node["prediction"], probabilities, node["count"],
                   node["record_count"])])
        sequence = {"complexity": [0.0], "leaves": [1], "risk": [risk], "risk_se": [0.0]}
        return {
            "model": _cartree.Model.from_state(state), "nodes": [node], "sequence": sequence,
            "importance": [0.0] * shape[1], "risk": risk, "risk_se": 0.0,
            "misclassification": misclassification, "cv_risk": None, "cv_risk_se": None,
            "warnings": [],
        }

    def __setstate__(self, state):
        parent = getattr(super(), "__setstate__", None)
        if parent is not None:
            parent(state)
        else:
            self.__dict__.update(state)
        if "_model" in self.__dict__:
            self._check_restored()

    def _check_restored(self):
        """An unpickled estimator is held to the rules of a model file: its
        scoring snapshot (checked as it was unpickled) must fit its classes
        and its columns' encoding, else ModelError."""
        name = type(self).__name__

        def fail(what):
            raise _cartree.ModelError(f"the pickled {name} is not sound: {what}")

        model = self.__dict__["_model"]
        if not isinstance(model, _cartree.Model):
            fail("its tree is no cartree model")
        classification = isinstance(self, CARTClassifier)
        if model.classification != classification:
            fail(f"its tree is a {'classification' if model.classification else 'regression'} tree")
        encoding = self.__dict__.get("_encoding")
        if not isinstance(encoding, _data.Encoding):
            fail("it has no encoding of its columns")
        try:
            levels = [int(v) for v in encoding.levels]
            categories = list(encoding.categories)
            names = list(encoding.names)
        except (AttributeError, TypeError, ValueError):
            fail("the encoding of its columns is damaged")
        count = model.predictor_count
        if not len(levels) == len(categories) == len(names) == count:
            fail(f"its tree has {count} predictors, its encoding {len(levels)} columns")
        if self.__dict__.get("n_features_in_") != count:
            fail(f"n_features_in_ is not the tree's {count} predictors")
        sizes = []
        for j, (level, labels) in enumerate(zip(levels, categories)):
            if level not in (_data.NOMINAL, _data.ORDINAL, _data.CONTINUOUS):
                fail(f"column {j} has no measurement level")
            if labels is None:
                sizes.append(-1)
            elif level == _data.NOMINAL and isinstance(labels, np.ndarray) and labels.ndim == 1:
                sizes.append(len(labels))
            else:
                fail(f"column {j} has labels that are not a list of its categories")
        problem = model.predictor_problem(levels, sizes)
        if problem:
            fail(problem)
        if classification:
            classes = self.__dict__.get("classes_")
            if not isinstance(classes, np.ndarray) or classes.ndim != 1:
                fail("classes_ is not an array of the classes")
            if len(classes) != model.class_count:
                fail(f"it has {len(classes)} classes for a tree of {model.class_count}")
        pruning = self.__dict__.get("_pruning")
        if pruning is not None and not _sound_pruning(pruning):
            fail("its pruning sequence is damaged")
        threads = self.__dict__.get("_threads")
        if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or threads < 0:
            fail("its thread count is no whole number of at least 0")

    def _check_fitted(self):
        if not hasattr(self, "_model"):
            raise NotFittedError(
                f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                "appropriate arguments before using this estimator."
            )

    def _score(self, X, probabilities=False):
        self._check_fitted()
        columns, n = _data.encode_predict(
            X, self._encoding, type(self).__name__, getattr(self, "feature_names_in_", None)
        )
        return self._model.score(columns, n, probabilities, _scoring_threads(self._threads))

    def _encode_fit(self, X):
        columns, encoding, names, shape = _data.encode_fit(X, self.categorical, self.ordinal)
        self._take_encoding(encoding, names, shape)
        return columns, shape

    def _take_encoding(self, encoding, names, shape):
        self._encoding = encoding
        self.n_features_in_ = shape[1]
        if names is not None and all(isinstance(c, str) for c in names):
            self.feature_names_in_ = np.asarray(names, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_

    def apply(self, X):
        """Return the number of the leaf each row reaches.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as at fit: the same columns, nominal labels the tree
            lacks taken as missing (with a warning).

        Returns
        -------
        ndarray of shape (n_samples,)
            The node numbers (``tree_[number]`` finds a node).

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.apply([[2], [7]])
        array([1, 2])
        """
        nodes, _, _ = self._score(X)
        return nodes

    def decision_path(self, X):
        """Return the nodes each row passes through.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as by `apply`.

        Returns
        -------
        scipy.sparse.csr_matrix of shape (n_samples, n_nodes)
            1 where a row passes through a node, the columns in node-number
            order.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.decision_path([[2], [7]]).toarray()
        array([[1, 1, 0],
               [1, 0, 1]], dtype=int8)
        """
        from scipy.sparse import csr_matrix

        leaves = self.apply(X)
        paths = {}  # of the leaves reached only: all of them would take depth x nodes
        for leaf in set(leaves.tolist()):
            path, at = [], self.tree_[leaf]
            while True:
                path.append(at.number)
                if at.parent < 0:
                    break
                at = self.tree_[at.parent]
            paths[leaf] = sorted(path)
        indptr = [0]
        indices = []
        for leaf in leaves.tolist():
            indices.extend(paths[leaf])
            indptr.append(len(indices))
        data = np.ones(len(indices), dtype=np.int8)
        return csr_matrix((data, indices, indptr), shape=(len(leaves), self.tree_.node_count))

    def get_depth(self):
        """Return the depth of the tree.

        The depth is the largest number of splits from the root to a leaf,
        as scikit-learn counts it: 0 for a tree of the root alone.

        Returns
        -------
        int
            The depth of the deepest leaf.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.get_depth()
        1
        """
        self._check_fitted()
        return int(self.tree_.max_depth)

    def get_n_leaves(self):
        """Return the number of leaves of the tree.

        Returns
        -------
        int
            The leaves (terminal nodes), 1 for a tree of the root alone.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.get_n_leaves()
        2
        """
        self._check_fitted()
        return int(self.tree_.n_leaves)

    def cost_complexity_pruning_path(self):
        """Return the cost-complexity pruning path of the fitted tree.

        The subtrees `prune_to` can keep, from the fitted tree to the root
        alone, as scikit-learn's method of this name lists them: each with
        the complexity value from which it is the smallest subtree of least
        R(T) + alpha |T|, where R(T) is the subtree's risk on the learning
        sample and |T| its number of leaves. ``prune_to(complexity=a)`` for
        ``a = path.ccp_alphas[k]`` keeps subtree k. Links equally weak are
        cut together, so every row is a subtree some complexity value keeps.

        Returns
        -------
        path : Bunch
            ``ccp_alphas``, ndarray of shape (n_subtrees,): the complexity
            values, increasing from 0. ``impurities``, ndarray of shape
            (n_subtrees,): the risk R(T) of each subtree, the sum over its
            leaves of their risk on the learning sample (the expected
            misclassification cost with the priors and costs, or the mean
            squared error for regression) weighted by each leaf's share of
            the sample; the risk pruning weighs, not the impurity that the
            splits lower. ``n_leaves``, ndarray of shape (n_subtrees,): the
            leaves of each subtree, down to 1.

        Raises
        ------
        ValueError
            The estimator was read from a model file, which holds no
            pruning sequence.

        See Also
        --------
        prune_to : Prune the tree to one of these subtrees.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> path = tree.cost_complexity_pruning_path()
        >>> path.ccp_alphas, path.impurities, path.n_leaves
        (array([0. , 0.5]), array([0. , 0.5]), array([2, 1]))
        """
        record, rows = self._pruning_rows()
        alphas, kept = [], []
        for j in range(len(rows)):
            k = self._row_at(record, rows, complexity=record_complexity(record, rows, j))
            if not kept or k != kept[-1]:
                alphas.append(record_complexity(record, rows, j))
                kept.append(k)
        kept = np.asarray(kept, dtype=np.intp)
        return Bunch(
            ccp_alphas=np.asarray(alphas, dtype=np.float64),
            impurities=record["risk"][kept].copy(),
            n_leaves=record["leaves"][kept].copy(),
        )

    def prune_to(self, complexity=None, leaves=None):
        """Prune the fitted tree to a subtree of its cost-complexity sequence.

        Give exactly one of `complexity` and `leaves`. The subtrees are
        those of `cost_complexity_pruning_path`; pruning never grows the tree
        back, so asking for a larger subtree than the present one keeps the
        present one. Afterwards `tree_`, the predictions, `apply`,
        `feature_importances_`, `risk_` (with `risk_se_` and
        `misclassification_`) and `to_json` are those of the pruned tree, as
        they are after a fit with `prune`; `subtrees_` and `cv_risk_` still
        describe the grown tree, as they do after such a fit. (The name is not
        ``prune``: that is the parameter which prunes at fit by the pruning
        rule.)

        Parameters
        ----------
        complexity : float, default=None
            Keep the subtree of least R(T) + complexity |T| (the smallest on
            a tie): the last row of the path whose ``ccp_alphas`` is at most
            this value, with a slack of 1e-10 (relative above 1), so that a
            value rounding put a few ulps below a row's still keeps that row.
            At least 0; ``inf`` keeps the root alone. ``cartree grow
            --prune-at-complexity`` prunes so.
        leaves : int, default=None
            Keep the largest subtree of the path with at most this many
            leaves (at least 1). ``cartree grow --prune-to-leaves`` prunes
            so.

        Returns
        -------
        self : CARTClassifier or CARTRegressor
            The estimator, its tree pruned.

        Raises
        ------
        ValueError
            Neither or both of the two given, a value out of range, or an
            estimator read from a model file, which holds no pruning
            sequence.

        See Also
        --------
        cost_complexity_pruning_path : The subtrees and their complexity values.

        Examples
        --------
        >>> import numpy as np
        >>> from cartree import CARTRegressor
        >>> X = np.arange(16.0).reshape(-1, 1)
        >>> y = np.repeat([0.0, 1.0, 4.0, 9.0], 4)
        >>> tree = CARTRegressor(min_parent=2, min_child=1).fit(X, y)
        >>> tree.get_n_leaves()
        4
        >>> tree.prune_to(leaves=2).get_n_leaves()
        2
        >>> tree.predict([[0.0], [15.0]]).round(2)
        array([1.67, 9.  ])
        """
        record, rows = self._pruning_rows()
        if (complexity is None) == (leaves is None):
            raise ValueError("prune_to takes exactly one of complexity and leaves")
        if complexity is not None:
            if (isinstance(complexity, (bool, np.bool_))
                    or not isinstance(complexity, numbers.Real)
                    or not complexity >= 0):
                raise ValueError(f"complexity must be a number of at least 0, got {complexity!r}")
            k = self._row_at(record, rows, complexity=float(complexity))
        else:
            k = self._row_at(record, rows, leaves=_whole(leaves, "leaves", 1))
        if k < 0:
            raise _cartree.ModelError("the pruning sequence of this estimator is damaged")
        if k != record["row"]:
            self._prune_to(record, k)
        return self

    def _pruning_rows(self):
        """The pruning record and the steps of it the present tree can reach."""
        self._check_fitted()
        record = getattr(self, "_pruning", None)
        if record is None:
            raise ValueError(
                f"this {type(self).__name__} has no pruning sequence: a tree read from a "
                "model file (or pickled by a cartree before 0.9) cannot be pruned; fit the "
                "estimator to prune it"
            )
        n = len(record["complexity"])
        if not (n and len(record["leaves"]) == len(record["risk"]) == n
                and -1 <= record["row"] < n):
            raise _cartree.ModelError("the pruning sequence of this estimator is damaged")
        return record, range(max(record["row"], 0), n)

    @staticmethod
    def _row_at(record, rows, complexity=None, leaves=None):
        """The step pruning keeps, by the library's own rules, among `rows`."""
        values = [record_complexity(record, rows, j) for j in range(len(rows))]
        counts = [int(record["leaves"][r]) for r in rows]
        k = _cartree.subtree_row(values, counts, complexity, leaves)
        return -1 if k < 0 else rows.start + k

    def _prune_to(self, record, k):
        cut = {number for number, step in record["steps"].items() if 0 <= step <= k}
        mapping = _tree.pruned_numbers(self.tree_, cut)
        state = _tree.prune_state(self._model.state(), cut, mapping)
        model = _cartree.Model.from_state(state)
        tree = _tree.prune_tree(self.tree_, cut, mapping)
        self._model = model
        self.tree_ = tree
        # A new record: a copy of the estimator may share the old one.
        self._pruning = dict(record, row=k, steps={
            mapping[n]: step for n, step in record["steps"].items()
            if n in mapping and n not in cut})
        importance = np.asarray(_tree.importance_from_model(state), dtype=np.float64)
        total = importance.sum()
        self.feature_importances_ = (importance / total if total > 0
                                     else np.zeros(len(importance)))
        self.risk_ = float(record["risk"][k])
        self.risk_se_ = float(record["risk_se"][k])
        if isinstance(self, CARTClassifier):
            self.misclassification_ = _misclassification(tree, self.classes_)

    def export_text(self, feature_names=None, decimals=None):
        """Return the tree as indented text, one line per branch.

        Each split gives a line per child with the test that leads there,
        each leaf its prediction and its learning-sample weight (n). Deeper
        than 50 levels a line gives its depth in place of the bars.

        Parameters
        ----------
        feature_names : array-like of str of shape (n_features_in_,), \
default=None
            The names the text gives the columns; None for
            `feature_names_in_`, or x0, x1, ... when X had no names.
        decimals : int, default=None
            The decimal places of every number shown (the bounds, regression
            values and weights; not category labels), 0 to 100; None for six
            significant digits.

        Returns
        -------
        str
            The text, each line ending with a line feed.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> print(tree.export_text(feature_names=["age"], decimals=2), end="")
        |--- age <= 5.50
        |   |--- class: no (n=5.00)
        |--- age > 5.50
        |   |--- class: yes (n=3.00)
        """
        self._check_fitted()
        names = None if feature_names is None else self._text_names(feature_names)
        if decimals is not None:
            decimals = _whole(decimals, "decimals", 0, 100)
        return _tree.export_text(self.tree_, names, decimals)

    def _text_names(self, feature_names):
        count = self.n_features_in_
        if isinstance(feature_names, (str, bytes)):
            raise ValueError(f"feature_names must be {count} names, not one text")
        try:
            names = list(feature_names)
        except TypeError:
            raise ValueError(f"feature_names must be {count} names") from None
        if len(names) != count:
            raise ValueError(f"feature_names must hold {count} names, got {len(names)}")
        bad = [n for n in names if not isinstance(n, str)]
        if bad:
            raise ValueError(f"feature_names must be texts, got {bad[0]!r}")
        return [str(n) for n in names]

    def to_dot(self, out_file=None):
        """Return the tree as a Graphviz graph.

        Parameters
        ----------
        out_file : str or path-like, default=None
            Also write the graph there (to a new file beside it, renamed
            over it once written).

        Returns
        -------
        str
            The graph in the dot language: a box per node, the tests on the
            edges.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> print(tree.to_dot().splitlines()[2])
          n0 [label="node 0\\nn = 8\\nclass no\\nsplit: x0"];
        """
        self._check_fitted()
        text = _tree.to_dot(self.tree_)
        if out_file is not None:
            _write_file(out_file, text)
        return text

    def _settings_record(self):
        record = {}
        for key, value in self.get_params().items():
            if key in ("progress", "temp_dir", "memory_budget"):
                continue
            if key == "priors" and isinstance(value, dict):
                value = [value.get(c, 0.0) for c in self.classes_.tolist()]
            value = _json_safe(value)
            if value is not _UNSAFE:
                record[key] = value
        return record

    def to_json(self, path=None):
        """Return the tree as the command's model file.

        The file holds the variables with their category labels (as texts),
        every split with its surrogates, the node summaries and the
        parameters; `from_json` and ``cartree predict`` read it.

        Parameters
        ----------
        path : str or path-like, default=None
            Also write the file there (to a new file beside it, renamed over
            it once written).

        Returns
        -------
        str
            The model file's JSON text.

        See Also
        --------
        from_json : Read the model file back as a fitted estimator.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> import json
        >>> model = json.loads(tree.to_json())
        >>> model["kind"], model["target"]["labels"]
        ('classification', ['no', 'yes'])
        """
        self._check_fitted()
        if not _cartree.has_model_file:
            raise RuntimeError("this build of cartree has no model file support")
        classification = isinstance(self, CARTClassifier)
        names = [self._encoding.column_name(j) for j in range(len(self._encoding.levels))]
        # The target's name only has to differ from the predictors'.
        taken = set(names)
        target_name = next(
            t for t in _target_names() if t not in taken
        )
        if classification:
            level = _data.ORDINAL if self.impurity == "ordered" else _data.NOMINAL
            target = {"name": target_name, "level": level, "coded": True,
                      "labels": [_data.label_text(c) for c in self.classes_.tolist()]}
        else:
            target = {"name": target_name, "level": _data.CONTINUOUS, "coded": False, "labels": []}
        predictors = []
        for name, level, labels in zip(names, self._encoding.levels, self._encoding.categories):
            predictors.append({
                "name": name, "level": level, "coded": labels is not None,
                "labels": [] if labels is None else [_data.label_text(v) for v in labels.tolist()],
            })
        text = _cartree.model_to_text(
            self._model, target, predictors, json.dumps(self._settings_record())
        )
        if path is not None:
            _write_file(path, text)
        return text

    @classmethod
    def from_json(cls, source):
        """Read a fitted estimator from a model file.

        Labels that all read as numbers come back as numbers. What only the
        growth knows (competitors, regression spreads, the risk tables and
        the subtree table) is not in the file: those attributes are None.

        Parameters
        ----------
        source : str, bytes or path-like
            The document's text (a str whose first character past any
            blanks is "{" or "[", or bytes) or the path of the file.

        Returns
        -------
        CARTClassifier or CARTRegressor
            The fitted estimator; a file of the other kind of tree is
            refused with ValueError.

        Raises
        ------
        ModelError
            The file or text is no sound model (the message names the file).

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> back = CARTClassifier.from_json(tree.to_json())
        >>> back.get_n_leaves(), back.risk_ is None
        (2, True)
        """
        if not _cartree.has_model_file:
            raise RuntimeError("this build of cartree has no model file support")
        document, path = _read_source(source)
        try:
            model, target, predictors, settings = _cartree.model_from_text(document)
        except _cartree.ModelError as e:
            if path is None:
                raise
            raise _cartree.ModelError(f"{path}: {e}") from None
        classification = target["level"] != _data.CONTINUOUS
        kind = CARTClassifier if classification else CARTRegressor
        if cls not in (_CARTBase, kind):
            raise ValueError(
                f"the model file holds a {'classification' if classification else 'regression'} "
                f"tree, not one for {cls.__name__}"
            )
        settings = json.loads(settings)
        if settings.get("priors") == "custom" and "prior_values" in settings:
            settings["priors"] = settings["prior_values"]
        valid = set(kind._get_param_names()) - {"progress", "temp_dir", "memory_budget"}
        params = {k: v for k, v in settings.items() if k in valid}
        if not isinstance(params.get("costs"), list):
            params.pop("costs", None)
        est = kind(**params)
        names = [p["name"] for p in predictors]
        categories = [
            _labels_back(p["labels"], whole_numbers=False) if p["coded"] else None
            for p in predictors
        ]
        est._encoding = _data.Encoding([p["level"] for p in predictors], categories, names)
        est._model = model
        est._threads = 0
        est.n_features_in_ = len(names)
        if names != [f"x{j}" for j in range(len(names))]:
            est.feature_names_in_ = np.asarray(names, dtype=object)
        classes = None
        if classification:
            classes = _labels_back(target["labels"], whole_numbers=True)
            est.classes_ = classes
            est.n_classes_ = len(classes)
        state = model.state()
        est.tree_ = _tree.tree_from_model(state, est._encoding, classes)
        importance = np.asarray(_tree.importance_from_model(state), dtype=np.float64)
        total = importance.sum()
        est.feature_importances_ = importance / total if total > 0 else importance
        for name in ("risk_", "risk_se_", "cv_risk_", "cv_risk_se_", "subtrees_"):
            setattr(est, name, None)
        if classification:
            est.misclassification_ = None
        return est

    def _more_tags(self):
        return {"allow_nan": True, "requires_y": True}


@_documented(classifier_parameters=_CLASSIFIER_PARAMETERS, tree_parameters=_TREE_PARAMETERS,
             tree_attributes=_TREE_ATTRIBUTES)
class CARTClassifier(ClassifierMixin, _CARTBase):
    """A CART classification tree grown, validated and pruned out of core.

    The records go to temporary files as the tree grows, so X may be larger
    than memory. The parameters are the library's tree settings, with its
    defaults.

    Parameters
    ----------
    {classifier_parameters}
    {tree_parameters}

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The classes of y, sorted.
    n_classes_ : int
        The number of classes.
    {tree_attributes}
    misclassification_ : ndarray of shape (n_classes, n_classes)
        The learning sample's weights by predicted class (rows) and actual
        class (columns).

    See Also
    --------
    CARTRegressor : A regression tree.

    Examples
    --------
    >>> import numpy as np
    >>> from cartree import CARTClassifier
    >>> rng = np.random.default_rng(0)
    >>> X = rng.uniform(0, 10, size=(300, 2))
    >>> y = np.where((X[:, 0] > 5) & (X[:, 1] > 3), "yes", "no")
    >>> tree = CARTClassifier(min_parent=20, min_child=10).fit(X, y)
    >>> tree.get_depth(), tree.get_n_leaves()
    (2, 3)
    >>> print(tree.export_text(feature_names=["size", "age"], decimals=1), end="")
    |--- size <= 5.0
    |   |--- class: no (n=130.0)
    |--- size > 5.0
    |   |--- age <= 2.9
    |   |   |--- class: no (n=50.0)
    |   |--- age > 2.9
    |   |   |--- class: yes (n=120.0)
    >>> tree.predict([[8.0, 9.0], [1.0, 9.0]])
    array(['yes', 'no'], dtype='<U3')
    >>> tree.score(X, y)
    1.0
    """

    def __init__(
        self,
        impurity="gini",
        priors="equal",
        costs=None,
        adjust_priors_by_costs=False,
        max_depth=5,
        min_parent=100,
        min_child=50,
        min_parent_pct=0.0,
        min_child_pct=0.0,
        min_improvement=0.0001,
        surrogates=5,
        max_categories=None,
        prune=False,
        se_multiplier=1.0,
        min_risk=False,
        cv_folds=0,
        cv_seed=2000000,
        temp_dir=None,
        sort_memory_kb=4000,
        merge_width=5,
        threads=0,
        categorical=None,
        ordinal=None,
        progress=None,
        memory_budget="auto",
        min_child_rule="undo",
    ):
        self.impurity = impurity
        self.priors = priors
        self.costs = costs
        self.adjust_priors_by_costs = adjust_priors_by_costs
        self.max_depth = max_depth
        self.min_parent = min_parent
        self.min_child = min_child
        self.min_parent_pct = min_parent_pct
        self.min_child_pct = min_child_pct
        self.min_improvement = min_improvement
        self.surrogates = surrogates
        self.max_categories = max_categories
        self.prune = prune
        self.se_multiplier = se_multiplier
        self.min_risk = min_risk
        self.cv_folds = cv_folds
        self.cv_seed = cv_seed
        self.temp_dir = temp_dir
        self.sort_memory_kb = sort_memory_kb
        self.merge_width = merge_width
        self.threads = threads
        self.categorical = categorical
        self.ordinal = ordinal
        self.progress = progress
        self.memory_budget = memory_budget
        self.min_child_rule = min_child_rule

    @_documented(fit_parameters=_FIT_PARAMETERS, weight_parameters=_WEIGHT_PARAMETERS)
    def fit(self, X, y, sample_weight=None, freq_weight=None):
        """Grow the tree (and cross-validate and prune it, as the parameters say).

        Parameters
        ----------
        {fit_parameters}
        y : array-like of shape (n_samples,)
            The classes: numbers that are whole, texts or other labels; every
            row needs one.
        {weight_parameters}

        Returns
        -------
        self : CARTClassifier
            The fitted estimator.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.classes_
        array(['no', 'yes'], dtype='<U3')
        """
        spec = self._common_spec()
        self._check_impurity()
        columns, shape = self._encode_fit(X)
        y = _data.target_1d(y, shape[0])
        classes, codes = _data.class_codes(y)
        self._class_spec(spec, classes)
        grown = self._fit(X, codes, sample_weight, freq_weight, spec, columns, shape)
        self._take_misclassification(grown)
        return self

    def _check_impurity(self):
        if self.impurity not in _IMPURITIES:
            raise ValueError(f"impurity must be one of {sorted(_IMPURITIES)}, got {self.impurity!r}")

    def _class_spec(self, spec, classes):
        """Takes the classes and adds to spec what the classification needs."""
        self.classes_ = classes
        self.n_classes_ = len(classes)
        k = len(classes)
        spec.update(
            classification=True,
            target_level=_data.ORDINAL if self.impurity == "ordered" else _data.NOMINAL,
            class_count=k,
            impurity=_IMPURITIES[self.impurity],
            adjust_priors_by_costs=bool(self.adjust_priors_by_costs),
        )
        spec.update(self._priors_spec(classes))
        spec["costs"] = self._costs_spec(k)

    def _take_misclassification(self, grown):
        k = self.n_classes_
        table = np.asarray(grown["misclassification"], dtype=np.float64)
        self.misclassification_ = table.reshape(k, k) if table.size == k * k else np.zeros((k, k))

    def _priors_spec(self, classes):
        priors = self.priors
        if isinstance(priors, str):
            if priors not in ("equal", "data"):
                raise ValueError(f"priors must be 'equal', 'data' or one value per class, got {priors!r}")
            return {"priors_type": 0 if priors == "equal" else 1}
        if isinstance(priors, dict):
            unknown = [c for c in priors if c not in set(classes.tolist())]
            if unknown:
                raise ValueError(f"priors name classes that y lacks: {unknown!r}")
            values = [float(priors.get(c, 0.0)) for c in classes.tolist()]
        else:
            values = np.asarray(priors, dtype=np.float64).ravel().tolist()
        if len(values) != len(classes):
            raise ValueError(f"priors: {len(values)} values for {len(classes)} classes")
        if not all(np.isfinite(v) and v >= 0 for v in values) or sum(values) <= 0:
            raise ValueError("priors must be numbers of at least 0 with a positive sum")
        total = sum(values)
        return {"priors_type": 2, "priors": [v / total for v in values]}

    def _costs_spec(self, k):
        if self.costs is None:
            return []
        costs = np.asarray(self.costs, dtype=np.float64)
        if costs.shape != (k, k):
            raise ValueError(f"costs must be a {k} x {k} matrix (row: predicted, column: actual class)")
        if not np.all(np.isfinite(costs)) or np.any(costs < 0):
            raise ValueError("costs must be numbers of at least 0")
        if np.any(np.diag(costs) != 0):
            raise ValueError("costs: the cost of a right prediction (the diagonal) must be 0")
        return costs.tolist()

    def predict(self, X):
        """Predict the class of each row: that of the leaf it reaches.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as at fit: the same columns, nominal labels the tree
            lacks taken as missing (with a warning).

        Returns
        -------
        ndarray of shape (n_samples,)
            One of `classes_` per row.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.predict([[2], [7]])
        array(['no', 'yes'], dtype='<U3')
        """
        _, codes, _ = self._score(X)
        return self.classes_[codes.astype(np.intp)]

    def predict_proba(self, X):
        """Predict the class probabilities of each row: those of its leaf.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as by `predict`.

        Returns
        -------
        ndarray of shape (n_samples, n_classes)
            The probabilities (with the priors), columns in `classes_` order.

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.predict_proba([[2], [7]])
        array([[1., 0.],
               [0., 1.]])
        """
        _, _, proba = self._score(X, probabilities=True)
        return proba

    def predict_log_proba(self, X):
        """Predict the logarithms of the class probabilities of each row.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as by `predict`.

        Returns
        -------
        ndarray of shape (n_samples, n_classes)
            The natural logarithms of `predict_proba` (-inf for 0).

        Examples
        --------
        >>> from cartree import CARTClassifier
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = ["no", "no", "no", "no", "no", "yes", "yes", "yes"]
        >>> tree = CARTClassifier(min_parent=2, min_child=1).fit(X, y)
        >>> tree.predict_log_proba([[2]])
        array([[  0., -inf]])
        """
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))


@_documented(tree_parameters=_TREE_PARAMETERS, tree_attributes=_TREE_ATTRIBUTES)
class CARTRegressor(RegressorMixin, _CARTBase):
    """A CART regression tree (least squares) grown, validated and pruned out of core.

    The records go to temporary files as the tree grows, so X may be larger
    than memory. The parameters are the library's tree settings, with its
    defaults.

    Parameters
    ----------
    {tree_parameters}

    Attributes
    ----------
    {tree_attributes}

    See Also
    --------
    CARTClassifier : A classification tree.

    Examples
    --------
    >>> import numpy as np
    >>> from cartree import CARTRegressor
    >>> rng = np.random.default_rng(0)
    >>> X = rng.uniform(0, 10, size=(300, 2))
    >>> y = np.where(X[:, 0] > 5, 10.0, 0.0) + X[:, 1]
    >>> tree = CARTRegressor(max_depth=2, min_parent=20, min_child=10).fit(X, y)
    >>> tree.get_depth(), tree.get_n_leaves()
    (2, 4)
    >>> print(tree.export_text(decimals=2), end="")
    |--- x0 <= 5.00
    |   |--- x1 <= 5.19
    |   |   |--- value: 2.67 (n=58.00)
    |   |--- x1 > 5.19
    |   |   |--- value: 7.74 (n=71.00)
    |--- x0 > 5.00
    |   |--- x1 <= 4.91
    |   |   |--- value: 12.48 (n=87.00)
    |   |--- x1 > 4.91
    |   |   |--- value: 17.36 (n=84.00)
    >>> tree.predict([[8.0, 9.0], [1.0, 1.0]]).round(2)
    array([17.36,  2.67])
    """

    def __init__(
        self,
        max_depth=5,
        min_parent=100,
        min_child=50,
        min_parent_pct=0.0,
        min_child_pct=0.0,
        min_improvement=0.0001,
        surrogates=5,
        max_categories=None,
        prune=False,
        se_multiplier=1.0,
        min_risk=False,
        cv_folds=0,
        cv_seed=2000000,
        temp_dir=None,
        sort_memory_kb=4000,
        merge_width=5,
        threads=0,
        categorical=None,
        ordinal=None,
        progress=None,
        memory_budget="auto",
        min_child_rule="undo",
    ):
        self.max_depth = max_depth
        self.min_parent = min_parent
        self.min_child = min_child
        self.min_parent_pct = min_parent_pct
        self.min_child_pct = min_child_pct
        self.min_improvement = min_improvement
        self.surrogates = surrogates
        self.max_categories = max_categories
        self.prune = prune
        self.se_multiplier = se_multiplier
        self.min_risk = min_risk
        self.cv_folds = cv_folds
        self.cv_seed = cv_seed
        self.temp_dir = temp_dir
        self.sort_memory_kb = sort_memory_kb
        self.merge_width = merge_width
        self.threads = threads
        self.categorical = categorical
        self.ordinal = ordinal
        self.progress = progress
        self.memory_budget = memory_budget
        self.min_child_rule = min_child_rule

    @_documented(fit_parameters=_FIT_PARAMETERS, weight_parameters=_WEIGHT_PARAMETERS)
    def fit(self, X, y, sample_weight=None, freq_weight=None):
        """Grow the tree (and cross-validate and prune it, as the parameters say).

        Parameters
        ----------
        {fit_parameters}
        y : array-like of shape (n_samples,)
            The target: finite numbers of magnitude at most 1e50.
        {weight_parameters}

        Returns
        -------
        self : CARTRegressor
            The fitted estimator.

        Examples
        --------
        >>> from cartree import CARTRegressor
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = [1.0, 1.2, 0.8, 1.0, 3.0, 3.2, 2.8, 3.0]
        >>> tree = CARTRegressor(min_parent=8, min_child=4).fit(X, y)
        >>> tree.get_n_leaves()
        2
        """
        spec = self._common_spec()
        columns, shape = self._encode_fit(X)
        y = _data.regression_target(_data.target_1d(y, shape[0]))
        spec.update(classification=False, target_level=_data.CONTINUOUS, class_count=0)
        self._fit(X, y, sample_weight, freq_weight, spec, columns, shape)
        return self

    def predict(self, X):
        """Predict the target of each row: the mean of the leaf it reaches.

        Parameters
        ----------
        X : {array-like, DataFrame} of shape (n_samples, n_features)
            Rows read as at fit: the same columns, nominal labels the tree
            lacks taken as missing (with a warning).

        Returns
        -------
        ndarray of shape (n_samples,)
            The leaves' means (weighted by the case weights).

        Examples
        --------
        >>> from cartree import CARTRegressor
        >>> X = [[1], [2], [3], [4], [5], [6], [7], [8]]
        >>> y = [1.0, 1.2, 0.8, 1.0, 3.0, 3.2, 2.8, 3.0]
        >>> tree = CARTRegressor(min_parent=8, min_child=4).fit(X, y)
        >>> tree.predict([[2], [7]])
        array([1., 3.])
        """
        _, values, _ = self._score(X)
        return values
