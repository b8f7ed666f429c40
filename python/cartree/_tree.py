"""A fitted tree as plain read-only values, and its text and Graphviz forms.

`Tree` holds the nodes in pre-order; each `Node` has its learning-sample
counts, its prediction and, for classification, its class counts and
probabilities; a split node has the applied `Split`, its competitors and its
surrogates (each with its association). A split's branches say which values
go to each child, in the predictor's own terms (category labels for a
nominal predictor).
"""

import collections
import dataclasses
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np


@dataclass(frozen=True)
class Branch:
    """The values of one predictor that a split sends to one child."""

    child: int  # position among the node's children
    lower: Optional[float] = None  # ordered predictors: the interval's ends, None if open
    lower_included: bool = False
    upper: Optional[float] = None
    upper_included: bool = False
    categories: Optional[tuple] = None  # nominal predictors: the labels


@dataclass(frozen=True)
class Split:
    feature: int
    feature_name: str
    nominal: bool
    improvement: Optional[float]
    association: Optional[float]  # surrogates only
    missing_child: int  # the child missing values go to, -1 when the split cannot route them
    branches: Tuple[Branch, ...]
    # False when the search could not try every grouping of a nominal
    # predictor's categories and took the best of those it tried.
    proven_best: bool = True

    def condition(self, child, feature_name=None, decimals=None):
        """The test that leads to `child`, as text.

        Parameters
        ----------
        child : int
            The child's position among the node's children.
        feature_name : str, default=None
            The name the text gives the predictor; None for `feature_name`.
        decimals : int, default=None
            Decimal places of the bounds; None for six significant digits.

        Returns
        -------
        str
            For example ``"x0 <= 0.5"`` or ``"colour in {blue, red} or missing"``.
        """
        branch = next((b for b in self.branches if b.child == child), None)
        name = self.feature_name if feature_name is None else feature_name
        number = _number_format(decimals)
        if branch is None:
            text = f"{name} is missing" if child == self.missing_child else f"{name}: no values"
            return text
        if branch.categories is not None:
            labels = ", ".join(str(c) for c in branch.categories)
            text = f"{name} in {{{labels}}}"
        elif branch.lower is None and branch.upper is None:
            text = f"{name}: any value"
        elif branch.lower is None:
            text = f"{name} {'<=' if branch.upper_included else '<'} {number(branch.upper)}"
        elif branch.upper is None:
            text = f"{name} {'>=' if branch.lower_included else '>'} {number(branch.lower)}"
        else:
            text = (
                f"{number(branch.lower)} {'<=' if branch.lower_included else '<'} {name} "
                f"{'<=' if branch.upper_included else '<'} {number(branch.upper)}"
            )
        if child == self.missing_child:
            text += " or missing"
        return text


@dataclass(frozen=True)
class Node:
    number: int  # the library's breadth-first node number
    parent: int  # the parent's number, -1 for the root
    depth: int
    children: Tuple[int, ...]  # the children's numbers
    count: float  # learning-sample weight
    record_count: float  # learning-sample records
    proportion: float
    prediction: object  # class label, or the mean for regression
    class_counts: Optional[Tuple[float, ...]]  # classification, in classes_ order
    probabilities: Optional[Tuple[float, ...]]
    mean: Optional[float]  # regression
    sd: Optional[float]
    min: Optional[float]
    max: Optional[float]
    split: Optional[Split]
    competitors: Tuple[Split, ...]
    surrogates: Tuple[Split, ...]
    majority_child: int  # the child a record goes to when no rule routes it, -1 for a leaf

    @property
    def is_leaf(self):
        return not self.children


class Tree:
    """The nodes of a fitted tree, in pre-order; `tree[number]` finds a node."""

    def __init__(self, nodes, classification, classes=None):
        self._nodes = tuple(nodes)
        self._by_number = {n.number: n for n in self._nodes}
        self.classification = classification
        self.classes = classes

    @property
    def nodes(self):
        return self._nodes

    @property
    def node_count(self):
        return len(self._nodes)

    @property
    def n_leaves(self):
        return sum(1 for n in self._nodes if n.is_leaf)

    @property
    def max_depth(self):
        return max(n.depth for n in self._nodes)

    @property
    def root(self):
        return self._nodes[0]

    def __len__(self):
        return len(self._nodes)

    def __iter__(self):
        return iter(self._nodes)

    def __getitem__(self, number):
        return self._by_number[number]

    def __repr__(self):
        return f"<cartree.Tree: {self.node_count} nodes, {self.n_leaves} leaves, depth {self.max_depth}>"


