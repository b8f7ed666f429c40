"""CART trees grown on a Dask cluster (in the making).

For now this holds what a fit on a cluster is built on: the exchange of
bytes between a fit's tasks over Dask's comm layer (`_comm`), the placement
of a data set's partitions and the fit's tasks (`_placement`), and the class
and category codes of the whole data (`_coding`). A failed fit raises
`FitError`, which names the worker where it went wrong.
"""

try:
    import distributed  # noqa: F401
except ImportError as e:  # pragma: no cover - depends on the machine
    raise ImportError(
        "cartree.dask needs Dask's distributed scheduler (Debian: python3-distributed)"
    ) from e

from ._comm import FitError

__all__ = ["FitError"]
