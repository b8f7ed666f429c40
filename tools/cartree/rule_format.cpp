/*
 * Split rules become readable conditions here. DescribeBranch asks the rule for a child's value
 * set and adds the missing-value case, while DescribeValueSet writes the set as a list of labels
 * or as an interval. Both rely on the formatters above them for numbers, names and labels.
 */
#include "rule_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace cartree_cli {

std::string FormatNumber(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return "0";
  char buffer[64];
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e15) {
    int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    // Turns significant digits into decimals. With 6 digits, 1234.5 has the exponent 3 and gets 2
    // decimals, "1234.50", trimmed below to "1234.5". For 1234567 the result would be -1, so it is
    // held at 0 and the whole part is written in full.
    int decimals = std::max(0, digits - 1 - exponent);
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    // Zeros are stripped only behind a decimal point; otherwise 100 would turn into 1.
    if (text.find('.') != std::string::npos) {
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
  }
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

namespace {

bool IsControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
  // without this cast.
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

}  // namespace

std::string FormatLabel(const std::string& label) {
  // Quotes are needed for whatever would blur the list "in {a, b}": its separators and braces, the
  // quoting characters themselves, and an empty label.
  const bool plain = !label.empty() && label.find_first_of(" ,{}\"\\") == std::string::npos &&
                     std::none_of(label.begin(), label.end(), IsControl);
  if (plain) return label;
  std::string quoted = "\"";
  for (char c : label) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (IsControl(c)) {
      static const char kHex[] = "0123456789abcdef";
      const unsigned char u = static_cast<unsigned char>(c);
      quoted += "\\x";
      // Two hex digits, high half first: the byte 0x1b becomes \x1b.
      quoted += kHex[u >> 4];
      quoted += kHex[u & 15];
    } else {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

// Names stand outside the braces, so blanks and commas may stay bare; only control characters
// bring on the quoting.
std::string FormatName(const std::string& name) {
  return std::none_of(name.begin(), name.end(), IsControl) ? name : FormatLabel(name);
}

std::string CategoryName(const Column& column, int code) {
  if (code >= 0 && static_cast<std::size_t>(code) < column.labels.size()) {
    return column.labels[static_cast<std::size_t>(code)];
  }
  // A code outside the label list is shown as its number.
  return std::to_string(code);
}

std::string DescribeValueSet(const tree_800::ValueSet& set, const Column& column) {
  const std::string name = FormatName(column.name);
  if (set.IsNominal()) {
    const auto& nominal = static_cast<const tree_800::NValueSet&>(set);
    std::vector<int> codes;
    std::unique_ptr<tree_800::NValueSetIter> it(nominal.CreateIterator());
    while (it && it->Next()) codes.push_back(it->GetValue());
    // Sorted by code, so the text does not depend on the order of the iterator.
    std::sort(codes.begin(), codes.end());
    std::string text = name + " in {";
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (i > 0) text += ", ";
      text += FormatLabel(CategoryName(column, codes[i]));
    }
    return text + "}";
  }
  const auto& ordered = static_cast<const tree_800::OValueSet&>(set);
  if (ordered.IsEmpty()) return "no value of " + name;
  bool lower = ordered.HasLower();
  bool upper = ordered.HasUpper();
  std::string low = FormatNumber(ordered.GetLower());
  std::string high = FormatNumber(ordered.GetUpper());
  if (lower && upper) {
    // A lower bound of 2 that is excluded and an upper bound of 5 that is included give "2 < x <=
    // 5" for a column x.
    return low + (ordered.IsLowerExcluded() ? " < " : " <= ") + name +
           (ordered.IsUpperExcluded() ? " < " : " <= ") + high;
  }
  if (lower) return name + (ordered.IsLowerExcluded() ? " > " : " >= ") + low;
  if (upper) return name + (ordered.IsUpperExcluded() ? " < " : " <= ") + high;
  return "any value of " + name;
}

std::string DescribeBranch(const tree_800::SplitRule& rule, int child, const Column& column) {
  std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(child));
  // A negative child is not taken for the missing child, even if the rule returns that same
  // number.
  bool missing = rule.GetMissingChild() == child && child >= 0;
  // Without a value set, the branch is described by missing values alone, or by an empty string if
  // they go elsewhere.
  if (!set) return missing ? FormatName(column.name) + " is missing" : std::string();
  std::string text = DescribeValueSet(*set, column);
  if (missing) text += " or missing";
  return text;
}

}  // namespace cartree_cli
