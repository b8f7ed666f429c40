"""CART decision trees grown out of core, with scikit-learn's estimator face.

    from cartree import CARTClassifier
    tree = CARTClassifier(max_depth=4, min_parent=20, min_child=10).fit(X, y)
    tree.predict(X), tree.predict_proba(X), tree.apply(X)
    print(tree.export_text())

The records go to the library's temporary files as the tree grows, so X may
be larger than memory (a numpy memmap is read in place).
"""

from ._cartree import Model  # noqa: F401  (the scoring snapshot type)
from ._cartree import ModelError
from ._compat import NotFittedError
from ._estimators import CARTClassifier, CARTRegressor, ProgressInfo, from_json
from ._tree import Branch, Node, Split, Subtrees, Tree

__version__ = "0.9.0"

__all__ = [
    "CARTClassifier",
    "CARTRegressor",
    "ProgressInfo",
    "from_json",
    "ModelError",
    "NotFittedError",
    "Tree",
    "Node",
    "Split",
    "Branch",
    "Subtrees",
]
