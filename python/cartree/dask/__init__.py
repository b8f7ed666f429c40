"""CART trees grown on a Dask cluster.

`CARTClassifier` and `CARTRegressor` grow on the workers that hold the rows
of a Dask collection the tree `cartree.CARTClassifier` or
`cartree.CARTRegressor` grows from all of them, and give it back as that
plain estimator (`to_local`). What it is built on: the
exchange of bytes between a fit's tasks over Dask's comm layer (`_comm`),
the placement of a data set's partitions and the fit's tasks (`_placement`),
the class and category codes of the whole data (`_coding`) and the scoring
of Dask collections (`_predict`). A failed fit raises `FitError`, which
names the worker where it went wrong.
"""

try:
    import distributed  # noqa: F401
except ImportError as e:  # pragma: no cover - depends on the machine
    raise ImportError(
        "cartree.dask needs Dask's distributed scheduler (Debian: python3-distributed)"
    ) from e

from ._comm import FitError
from ._estimators import CARTClassifier, CARTRegressor

__all__ = ["CARTClassifier", "CARTRegressor", "FitError"]