@dataclass(frozen=True, eq=False)
class Subtrees:
    """The cost-complexity sequence of the grown tree, before any pruning:
    row 0 the largest subtree, the last the root alone; each row's
    complexity value, leaf count and risks with their standard errors, and
    the row the pruning settings choose (what prune=True keeps)."""

    complexity: np.ndarray
    leaves: np.ndarray
    risk: np.ndarray  # learning sample
    risk_se: np.ndarray
    cv_risk: Optional[np.ndarray]  # with cross-validation
    cv_risk_se: Optional[np.ndarray]
    chosen: int
    chosen_by: Optional[str]  # "learning" or "cross-validation"

    def __len__(self):
        return len(self.complexity)


def _frozen(values, dtype):
    array = np.asarray(values, dtype=dtype)
    array.setflags(write=False)
    return array


def build_subtrees(raw):
    if raw is None:
        return None
    cv = raw.get("cross-validation risk")
    return Subtrees(
        complexity=_frozen(raw["complexity"], np.float64),
        leaves=_frozen(raw["leaves"], np.int64),
        risk=_frozen(raw["learning risk"], np.float64),
        risk_se=_frozen(raw["learning se"], np.float64),
        cv_risk=None if cv is None else _frozen(cv, np.float64),
        cv_risk_se=None if cv is None else _frozen(raw["cross-validation se"], np.float64),
        chosen=raw["chosen"],
        chosen_by=raw["chosen_by"],
    )


def _number(value):
    return f"{value:.6g}"


def _number_format(decimals):
    """How a text shows a number: six significant digits, or `decimals` places."""
    if decimals is None:
        return _number
    return lambda value: f"{value:.{decimals}f}"


def build_tree(raw_nodes, encoding, classes, classification):
    """The view of the nodes the growth read from the library."""

    def split(raw):
        variable = raw["variable"]
        labels = encoding.categories[variable] if 0 <= variable < len(encoding.levels) else None
        branches = []
        for child, b in enumerate(raw["branches"]):
            if b is None:
                continue
            if "codes" in b:
                cats = tuple(labels[c] if labels is not None and 0 <= c < len(labels) else c for c in b["codes"])
                branches.append(Branch(child, categories=_plain_tuple(cats)))
            else:
                branches.append(
                    Branch(child, b["lower"], b["lower_included"], b["upper"], b["upper_included"])
                )
        return Split(
            feature=variable,
            feature_name=encoding.column_name(variable),
            nominal=raw["nominal"],
            improvement=raw["improvement"],
            association=raw["association"],
            missing_child=raw["missing_child"],
            branches=tuple(branches),
            proven_best=raw.get("proven_best", True),
        )

    nodes = []
    for raw in raw_nodes:
        splits = [split(s) for s in raw["splits"]]
        children = tuple(raw["children"])
        prediction = raw["prediction"]
        if classification:
            code = int(round(prediction))
            prediction = classes[code].item() if hasattr(classes[code], "item") else classes[code]
        nodes.append(
            Node(
                number=raw["number"],
                parent=raw["parent"],
                depth=raw["depth"],
                children=children,
                count=raw["count"],
                record_count=raw["record_count"],
                proportion=raw["proportion"],
                prediction=prediction,
                class_counts=tuple(raw["class_counts"]) if classification else None,
                probabilities=tuple(raw["probabilities"]) if classification else None,
                mean=None if classification else raw["mean"],
                sd=None if classification else raw["sd"],
                min=None if classification else raw["min"],
                max=None if classification else raw["max"],
                split=splits[0] if children and splits else None,
                competitors=tuple(splits[1:]) if children else tuple(splits),
                surrogates=tuple(split(s) for s in raw["surrogates"]),
                majority_child=raw["majority_child"],
            )
        )
    return Tree(nodes, classification, classes)


