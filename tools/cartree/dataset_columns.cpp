// The columns of a data file from its header and the options: names, roles,
// measurement levels and places in the record.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dataset_parts.h"
#include "labels.h"

namespace cartree_cli {
namespace detail {

// Turns a header and the options into the one Layout that the row parser works from. The steps
// share that Layout and must run in order: NameColumns fills the slots and the name index,
// AssignRoles looks columns up in that index to set role, level and kind, and PlaceColumns turns
// the roles into record positions. The delimiter hint has to be in the Layout before the last two,
// which append it to their errors. A contradiction in the options ends the work at once with a
// DataError.
bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// An ignored column would also read as "predictor" here; the callers ask only about targets and
// weights.
const char* RoleWord(Role role) {
  switch (role) {
    case Role::Target:
      return "target";
    case Role::FrequencyWeight:
      return "frequency-weight";
    case Role::CaseWeight:
      return "case-weight";
    default:
      return "predictor";
  }
}

// A header of one field holding a ';' or a tab was most likely written with
// another delimiter.
std::string DelimiterHint(const std::vector<std::string>& header, char delimiter) {
  // Read with ',', a header such as "a;b;c" arrives as one field. The empty result lets callers
  // append the hint without a test.
  if (header.size() != 1 || delimiter != ',') return std::string();
  if (header[0].find(';') != std::string::npos) {
    return " (the header holds a ';' and no ','; for such a file give --delimiter ';')";
  }
  if (header[0].find('\t') != std::string::npos) {
    return " (the header holds a tab and no ','; for such a file give --delimiter $'\\t')";
  }
  return std::string();
}

// The header's names: each present, none twice.
void NameColumns(const std::string& name, const std::vector<std::string>& fields, Layout& layout) {
  std::vector<Slot>& slots = layout.slots;
  std::map<std::string, int>& byName = layout.byName;
  slots.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Slot& s = slots[i];
    // Trimming comes before the duplicate check, so "age" and " age" count as the same name.
    s.name = Trim(fields[i]);
    s.field = static_cast<int>(i) + 1;
    if (s.name.empty()) {
      throw DataError(Where(name, 1, s.field) + ": column " + std::to_string(s.field) +
                      " has no name");
    }
    // On a duplicate, emplace keeps the earlier entry: for the header a,b,a the third field fails
    // to insert and the message names fields 1 and 3.
    auto inserted = byName.emplace(s.name, s.field);
    if (!inserted.second) {
      throw DataError(Where(name, 1, s.field) + ": the column name " + Quote(s.name) +
                      " is used twice (fields " + std::to_string(inserted.first->second) + " and " +
                      std::to_string(s.field) + ")");
    }
  }
}

// The roles and levels the options give the columns.
void AssignRoles(const std::string& name, const DataOptions& options, Layout& layout) {
  std::vector<Slot>& slots = layout.slots;
  std::map<std::string, int>& byName = layout.byName;
  const std::string& hint = layout.hint;
  auto columnList = [&]() {
    std::string list;
    for (const Slot& s : slots) {
      list += (list.empty() ? "" : ", ") + Escape(s.name);
      // Tested after a name is added, so names stay whole and the list may pass 500 bytes by part
      // of one.
      if (list.size() > 500) {
        list += ", ...";
        break;
      }
    }
    return list;
  };
  auto find = [&](const std::string& column, const char* what) -> Slot& {
    auto it = byName.find(column);
    if (it == byName.end()) {
      throw DataError(name + ": unknown " + std::string(what) + " column " + Quote(column) +
                      "; the columns are: " + columnList() + hint);
    }
    // The index holds 1-based field numbers, the slots count from 0.
    return slots[static_cast<std::size_t>(it->second - 1)];
  };
  auto assign = [&](const std::string& column, Role role, const char* what) {
    Slot& s = find(column, what);
    // Predictor doubles as "no role given yet", so a column can take only one of target, frequency
    // weight and case weight.
    if (s.role != Role::Predictor) {
      throw DataError(name + ": column " + Quote(column) + " is named both as " + RoleWord(s.role) +
                      " and as " + what);
    }
    s.role = role;
  };
  // Dataset::Read dereferences its search for the target slot without a test, so one must exist
  // from here on.
  if (options.target.empty()) throw DataError(name + ": no target column is named");
  assign(options.target, Role::Target, "target");
  if (!options.frequencyWeight.empty()) {
    assign(options.frequencyWeight, Role::FrequencyWeight, "frequency-weight");
  }
  if (!options.caseWeight.empty()) assign(options.caseWeight, Role::CaseWeight, "case-weight");
  for (const std::string& column : options.ignore) {
    Slot& s = find(column, "ignored");
    // Ignored is let through so that a name repeated in the ignore list does no harm.
    if (s.role != Role::Predictor && s.role != Role::Ignored) {
      throw DataError(name + ": the " + std::string(RoleWord(s.role)) + " column " + Quote(column) +
                      " cannot be ignored");
    }
    s.role = Role::Ignored;
  }
  auto declare = [&](const std::vector<std::string>& list, Level level, Kind kind,
                     const char* what) {
    for (const std::string& column : list) {
      Slot& s = find(column, what);
      if (s.role == Role::FrequencyWeight || s.role == Role::CaseWeight) {
        throw DataError(name + ": the weight column " + Quote(column) + " cannot be " + what);
      }
      // Open means no level was declared. Columns left Open are settled by the values met while
      // reading.
      if (s.kind != Kind::Open) {
        throw DataError(name + ": column " + Quote(column) + " is given two measurement levels");
      }
      s.kind = kind;
      s.level = level;
    }
  };
  declare(options.nominal, Level::Nominal, Kind::Coded, "nominal");
  declare(options.ordinal, Level::Ordinal, Kind::Numeric, "ordinal");
  declare(options.continuous, Level::Continuous, Kind::Numeric, "continuous");
}

// Places in the record: the target first, the predictors in file order,
// then the frequency and the case weight.
void PlaceColumns(const std::string& name, Layout& layout) {
  std::vector<Slot>& slots = layout.slots;
  // Place 0 is kept for the target, wherever it stands in the file.
  int position = 1;
  for (Slot& s : slots) {
    if (s.role == Role::Target) {
      s.position = 0;
      // An ordinal target is a classification target: its values are coded.
      if (s.level == Level::Ordinal) s.kind = Kind::Coded;
    } else if (s.role == Role::Predictor) {
      s.position = position++;
    } else if (s.role != Role::Ignored) {
      // Only weights reach this branch; Numeric makes CodeField parse and check their values.
      s.kind = Kind::Numeric;
    }
  }
  if (position == 1) throw DataError(name + ": there is no predictor column" + layout.hint);
  Slot*& frequency = layout.frequency;
  Slot*& caseWeight = layout.caseWeight;
  // Weights wait until all predictors are placed. With the header w,x,y,z, target y and case
  // weight w, the places are y 0, x 1, z 2, w 3, and the width is 4. The pointers kept here point
  // into the slots vector, which must not be resized afterwards.
  for (Slot& s : slots) {
    if (s.role == Role::FrequencyWeight) frequency = &s;
    if (s.role == Role::CaseWeight) caseWeight = &s;
  }
  if (frequency != nullptr) frequency->position = position++;
  if (caseWeight != nullptr) caseWeight->position = position++;
  layout.width = position;
  std::vector<int>& weights = layout.weights;
  // Dataset::Read checks these places in each record that has a target, and leaves out the row if
  // a weight is missing or zero.
  if (frequency != nullptr) weights.push_back(frequency->position);
  if (caseWeight != nullptr) weights.push_back(caseWeight->position);
}

}  // namespace detail
}  // namespace cartree_cli
