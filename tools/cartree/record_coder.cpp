/*
 * Each column the spec asks for is looked up in the file's header once, in the constructor, and
 * kept as a slot that ties a field of the file to a position in the record. Code then walks the
 * slots for each row and writes numbers, weights or label codes into a record that starts out all
 * missing. Whether a row is left out is decided only after its fields are read, so a malformed
 * number is refused even in a row that would not count. Unknown labels are counted by slot index,
 * and UnknownLabels turns those counts back into column names.
 */
#include "record_coder.h"

#include <algorithm>
#include <cmath>

#include "cartree/missing.h"
#include "labels.h"

namespace cartree_cli {

void CheckWeight(const std::string& where, const std::string& column, const std::string& text,
                 double number, bool frequency, const char* hint) {
  const char* role = frequency ? "frequency-weight" : "case-weight";
  if (number < 0) {
    throw DataError(where + ": negative weight " + Quote(text) + " in the " + role + " column " +
                    Quote(column));
  }
  // Equality with the floor is the test for a whole number: 3 passes, while 2.5 has the floor 2
  // and is refused.
  if (frequency && number != std::floor(number)) {
    throw DataError(where + ": frequency weight " + Quote(text) + " is not a whole number" + hint);
  }
}

// The comparison is exact, case included: with only "NA" in the list, "na" is not missing. Blanks
// count too, so Code passes text that is already trimmed.
bool IsMissingText(std::string_view text, const std::vector<std::string>& missingTexts) {
  return text.empty() ||
         std::find(missingTexts.begin(), missingTexts.end(), text) != missingTexts.end();
}

DataError MissingCodeError(const std::string& where, const std::string& column,
                           std::string_view text) {
  return DataError(where + ": the value " + Quote(std::string(text)) + " in the column " +
                   Quote(column) +
                   " is the most negative finite double, which stands for a missing value; write "
                   "a missing value as an empty field or a missing-value text (--na)");
}

RecordCoder::RecordCoder(const RecordSpec& spec, const std::vector<std::string>& header,
                         const std::string& file)
    : fSpec(spec), fFile(file) {
  std::unordered_map<std::string, int> fieldOf;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The first of two equal names counts; the grow command refuses such
    // headers before it gets here.
    fieldOf.emplace(Trim(header[i]), static_cast<int>(i) + 1);
  }
  // Absent columns are collected here rather than thrown one by one, so that a single message can
  // name them all.
  std::vector<std::string> lacking;
  auto add = [&](const std::string& name, Kind kind, int position, const Column* column,
                 bool required) {
    auto found = fieldOf.find(name);
    if (found == fieldOf.end()) {
      if (required) lacking.push_back(name);
      return;
    }
    Slot slot;
    slot.name = name;
    slot.field = found->second;
    slot.position = position;
    slot.kind = kind;
    if (column != nullptr) {
      slot.level = column->level;
      // A column with a label list is read by label whatever kind the caller passed; the kind
      // given stands only for columns that are not coded.
      if (column->coded) {
        slot.kind = Kind::Label;
        slot.labels = &column->labels;
      }
    }
    fSlots.push_back(std::move(slot));
  };
  const int predictors = static_cast<int>(fSpec.predictors.size());
  // Scoring needs no target: its column, if any, is read like any other
  // column the tree does not use.
  if (!fSpec.scoring) {
    add(fSpec.target.name, Kind::Number, 0, &fSpec.target, true);
    fSlots.back().target = true;
  }
  for (int p = 0; p < predictors; ++p) {
    const Column& column = fSpec.predictors[static_cast<std::size_t>(p)];
    add(column.name, Kind::Number, p + 1, &column, true);
  }
  // Position 0 belongs to the target even when scoring leaves it unread, so predictors keep the
  // positions 1 to n in both modes. With 3 predictors and both weights, the frequency weight goes
  // to 4, the case weight to 5, and the width ends at 6; without a frequency weight the case
  // weight takes 4.
  fWidth = predictors + 1;
  if (!fSpec.scoring && !fSpec.frequencyWeight.empty()) {
    // Noted before the call below advances fWidth, so that both lines mean the same position.
    fWeightPositions.push_back(fWidth);
    add(fSpec.frequencyWeight, Kind::FrequencyWeight, fWidth++, nullptr, true);
  }
  if (!fSpec.scoring && !fSpec.caseWeight.empty()) {
    fWeightPositions.push_back(fWidth);
    add(fSpec.caseWeight, Kind::CaseWeight, fWidth++, nullptr, true);
  }
  if (!lacking.empty()) {
    std::string list;
    for (const std::string& name : lacking) list += (list.empty() ? "" : ", ") + Quote(name);
    throw DataError(file + ": the file has no column" + (lacking.size() == 1 ? " " : "s ") + list +
                    ", which the tree needs");
  }
  // Slots in file order, so that the unknown labels are told in that order.
  std::sort(fSlots.begin(), fSlots.end(),
            [](const Slot& a, const Slot& b) { return a.field < b.field; });
  // The lookups are filled after the sort, and emplace keeps the first code for a key. With the
  // labels "1" and "1.0" as codes 0 and 1, each is found by its own text, but the value 1 maps to
  // 0, so a field "1.00" gets the code 0.
  for (Slot& slot : fSlots) {
    if (slot.labels == nullptr) continue;
    for (std::size_t c = 0; c < slot.labels->size(); ++c) {
      const std::string& label = (*slot.labels)[c];
      slot.byText.emplace(std::string_view(label), static_cast<int>(c));
      double value = 0.0;
      if (ParseNumber(label, value, fSpec.decimal))
        slot.byValue.emplace(value, static_cast<int>(c));
    }
  }
}