def _plain_tuple(values):
    return tuple(v.item() if hasattr(v, "item") else v for v in values)


def _leaf_text(node, classification, number=_number):
    if classification:
        return f"class: {node.prediction} (n={number(node.count)})"
    return f"value: {number(node.prediction)} (n={number(node.count)})"


# Levels drawn as bars in export_text; deeper lines say their depth instead,
# so that the text of a tree grows with its nodes, not with their depths.
_DRAWN_LEVELS = 50


def _indent(depth):
    if depth <= _DRAWN_LEVELS:
        return "|   " * depth
    return f"|   ({depth} levels) "


def export_text(tree, feature_names=None, decimals=None):
    """One line per branch, indented by depth, in the manner of scikit-learn's.

    Below 50 levels a line gives its depth in place of the bars. The
    predictors are named by `feature_names` (by predictor index) when given,
    and the numbers shown with `decimals` places when given, else with six
    significant digits."""
    number = _number_format(decimals)

    def leaf(node):
        return _leaf_text(node, tree.classification, number)

    def condition(split, child):
        name = None if feature_names is None else feature_names[split.feature]
        return split.condition(child, name, decimals)

    lines = []
    if tree.root.is_leaf:
        lines.append("|--- " + leaf(tree.root))
        return "\n".join(lines) + "\n"
    # (node, depth) pairs, or (node, depth, position) for the branch line of a
    # child; a stack of its own, as a tree may be deeper than Python recurses.
    stack = [(tree.root, 0)]
    while stack:
        item = stack.pop()
        node, depth = item[0], item[1]
        if len(item) == 3:
            lines.append(_indent(depth) + "|--- " + condition(node.split, item[2]))
            continue
        if node.is_leaf or node.split is None:
            lines.append(_indent(depth) + "|--- " + leaf(node))
            continue
        for position in reversed(range(len(node.children))):
            stack.append((tree[node.children[position]], depth + 1))
            stack.append((node, depth, position))
    return "\n".join(lines) + "\n"


