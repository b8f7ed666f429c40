// The coding of one field of the first pass, and the error of an open
// column that holds numbers and labels both.
#include <string>
#include <vector>

#include "cartree/missing.h"
#include "dataset_parts.h"
#include "labels.h"
#include "record_coder.h"

namespace cartree_cli {
namespace detail {

// The error of an open column that holds numbers and labels both, told in
// the terms of what most of its values are; `hint` follows the message.
DataError MixedColumn(const std::string& file, const Slot& slot, const std::string& hint) {
  const Seen& s = slot.seen;
  if (s.numbers >= s.labels) {
    return DataError(Where(file, s.labelLine, slot.field) + ": non-numeric value " + s.firstLabel +
                     " in the continuous column " + Quote(slot.name) +
                     " (its other values are numbers; name it with --nominal if it holds "
                     "categories)" +
                     hint);
  }
  return DataError(Where(file, s.numberLine, slot.field) + ": the column " + Quote(slot.name) +
                   " holds " + std::to_string(s.labels) + " labels (the first " + s.firstLabel +
                   ") and " + std::to_string(s.numbers) +
                   (s.numbers == 1 ? " number (" : " numbers (the first ") + s.firstNumber +
                   "); name it with --nominal to take all its values as categories" + hint);
}

// Codes one field of a used column into `value`: a number, a label's
// provisional id, or the missing value; an open column counts what it holds.
void CodeField(const std::string& name, long line, const std::vector<std::string>& missingTexts,
               char decimal, const Slot& s, Seen& seen, std::string& text, double& value) {
  const double missing = tree_800::SystemMissing();
  // Trimmed where it is: a field is not copied.
  TrimInPlace(text);
  if (IsMissingText(text, missingTexts)) {
    value = missing;
    return;
  }
  double number = 0.0;
  switch (s.kind) {
    case Kind::Numeric:
      if (!ParseNumber(text, number, decimal)) {
        const char* what = s.role == Role::Predictor || s.role == Role::Target ? LevelName(s.level)
                                                                               : RoleWord(s.role);
        throw DataError(Where(name, line, s.field) + ": non-numeric value " + Quote(text) +
                        " in the " + what + " column " + Quote(s.name) +
                        DecimalCommaHint(text, decimal));
      }
      if (number == missing) throw MissingCodeError(Where(name, line, s.field), s.name, text);
      if (s.role == Role::FrequencyWeight || s.role == Role::CaseWeight) {
        CheckWeight(Where(name, line, s.field), s.name, text, number,
                    s.role == Role::FrequencyWeight,
                    " (fractional weights go in a --case-weight column)");
      }
      value = number;
      break;
    case Kind::Coded:
      value = seen.coder.Intern(text);
      break;
    case Kind::Open:
      if (ParseNumber(text, number, decimal)) {
        if (number == missing) {
          throw MissingCodeError(Where(name, line, s.field), s.name, text);
        }
        if (seen.numbers++ == 0) {
          seen.numberLine = line;
          seen.firstNumber = Quote(text);
        }
        value = number;
      } else {
        if (seen.labels++ == 0) {
          seen.labelLine = line;
          seen.firstLabel = Quote(text);
        }
        if (seen.commaLabels && !IsDecimalCommaNumber(text)) seen.commaLabels = false;
        value = seen.coder.Intern(text);
      }
      break;
  }
}

}  // namespace detail
}  // namespace cartree_cli
