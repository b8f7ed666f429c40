"""The estimators' docstrings: numpydoc sections on every public method,
parameters documented as the constructors take them, and examples that run
and print what they say."""

import ast
import doctest
import inspect
import re
import tempfile

import pytest

import cartree
from cartree import CARTClassifier, CARTRegressor, _estimators, _tree

ESTIMATORS = [CARTClassifier, CARTRegressor]


def own_public_methods(cls):
    """The public callables cartree defines for `cls` (not scikit-learn's)."""
    out = []
    for name, member in inspect.getmembers(cls):
        if name.startswith("_") or not callable(member):
            continue
        defined = next(k for k in cls.__mro__ if name in vars(k))
        if defined.__module__ == "cartree._estimators":
            out.append(name)
    return sorted(out)


def sections(doc):
    """A numpydoc text's sections: title -> the lines beneath its underline."""
    lines = inspect.cleandoc(doc).splitlines()
    out, title = {"": []}, ""
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and lines[i + 1] and set(lines[i + 1]) == {"-"} and line.strip():
            title = line.strip()
            out[title] = []
        elif not (line and set(line) == {"-"}):
            out[title].append(line)
    return out


def documented_parameters(doc, section="Parameters"):
    """(name, type line, description) of each entry of a section, in order."""
    entries = []
    for line in sections(doc).get(section, []):
        m = re.match(r"^(\w+) : (.*)$", line)
        if m:
            entries.append([m.group(1), m.group(2), []])
        elif entries and line.startswith("    "):
            entries[-1][2].append(line.strip())
    return [(name, kind, " ".join(text)) for name, kind, text in entries]


def test_every_public_method_has_a_summary_parameters_returns_and_examples():
    checked = set()
    for cls in ESTIMATORS:
        methods = own_public_methods(cls)
        assert {"fit", "predict", "apply", "get_depth", "get_n_leaves", "export_text"} <= set(methods)
        for name in methods:
            func = getattr(cls, name)
            doc = func.__doc__
            assert doc, f"{cls.__name__}.{name} has no docstring"
            parts = sections(doc)
            assert parts[""][0].strip(), f"{cls.__name__}.{name}: no summary line"
            assert "Returns" in parts and "Examples" in parts, f"{cls.__name__}.{name}"
            takes = [p for p in inspect.signature(func).parameters if p not in ("self", "cls")]
            listed = [n for n, _, _ in documented_parameters(doc)]
            assert listed == takes, f"{cls.__name__}.{name}: documents {listed}, takes {takes}"
            checked.add(name)
    assert "predict_proba" in checked and "from_json" in checked


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda c: c.__name__)
def test_the_parameters_are_those_of_the_constructor_with_its_defaults(cls):
    signature = inspect.signature(cls.__init__).parameters
    entries = documented_parameters(cls.__doc__)
    assert [n for n, _, _ in entries] == [p for p in signature if p != "self"]
    for name, kind, text in entries:
        assert text, f"{name} has no description"
        m = re.search(r"default=(.+)$", kind)
        assert m, f"{name}: the type line says no default"
        assert ast.literal_eval(m.group(1)) == signature[name].default, name
    attributes = [n for n, _, _ in documented_parameters(cls.__doc__, "Attributes")]
    assert {"tree_", "feature_importances_", "n_features_in_", "subtrees_"} <= set(attributes)
    assert ("classes_" in attributes) == (cls is CARTClassifier)


def test_the_parameters_both_estimators_take_are_described_alike():
    classifier = {n: (k, t) for n, k, t in documented_parameters(CARTClassifier.__doc__)}
    regressor = {n: (k, t) for n, k, t in documented_parameters(CARTRegressor.__doc__)}
    shared = set(classifier) & set(regressor)
    assert shared == set(regressor) and len(shared) == 22
    for name in shared:
        assert classifier[name] == regressor[name], name
    for name in ("X", "sample_weight", "freq_weight"):
        a = dict((n, (k, t)) for n, k, t in documented_parameters(CARTClassifier.fit.__doc__))
        b = dict((n, (k, t)) for n, k, t in documented_parameters(CARTRegressor.fit.__doc__))
        assert a[name] == b[name], name


def test_numpydoc_finds_nothing_wrong_but_the_house_style():
    validate = pytest.importorskip("numpydoc.validate").validate
    # The summary on the quotes' line is the house style; a See Also section,
    # an extended summary and "self : Estimator" in Returns are not required.
    allowed = {"GL01", "ES01", "SA01", "RT02"}
    names = ["cartree.from_json"]
    for cls in ESTIMATORS:
        names.append(f"cartree.{cls.__name__}")
        names += [f"cartree.{cls.__name__}.{m}" for m in own_public_methods(cls)]
    problems = {}
    for name in names:
        errors = [e for e in validate(name)["errors"] if e[0] not in allowed]
        if errors:
            problems[name] = errors
    assert not problems


def test_the_examples_run_and_print_what_they_say(scratch, monkeypatch):
    # The examples leave their temporary files in the system's directory:
    # here, the scratch directory, checked empty afterwards.
    monkeypatch.setattr(tempfile, "tempdir", scratch)
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = []
    for module in (cartree, _estimators, _tree):
        tests += [t for t in finder.find(module) if t.examples]
    names = {t.name.split(".")[-1] for t in tests}
    assert {"CARTClassifier", "CARTRegressor", "get_depth", "export_text", "from_json"} <= names
    for test in tests:
        runner.run(test)
    result = runner.summarize(verbose=False)
    assert result.failed == 0 and result.attempted > 50
