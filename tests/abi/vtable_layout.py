#!/usr/bin/env python3
"""Checks the virtual-slot order of every public abstract class.

The slot order of the public interfaces is part of the binary interface with
hosts, so it is checked against a table kept here rather than trusted to
review. clang's vtable dump names pure virtual operations (gcc's class dump
only shows a placeholder), so the public headers are compiled with clang and
each class's vtable is forced out by a virtual destructor call.
"""
import re
import subprocess
import sys
import tempfile

# class -> operations in slot order after the destructor (slot 0), inherited
# slots included. Overloads appear once per slot; "*" is a slot whose name is ours.
EXPECTED = {
    "VxTree_800::AIterator<VxTree_800::TRecord<double>>": ["Next", "Current", "Status"],
    "VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>>": [
        "Next", "Current", "Status", "Reset"],
    "VxTree_800::ADoubleRecordIterator": ["Next", "Current", "Status"],
    "VxTree_800::ARecordIterator": ["Next", "Current", "Status"],
    "VxTree_800::AArrayRO<double>": ["GetSize", "At"],
    "VxTree_800::AArrayRW<double>": ["GetSize", "At", "At", "PushBack", "Clear", "Set", "*"],
    "VxTree_800::ArrayRW<tree_800::VariableSettings *>": [
        "GetSize", "At", "At", "PushBack", "Clear", "Set", "*"],
    "tree_800::VariableSettings": [
        "Clone", "GetMissingValue", "GetMeasurementLevel", "GetUserFlag", "GetCategoryCount",
        "SetMeasurementLevel", "SetMissingValue", "SetUserFlag", "SetCategoryCount"],
    "tree_800::CoreSettings": [
        "AddPredictor", "SetHasFrequencyWeight", "SetHasCaseWeight", "Clone",
        "GetPredictorCount", "GetPredictor", "GetPredictor", "GetTarget", "GetTarget",
        "HasFrequencyWeight", "HasCaseWeight"],
    "tree_800::OValueSet": [
        "Contains", "IsNominal", "operator<", "operator==", "GetLower", "GetUpper",
        "IsLowerExcluded", "IsUpperExcluded", "HasLower", "HasUpper", "IsEmpty", "SetLower",
        "SetUpper", "SetLowerExcluded", "SetUpperExcluded", "SetHasLower", "SetHasUpper",
        "SetEmpty"],
    "tree_800::ValueSet": ["Contains", "IsNominal"],
    "tree_800::NValueSet": ["Contains", "IsNominal", "CreateIterator", "GetSize", "Add"],
    "tree_800::NValueSetIter": ["GetValue", "Next"],
    "tree_800::AlgSettings": [
        "GetAlgorithmKind", "Clone", "GetMaxCompetitors", "GetMaxCategories",
        "GetCoreSettings", "GetValidationSpec", "GetValidationSpec", "GetStopRule",
        "GetStopRule", "CopyFrom"],
    "tree_800::CartSettings": [
        "GetAlgorithmKind", "Clone", "GetMaxCompetitors", "GetMaxCategories",
        "GetCoreSettings", "GetValidationSpec", "GetValidationSpec", "GetStopRule",
        "GetStopRule", "CopyFrom", "GetPruningSpec", "GetPruningSpec", "GetMaxSurrogates",
        "SetMaxSurrogates"],
    "tree_800::CCartSettings": [
        "GetAlgorithmKind", "Clone", "GetMaxCompetitors", "GetMaxCategories",
        "GetCoreSettings", "GetValidationSpec", "GetValidationSpec", "GetStopRule",
        "GetStopRule", "CopyFrom", "GetPruningSpec", "GetPruningSpec", "GetMaxSurrogates",
        "SetMaxSurrogates", "GetPriors", "GetPriors", "GetCost", "GetCost",
        "GetImpurityMeasure", "SetImpurityMeasure"],
    "tree_800::CategorySearch": [
        "Clone", "GetMethod", "GetCategoryLimit", "GetGroupingBudget", "SetMethod",
        "SetCategoryLimit", "SetGroupingBudget"],
    "tree_800::MinChildRule": ["Clone", "GetMode", "SetMode"],
    "tree_800::StopRule": [
        "Clone", "GetMinImpurityChange", "GetMinParentCases", "GetMinParentPercent",
        "GetMinChildCases", "GetMinChildPercent", "GetMaxDepth", "SetMinImpurityChange",
        "SetMinParentCases", "SetMinParentPercent", "SetMinChildCases", "SetMinChildPercent",
        "SetMaxDepth"],
    "tree_800::ValidationSpec": [
        "Clone", "GetMethod", "GetFoldCount", "GetSeed", "SetMethod", "SetFoldCount",
        "SetSeed"],
    "tree_800::PruningSpec": [
        "Clone", "GetMinimumRisk", "GetSEMultiplier", "SetMinimumRisk", "SetSEMultiplier"],
    "tree_800::Priors": [
        "Clone", "GetType", "GetAdjustByCost", "GetCount", "GetPrior", "GetAlteredPrior",
        "SetAdjustByCost", "SetType", "SetPrior"],
    "tree_800::Cost": [
        "Clone", "GetSize", "GetCost", "*", "IsUnit", "GetType", "SetCost", "SetType", "*"],
    "tree_800::Node": [
        "GetParent", "GetChildCount", "GetChild", "GetSplitCount", "GetMajorityChild",
        "GetSplit", "GetSurrogateCount", "GetSurrogate", "GetNodeNumber", "GetPrediction",
        "GetCount", "GetRecordCount", "GetProportion", "GetPredictorCount",
        "GetPredictorRange", "GetPredictorValueCount", "GetPredictorValues",
        "GetPredictorHasMissing", "GetClsInfo", "GetRegInfo"],
    "tree_800::ClsInfo": [
        "GetPredictedClass", "GetClassCount", "GetClassShare", "GetClassProbability",
        "GetClassNumber"],
    "tree_800::RegInfo": [
        "GetMean", "GetMin", "GetMax", "GetSpread", "GetPrediction", "GetBinCount",
        "GetBinValue", "GetBinLower", "GetBinUpper"],
    "tree_800::SplitRule": [],
    "tree_800::TreeAlgorithmBase": [
        "GetRoot", "GetNode", "IsClassification", "GetSettings", "ComputeGains",
        "ComputeStatistics", "GetVersion"],
    "tree_800::TreeAlgorithm": [
        "GetRoot", "GetNode", "IsClassification", "GetSettings", "ComputeGains",
        "ComputeStatistics", "GetVersion", "Grow", "GrowBranch", "SplitByRule", "GrowLevel",
        "ReorderChildren", "Prune", "CollapseNode", "CrossValidate", "ApplyTestSample",
        "SetProgressListener", "SetInterruptPoller", "RequestStop", "RenumberNodes"],
    "tree_800::ProgressListener": ["OnProgress"],
    "tree_800::InterruptPoller": ["ShouldStop"],
    "VxTree_800::ProgressReport": ["GetIntValue", "GetDoubleValue"],
    "VxTree_800::VxVersion": [
        "GetFirstNumber", "GetSecondNumber", "GetThirdNumber", "GetFourthNumber",
        "GetBuildDate"],
    "TempFileStorage": [
        "Open", "Read", "Write", "Seek", "Close", "*", "GetName", "SetName", "GetIndex",
        "SetIndex", "Duplicate", "*", "*", "*", "*"],
    "TempStorageProvider": ["*"] * 14 + ["NewStorage"],
    "CacheException": ["what"],
    "dqg_800::DqUtilsException": ["what"],
    "tree_800::TreeStatistics": [],
    "tree_800::SubtreeTable": [],
    "tree_800::TreeStatisticsIntf": [
        "GetCell", "GetRisk", "GetRiskSE", "IsClassification", "GetCategoryCount", "Clone"],
    "tree_800::Gains": [
        "GetRowCount", "IsColumnPresent", "GetNodeCount", "GetNode", "GetValue"],
    "tree_800::GainsIntf": [
        "GetRowCount", "GetNodeCount", "GetNode", "IsColumnPresent", "GetValue", "Clone"],
}