def _dot_text(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def to_dot(tree):
    """The tree as a Graphviz graph: one box per node, the conditions on the edges."""
    out = ["digraph cartree {", '  node [shape=box, fontname="Helvetica"];']
    for node in tree:
        if tree.classification:
            what = f"class {node.prediction}"
        else:
            what = f"mean {_number(node.prediction)}"
        label = f"node {node.number}\\nn = {_number(node.count)}\\n{_dot_text(str(what))}"
        if node.split is not None:
            label += f"\\nsplit: {_dot_text(node.split.feature_name)}"
        out.append(f'  n{node.number} [label="{label}"];')
    for node in tree:
        for position, number in enumerate(node.children):
            condition = node.split.condition(position) if node.split is not None else ""
            out.append(f'  n{node.number} -> n{number} [label="{_dot_text(condition)}"];')
    out.append("}")
    return "\n".join(out) + "\n"


def _rule_split(rule, encoding, surrogate):
    # A state pickled before rules said whether they are proven best has ten fields.
    (variable, nominal, _missing, cuts, cut_children, right, category_child, missing_child,
     improvement, association) = rule[:10]
    proven_best = bool(rule[10]) if len(rule) > 10 else True
    branches = []
    if nominal:
        labels = encoding.categories[variable]
        by_child = {}
        for code, child in enumerate(category_child):
            if child >= 0:
                by_child.setdefault(child, []).append(code)
        for child in sorted(by_child):
            cats = tuple(labels[c] if labels is not None and c < len(labels) else c
                         for c in by_child[child])
            branches.append(Branch(child, categories=_plain_tuple(cats)))
    else:
        lower = None
        for cut, child in zip(cuts, cut_children):
            branches.append(Branch(child, lower, False, cut, True))
            lower = cut
        if right >= 0:
            branches.append(Branch(right, lower, False, None, False))
        branches.sort(key=lambda b: b.child)
    return Split(
        feature=variable,
        feature_name=encoding.column_name(variable),
        nominal=bool(nominal),
        improvement=improvement,
        association=association if surrogate else None,
        missing_child=missing_child,
        branches=tuple(branches),
        proven_best=proven_best,
    )


def tree_from_model(state, encoding, classes):
    """The view of a tree read back from a model: what scoring keeps, without
    the competitors and the regression spreads the growth alone knows."""
    classification = bool(state[2])
    raw = state[5]
    depths = []
    nodes = []
    for node in raw:
        number, parent, children, rules, majority, prediction, probabilities, count, records = node
        depth = 0 if parent < 0 else depths[parent] + 1
        depths.append(depth)
        if classification:
            code = int(round(prediction))
            prediction = classes[code].item() if hasattr(classes[code], "item") else classes[code]
        splits = [_rule_split(r, encoding, i > 0) for i, r in enumerate(rules)]
        nodes.append(
            Node(
                number=number,
                parent=raw[parent][0] if parent >= 0 else -1,
                depth=depth,
                children=tuple(raw[c][0] for c in children),
                count=count,
                record_count=records,
                proportion=count / raw[0][7] if raw[0][7] > 0 else 0.0,
                prediction=prediction,
                class_counts=None,
                probabilities=tuple(probabilities) if classification else None,
                mean=None if classification else prediction,
                sd=None,
                min=None,
                max=None,
                split=splits[0] if children and splits else None,
                competitors=(),
                surrogates=tuple(splits[1:]) if children else (),
                majority_child=majority,
            )
        )
    # Pre-order, as a grown tree's view lists them.
    by_number = {n.number: n for n in nodes}
    ordered, stack = [], [nodes[0].number]
    while stack:
        n = by_number[stack.pop()]
        ordered.append(n)
        stack.extend(reversed(n.children))
    return Tree(ordered, classification, classes)


def importance_from_model(state):
    """Per predictor: primary improvements plus association x improvement of surrogates."""
    out = [0.0] * state[3]
    for node in state[5]:
        if not node[2]:
            continue
        for i, rule in enumerate(node[3]):
            out[rule[0]] += rule[8] if i == 0 else rule[8] * rule[9]
    return out


def pruned_numbers(tree, cut):
    """The number each node keeps once every node numbered in `cut` is a
    leaf (old number -> new), breadth-first from 0 as the library numbers a
    tree; the nodes below a cut node are gone."""
    mapping = {}
    queue = collections.deque([tree.root])
    while queue:
        node = queue.popleft()
        mapping[node.number] = len(mapping)
        if node.number not in cut:
            queue.extend(tree[c] for c in node.children)
    return mapping


def prune_tree(tree, cut, mapping):
    """`tree` with every node numbered in `cut` a leaf, renumbered by
    `mapping`: a cut node keeps its split among its competitors and loses
    its surrogates, as a node the library cuts back does."""
    nodes = []
    for node in tree:  # pre-order, which the pruned tree keeps
        if node.number not in mapping:
            continue
        if node.number in cut and node.children:
            splits = ((node.split,) if node.split is not None else ()) + node.competitors
            node = dataclasses.replace(node, children=(), split=None, competitors=splits,
                                       surrogates=())
        nodes.append(dataclasses.replace(
            node,
            number=mapping[node.number],
            parent=-1 if node.parent < 0 else mapping[node.parent],
            children=tuple(mapping[c] for c in node.children),
        ))
    return Tree(nodes, tree.classification, tree.classes)


def prune_state(state, cut, mapping):
    """A scoring snapshot's state with every node numbered in `cut` a leaf
    and the nodes renumbered by `mapping`. The snapshot lists its nodes in
    pre-order, parents and children by their place in the list; the nodes
    kept keep their order, which is the pruned tree's pre-order."""
    raw = state[5]
    kept = [i for i, node in enumerate(raw) if node[0] in mapping]
    place = {i: p for p, i in enumerate(kept)}
    out = []
    for i in kept:
        number, parent, children, rules, majority = raw[i][:5]
        if number in cut:
            children, rules, majority = [], [], -1
        out.append((
            mapping[number],
            -1 if parent < 0 else place[parent],
            [place[c] for c in children],
            rules,
            majority,
        ) + tuple(raw[i][5:]))
    return tuple(state[:5]) + (out,) + tuple(state[6:])
