"""scikit-learn's estimator checks.

With the library's defaults (min_parent=100, min_child=50) a tree does not
split the few dozen rows that two checks fit on, so those two cannot pass:
- check_classifiers_classes fits 30 rows of three classes and wants every
  class among the predictions; a one-node tree predicts one class;
- check_regressors_train wants R^2 > 0.5 on the 200 rows it fits; a tree
  whose children must hold 50 rows each has at most four leaves there.
Both pass with settings for small data, which a test below shows. The
checks of pandas input skip themselves where pandas is not installed.
"""

import warnings

import numpy as np
import pytest

sklearn_checks = pytest.importorskip("sklearn.utils.estimator_checks")

from cartree import CARTClassifier, CARTRegressor  # noqa: E402

TOO_FEW_ROWS_FOR_THE_DEFAULTS = {"check_classifiers_classes", "check_regressors_train"}


def check_name(check):
    return getattr(check, "func", check).__name__


def generated(estimators, expect_failures=False):
    for estimator in estimators:
        for est, check in sklearn_checks.check_estimator(estimator, generate_only=True):
            marks = []
            if expect_failures and check_name(check) in TOO_FEW_ROWS_FOR_THE_DEFAULTS:
                marks = [pytest.mark.xfail(strict=True, reason="the defaults leave its rows unsplit")]
            yield pytest.param(est, check, id=f"{type(est).__name__}-{check_name(check)}", marks=marks)


@pytest.mark.parametrize(
    "estimator, check", generated([CARTClassifier(), CARTRegressor()], expect_failures=True)
)
def test_estimator_checks_with_the_defaults(estimator, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(estimator)


SMALL_DATA = [CARTClassifier(min_parent=2, min_child=1), CARTRegressor(min_parent=2, min_child=1)]


@pytest.mark.parametrize(
    "estimator, check",
    [p for p in generated(SMALL_DATA) if check_name(p.values[1]) in TOO_FEW_ROWS_FOR_THE_DEFAULTS],
)
def test_the_checks_the_defaults_cannot_pass_pass_with_small_data_settings(estimator, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(estimator)


def test_clone_pipelines_and_model_selection_work():
    from sklearn.base import clone
    from sklearn.datasets import make_classification
    from sklearn.model_selection import GridSearchCV, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X, y = make_classification(n_samples=300, n_features=5, n_informative=3, random_state=0)
    est = CARTClassifier(min_parent=20, min_child=5, max_depth=3)
    copy = clone(est)
    assert copy.get_params() == est.get_params() and not hasattr(copy, "tree_")
    scores = cross_val_score(make_pipeline(StandardScaler(), est), X, y, cv=3)
    assert scores.min() > 0.6
    search = GridSearchCV(est, {"max_depth": [1, 3]}, cv=3).fit(X, y)
    assert search.best_params_["max_depth"] in (1, 3)
    assert search.best_estimator_.tree_.max_depth <= search.best_params_["max_depth"]


@pytest.mark.parametrize("rows", [300, 30000], ids=["pickled", "memory-mapped"])
def test_grid_search_and_cross_validation_in_worker_processes(rows):
    # joblib hands the workers pickled copies of the data, or read-only
    # memory maps of arrays above 1 MB; either way the dtype is a float64 of
    # its own, not numpy's float64 object.
    from sklearn.datasets import make_classification
    from sklearn.model_selection import GridSearchCV, cross_val_score

    X, y = make_classification(n_samples=rows, n_features=5, n_informative=3, random_state=0)
    assert (X.nbytes > 1e6) == (rows > 1000)
    est = CARTClassifier(min_parent=20, min_child=5, max_depth=3, threads=1)
    alone = cross_val_score(est, X, y, cv=3)
    together = cross_val_score(est, X, y, cv=3, n_jobs=2)
    np.testing.assert_array_equal(together, alone)
    assert alone.min() > 0.6
    grid = {"max_depth": [1, 3], "impurity": ["gini", "twoing"]}
    one = GridSearchCV(est, grid, cv=3).fit(X, y)
    two = GridSearchCV(est, grid, cv=3, n_jobs=2).fit(X, y)
    np.testing.assert_array_equal(two.cv_results_["mean_test_score"],
                                  one.cv_results_["mean_test_score"])
    assert two.best_params_ == one.best_params_
    np.testing.assert_array_equal(two.predict(X), one.predict(X))
