"""What the estimators take from scikit-learn when it is installed.

The module works without scikit-learn: the estimators then carry their own
small base classes with the same parameter handling, and the exception and
warning classes are local ones. With scikit-learn they are scikit-learn's
own, so that clone, pipelines, grid search and check_estimator see ordinary
estimators.
"""

import inspect

try:  # pragma: no cover - which branch runs depends on the machine
    from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
    from sklearn.exceptions import DataConversionWarning, NotFittedError
    from sklearn.utils import Bunch

    HAVE_SKLEARN = True
except ImportError:  # pragma: no cover
    HAVE_SKLEARN = False

    class NotFittedError(ValueError, AttributeError):
        """The estimator is used before fit."""

    class Bunch(dict):
        """A dict whose keys are also attributes, as scikit-learn's Bunch."""

        def __getattr__(self, key):
            try:
                return self[key]
            except KeyError:
                raise AttributeError(key) from None

        def __setattr__(self, key, value):
            self[key] = value

        def __dir__(self):
            return list(self.keys())

    class DataConversionWarning(UserWarning):
        """The input was converted to the shape or type the estimator needs."""

    class BaseEstimator:
        """Parameter handling as scikit-learn's: the constructor's keywords."""

        @classmethod
        def _get_param_names(cls):
            signature = inspect.signature(cls.__init__)
            return sorted(
                p.name
                for p in signature.parameters.values()
                if p.name != "self" and p.kind != p.VAR_KEYWORD
            )

        def get_params(self, deep=True):
            return {name: getattr(self, name) for name in self._get_param_names()}

        def set_params(self, **params):
            valid = self._get_param_names()
            for key, value in params.items():
                if key not in valid:
                    raise ValueError(
                        f"Invalid parameter {key!r} for estimator {self!r}. "
                        f"Valid parameters are: {valid!r}."
                    )
                setattr(self, key, value)
            return self

        def __repr__(self):
            defaults = {
                p.name: p.default
                for p in inspect.signature(type(self).__init__).parameters.values()
            }
            changed = [
                f"{k}={v!r}"
                for k, v in self.get_params().items()
                if not (v is defaults.get(k) or (_plain(v) and v == defaults.get(k)))
            ]
            return f"{type(self).__name__}({', '.join(changed)})"

    def _plain(value):
        return isinstance(value, (str, int, float, bool, type(None)))

    class ClassifierMixin:
        _estimator_type = "classifier"

        def score(self, X, y, sample_weight=None):
            import numpy as np

            right = np.asarray(self.predict(X) == np.asarray(y), dtype=float)
            return float(np.average(right, weights=sample_weight))

    class RegressorMixin:
        _estimator_type = "regressor"

        def score(self, X, y, sample_weight=None):
            import numpy as np

            y = np.asarray(y, dtype=float)
            residual = y - self.predict(X)
            w = np.ones_like(y) if sample_weight is None else np.asarray(sample_weight, float)
            mean = np.average(y, weights=w)
            total = np.sum(w * (y - mean) ** 2)
            if total == 0:
                return 1.0 if np.sum(w * residual**2) == 0 else 0.0
            return float(1 - np.sum(w * residual**2) / total)
