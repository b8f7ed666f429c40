// How split rules read in the predictors' own terms: "age <= 42.5",
// "colour in {red, blue}", "income is missing".
#ifndef CARTREE_TOOLS_RULE_FORMAT_H
#define CARTREE_TOOLS_RULE_FORMAT_H

#include <string>

#include "cartree/split_rule.h"
#include "cartree/value_sets.h"
#include "dataset.h"

namespace cartree_cli {

// A number for people: at most `digits` significant digits, no trailing
// zeros, no exponent between 1e-5 and 1e15.
std::string FormatNumber(double value, int digits = 6);

// A category label as it stands, or in double quotes when it is empty or
// holds a delimiter of the set notation, a blank, a quote, a backslash or a
// control byte; inside the quotes a quote and a backslash take a backslash,
// and control bytes are escaped (\n, \t, \x01), so that no byte of the data
// reaches a terminal as a control.
std::string FormatLabel(const std::string& label);

// A column name as it stands, or as FormatLabel shows it when it holds a
// control byte.
std::string FormatName(const std::string& name);

// The label of a category code of `column`; the code itself when the column
// has no label for it.
std::string CategoryName(const Column& column, int code);

// The values of `set` as a condition on `column`.
std::string DescribeValueSet(const tree_800::ValueSet& set, const Column& column);

// The condition that sends a record to `child`: its value set, with
// " or missing" when the rule sends missing values there as well, or
// "NAME is missing" for a child of missing values only. Empty when the rule
// describes nothing for the child.
std::string DescribeBranch(const tree_800::SplitRule& rule, int child, const Column& column);

}  // namespace cartree_cli

#endif