// Exact text is tried first, so labels that differ only in how a number is written stay apart.
// Only then is the field compared by value: with the labels "1" and "2", the field "2.0" matches
// no text, parses as 2 and gets the code 1. Returns -1 for an unknown label; a column without
// numeric labels skips the parse.
int RecordCoder::LabelCode(const Slot& slot, const std::string& raw, std::string_view text) const {
  auto found = slot.byText.find(text);
  if (found != slot.byText.end()) return found->second;
  double value = 0.0;
  if (slot.byValue.empty() || !ParseNumber(raw, value, fSpec.decimal)) return -1;
  auto numeric = slot.byValue.find(value);
  return numeric == slot.byValue.end() ? -1 : numeric->second;
}

RowFate RecordCoder::Code(const std::vector<std::string>& fields, long line, double* record,
                          UnknownCounts& unknown) const {
  const double missing = tree_800::SystemMissing();
  // Every position starts as missing, so the loop can simply skip an empty field, an unknown label
  // or, when scoring, the target.
  std::fill(record, record + fWidth, missing);
  const Slot* unknownTarget = nullptr;
  for (std::size_t i = 0; i < fSlots.size(); ++i) {
    const Slot& s = fSlots[i];
    const std::string& raw = fields[static_cast<std::size_t>(s.field - 1)];
    // A view: a field is not copied to be trimmed.
    const std::string_view text = TrimmedView(raw);
    double& value = record[s.position];
    if (IsMissingText(text, fSpec.missingTexts)) continue;
    if (s.kind == Kind::Label) {
      int code = LabelCode(s, raw, text);
      if (code >= 0) {
        value = code;
      } else if (s.target) {
        // Not thrown yet: the row may still be left out for its weight, and then its target label
        // does not matter.
        unknownTarget = &s;
      } else {
        // The value stays missing; the index is that of the slot, as in the counts NoUnknownLabels
        // makes.
        ++unknown[i];
      }
      continue;
    }
    double number = 0.0;
    if (!ParseNumber(raw, number, fSpec.decimal)) {
      const char* what = s.kind == Kind::FrequencyWeight ? "frequency-weight"
                         : s.kind == Kind::CaseWeight    ? "case-weight"
                                                         : LevelName(s.level);
      throw DataError(Where(fFile, line, s.field) + ": non-numeric value " +
                      Quote(std::string(text)) + " in the " + what + " column " + Quote(s.name) +
                      DecimalCommaHint(std::string(text), fSpec.decimal));
    }
    // Stored as it is, this number could not be told from the missing code that the checks below
    // look for.
    if (number == missing) throw MissingCodeError(Where(fFile, line, s.field), s.name, text);
    if (s.kind == Kind::FrequencyWeight || s.kind == Kind::CaseWeight) {
      CheckWeight(Where(fFile, line, s.field), s.name, std::string(text), number,
                  s.kind == Kind::FrequencyWeight, "");
    }
    value = number;
  }
  if (fSpec.scoring) return RowFate::Used;
  // An unknown target label also leaves record[0] missing, so the pointer is what tells it from an
  // empty target.
  if (record[0] == missing && unknownTarget == nullptr) return RowFate::MissingTarget;
  // A row with a missing or zero weight is left out here, before the unknown target label below
  // can stop the run.
  for (int p : fWeightPositions) {
    if (record[p] == missing || record[p] == 0) return RowFate::NoWeight;
  }
  if (unknownTarget != nullptr) {
    // A class the tree does not have cannot be scored against.
    std::string known;
    for (const std::string& l : *unknownTarget->labels) {
      known += (known.empty() ? "" : ", ") + Escape(l, 40);
      // Bounds the message for a target with many classes: the list is cut once it has passed 400
      // characters.
      if (known.size() > 400) {
        known += ", ...";
        break;
      }
    }
    const std::string text = Trim(fields[static_cast<std::size_t>(unknownTarget->field - 1)]);
    throw DataError(Where(fFile, line, unknownTarget->field) + ": the target label " + Quote(text) +
                    " does not occur in the training data (its classes are: " + known + ")");
  }
  return RowFate::Used;
}

// The counts must have one entry per slot, as NoUnknownLabels makes them; counts from several
// threads are added entry by entry before they come here.
std::vector<std::pair<std::string, std::size_t>> RecordCoder::UnknownLabels(
    const UnknownCounts& unknown) const {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t i = 0; i < fSlots.size(); ++i) {
    if (unknown[i] > 0) out.emplace_back(fSlots[i].name, unknown[i]);
  }
  return out;
}

}  // namespace cartree_cli
