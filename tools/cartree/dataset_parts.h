// The pieces of the reading of a data file (dataset.cpp) shared by the files
// that make it up: the columns as the first pass learns them, the coding of
// one field and the record spec built once the pass is done.
#ifndef CARTREE_TOOLS_DATASET_PARTS_H
#define CARTREE_TOOLS_DATASET_PARTS_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset.h"
#include "labels.h"

namespace cartree_cli {
namespace detail {

enum class Role { Target, Predictor, FrequencyWeight, CaseWeight, Ignored };
// Numeric: numbers only. Coded: every value is a label. Open: numbers make a
// continuous column, labels a nominal one; both together are an error.
enum class Kind { Numeric, Coded, Open };

// What a column's values are, in the file or in one block of it.
struct Seen {
  LabelCoder coder;
  // An open column: how many numbers and labels, and the first of each.
  std::size_t numbers = 0;
  std::size_t labels = 0;
  long numberLine = 0;
  long labelLine = 0;
  std::string firstNumber;  // quoted for messages
  std::string firstLabel;
  // Whether every label so far is a number written with a decimal comma; kept
  // per field rather than read off the coder, which a block that mixes
  // numbers and labels does not fill.
  bool commaLabels = true;
};

struct Slot {
  std::string name;
  int field = 0;
  Role role = Role::Predictor;
  Kind kind = Kind::Open;
  Level level = Level::Continuous;
  int position = -1;  // index in the record, -1 when not used
  // What the whole file holds.
  Seen seen;
};

// The columns of a data file as the first pass learns them: one slot per
// field, found by name, with its role, kind and place in the record.
struct Layout {
  std::vector<Slot> slots;
  std::map<std::string, int> byName;  // field numbers by column name
  std::string hint;                   // of another delimiter, for messages
  Slot* frequency = nullptr;
  Slot* caseWeight = nullptr;
  int width = 0;             // values per record
  std::vector<int> weights;  // the weights' positions in the record
};

// dataset_columns.cpp: the columns from the header and the options.
bool Contains(const std::vector<std::string>& list, const std::string& name);
const char* RoleWord(Role role);
std::string DelimiterHint(const std::vector<std::string>& header, char delimiter);
void NameColumns(const std::string& name, const std::vector<std::string>& fields, Layout& layout);
void AssignRoles(const std::string& name, const DataOptions& options, Layout& layout);
void PlaceColumns(const std::string& name, Layout& layout);

// dataset_fields.cpp: one field's value, and an open column's error.
DataError MixedColumn(const std::string& file, const Slot& slot, const std::string& hint);
void CodeField(const std::string& name, long line, const std::vector<std::string>& missingTexts,
               char decimal, const Slot& s, Seen& seen, std::string& text, double& value);

// dataset_spec.cpp: the record spec once the pass is done.
std::shared_ptr<RecordSpec> MakeSpec(const DataOptions& options, Layout& layout,
                                     const std::vector<char>& targetIdUsed,
                                     std::vector<std::vector<double>>& recoding);

}  // namespace detail
}  // namespace cartree_cli

#endif