ENTRY = re.compile(r"^\s+\d+ \| (.*)$")


def simple_name(entry):
    """'int tree_800::Node::GetChild(int) const [pure]' -> 'GetChild'."""
    entry = re.sub(r"\s*\[(pure|complete|deleting)\]\s*$", "", entry)
    head = entry.split("(")[0]
    name = head.split("::")[-1].strip().split(" ")[-1]
    return "~" if name.startswith("~") else name


def without_arguments(name):
    """'VxTree_800::ArrayRW<tree_800::VariableSettings *>' -> 'VxTree_800::ArrayRW'."""
    return re.sub(r"<.*>", "", name)


def dump_layouts(compiler, include_dir, classes):
    probe = ['#include "cartree/cartree.h"']
    for i, cls in enumerate(classes):
        probe.append(f"void probe{i}({cls}* p) {{ delete p; }}")
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as tu:
        tu.write("\n".join(probe) + "\n")
        path = tu.name
    out = subprocess.run(
        [compiler, "-std=c++17", "-I", include_dir, "-Xclang", "-fdump-vtable-layouts",
         "-c", path, "-o", "/dev/null"],
        capture_output=True, text=True)
    if out.returncode != 0:
        sys.stderr.write(out.stderr)
        sys.exit(2)
    layouts, current = {}, None
    for line in out.stdout.splitlines():
        m = re.match(r"^Vtable for '(.*)' \(\d+ entries\)\.$", line)
        if m:
            # A name dumped twice (template instances named without their
            # arguments, or a vtable emitted twice) keeps its first layout.
            name = m.group(1).replace(" >", ">")
            current = [] if name in layouts else layouts.setdefault(name, [])
            continue
        if line.startswith("VTable indices") or not line.strip():
            current = None
            continue
        if current is None:
            continue
        m = ENTRY.match(line)
        if not m or "offset_to_top" in m.group(1) or "RTTI" in m.group(1):
            continue
        name = simple_name(m.group(1))
        if name == "~" and current and current[-1] == "~":
            continue  # complete and deleting destructors share slot 0
        current.append(name)
    return layouts


def main():
    compiler, include_dir = sys.argv[1], sys.argv[2]
    layouts = dump_layouts(compiler, include_dir, list(EXPECTED))
    failures = 0
    for cls, ops in EXPECTED.items():
        # Some clang versions name a template instance without its arguments;
        # each template is probed with one argument list only.
        got = layouts.get(cls.replace(" >", ">"), layouts.get(without_arguments(cls)))
        want = ["~"] + ops
        if got is None:
            print(f"FAIL {cls}: no vtable dumped")
            failures += 1
        elif len(got) != len(want) or any(
                w != "*" and w != g for w, g in zip(want, got)):
            print(f"FAIL {cls}:\n  expected {want}\n  found    {got}")
            failures += 1
        else:
            print(f"ok   {cls} ({len(ops) + 1} slots)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
