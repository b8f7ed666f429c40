#include "dataset.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "cartree/missing.h"
#include "labels.h"

namespace cartree_cli {

namespace {

enum class Role { Target, Predictor, FrequencyWeight, CaseWeight, Ignored };
// Numeric: numbers only. Coded: every value is a label. Open: numbers make a
// continuous column, labels a nominal one; both together are an error.
enum class Kind { Numeric, Coded, Open };

struct Slot {
  std::string name;
  int field = 0;
  Role role = Role::Predictor;
  Kind kind = Kind::Open;
  Level level = Level::Continuous;
  int position = -1;  // index in the record, -1 when not used
  LabelCoder coder;
  bool sawNumber = false;
  bool sawLabel = false;
  long labelLine = 0;
  std::string firstLabel;
};

std::string Where(const std::string& file, long line, int field) {
  std::ostringstream out;
  out << file;
  if (line > 0) out << ':' << line;
  if (line > 0 && field > 0) out << ':' << field;
  return out.str();
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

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

// The rows of a CSV file: the reader's errors told by file, line and field,
// every data row checked against the header's width and counted, and the
// host asked every 4096 rows whether to stop.
class RowReader {
 public:
  RowReader(std::istream& in, const std::string& name, const DataOptions& options)
      : fReader(in, options.delimiter), fName(name), fOptions(options) {}

  void ReadHeader(std::vector<std::string>& fields) {
    if (!Read(fields)) throw DataError(fName + ": the file is empty (no header row)");
  }

  // The next data row of `width` fields into `fields`; false at the end.
  bool ReadRow(std::vector<std::string>& fields, std::size_t width, std::size_t& rowsRead) {
    if (!Read(fields)) return false;
    if (fields.size() != width) {
      throw DataError(Where(fName, Line(), 0) + ": the row has " + std::to_string(fields.size()) +
                      " fields where the header has " + std::to_string(width));
    }
    ++rowsRead;
    if (fOptions.shouldStop && rowsRead % 4096 == 0 && fOptions.shouldStop()) {
      throw LoadStopped();
    }
    return true;
  }

  long Line() const { return fReader.RecordLine(); }

 private:
  bool Read(std::vector<std::string>& out) {
    try {
      return fReader.ReadRecord(out);
    } catch (const InputError& e) {
      throw DataError(Where(fName, e.Line(), e.Column()) + ": " + e.what());
    }
  }

  CsvReader fReader;
  const std::string& fName;
  const DataOptions& fOptions;
};

// A weight read from `text`: never negative; a frequency weight also whole,
// with `hint` after the message when it is not.
void CheckWeight(const std::string& file, long line, int field, const std::string& column,
                 const std::string& text, double number, bool frequency, const char* hint) {
  if (number < 0) {
    throw DataError(Where(file, line, field) + ": negative weight " + Quote(text) + " in the " +
                    RoleWord(frequency ? Role::FrequencyWeight : Role::CaseWeight) + " column " +
                    Quote(column));
  }
  if (frequency && number != std::floor(number)) {
    throw DataError(Where(file, line, field) + ": frequency weight " + Quote(text) +
                    " is not a whole number" + hint);
  }
}

// Whether a weight of the record (at `positions`) is missing or zero: such a
// row is skipped.
bool LacksWeight(const std::vector<double>& record, const std::vector<int>& positions) {
  const double missing = tree_800::SystemMissing();
  for (int p : positions) {
    const double w = record[static_cast<std::size_t>(p)];
    if (w == missing || w == 0) return true;
  }
  return false;
}

}  // namespace

const char* LevelName(Level level) {
  switch (level) {
    case Level::Nominal:
      return "nominal";
    case Level::Ordinal:
      return "ordinal";
    default:
      return "continuous";
  }
}

Dataset Dataset::Load(const std::string& path, const DataOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError(path + ": cannot open the file for reading");
  return Read(in, path, options);
}

Dataset Dataset::Read(std::istream& in, const std::string& name, const DataOptions& options) {
  RowReader reader(in, name, options);
  std::vector<std::string> fields;
  reader.ReadHeader(fields);

  // Header: names, then roles and levels.
  std::vector<Slot> slots(fields.size());
  std::map<std::string, int> byName;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Slot& s = slots[i];
    s.name = Trim(fields[i]);
    s.field = static_cast<int>(i) + 1;
    if (s.name.empty()) {
      throw DataError(Where(name, 1, s.field) + ": column " + std::to_string(s.field) +
                      " has no name");
    }
    auto inserted = byName.emplace(s.name, s.field);
    if (!inserted.second) {
      throw DataError(Where(name, 1, s.field) + ": the column name " + Quote(s.name) +
                      " is used twice (fields " + std::to_string(inserted.first->second) + " and " +
                      std::to_string(s.field) + ")");
    }
  }
  auto columnList = [&]() {
    std::string list;
    for (const Slot& s : slots) list += (list.empty() ? "" : ", ") + s.name;
    return list;
  };
  auto find = [&](const std::string& column, const char* what) -> Slot& {
    auto it = byName.find(column);
    if (it == byName.end()) {
      throw DataError(name + ": unknown " + std::string(what) + " column " + Quote(column) +
                      "; the columns are: " + columnList());
    }
    return slots[static_cast<std::size_t>(it->second - 1)];
  };
  auto assign = [&](const std::string& column, Role role, const char* what) {
    Slot& s = find(column, what);
    if (s.role != Role::Predictor) {
      throw DataError(name + ": column " + Quote(column) + " is named both as " + RoleWord(s.role) +
                      " and as " + what);
    }
    s.role = role;
  };
  if (options.target.empty()) throw DataError(name + ": no target column is named");
  assign(options.target, Role::Target, "target");
  if (!options.frequencyWeight.empty()) {
    assign(options.frequencyWeight, Role::FrequencyWeight, "frequency-weight");
  }
  if (!options.caseWeight.empty()) assign(options.caseWeight, Role::CaseWeight, "case-weight");
  for (const std::string& column : options.ignore) {
    Slot& s = find(column, "ignored");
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

  Dataset data;
  for (const Slot& s : slots) data.fHeader.push_back(s.name);
  int position = 1;
  for (Slot& s : slots) {
    if (s.role == Role::Target) {
      s.position = 0;
      // An ordinal target is a classification target: its values are coded.
      if (s.level == Level::Ordinal) s.kind = Kind::Coded;
    } else if (s.role == Role::Predictor) {
      s.position = position++;
    } else if (s.role != Role::Ignored) {
      s.kind = Kind::Numeric;
    }
  }
  std::size_t predictorCount = static_cast<std::size_t>(position - 1);
  if (predictorCount == 0) throw DataError(name + ": there is no predictor column");
  Slot* frequency = nullptr;
  Slot* caseWeight = nullptr;
  for (Slot& s : slots) {
    if (s.role == Role::FrequencyWeight) frequency = &s;
    if (s.role == Role::CaseWeight) caseWeight = &s;
  }
  if (frequency != nullptr) frequency->position = position++;
  if (caseWeight != nullptr) caseWeight->position = position++;
  data.fWidth = position;
  data.fHasFrequencyWeight = frequency != nullptr;
  data.fHasCaseWeight = caseWeight != nullptr;
  std::vector<int> weights;
  if (frequency != nullptr) weights.push_back(frequency->position);
  if (caseWeight != nullptr) weights.push_back(caseWeight->position);

  const double missing = tree_800::SystemMissing();
  std::vector<double> record(static_cast<std::size_t>(data.fWidth));
  while (reader.ReadRow(fields, slots.size(), data.fRowsRead)) {
    const long line = reader.Line();
    for (Slot& s : slots) {
      if (s.position < 0) continue;
      std::string text = Trim(fields[static_cast<std::size_t>(s.field - 1)]);
      double& value = record[static_cast<std::size_t>(s.position)];
      if (text.empty() || Contains(options.missingTexts, text)) {
        value = missing;
        continue;
      }
      double number = 0.0;
      switch (s.kind) {
        case Kind::Numeric:
          if (!ParseNumber(text, number)) {
            const char* what = s.role == Role::Predictor || s.role == Role::Target
                                   ? LevelName(s.level)
                                   : RoleWord(s.role);
            throw DataError(Where(name, line, s.field) + ": non-numeric value " + Quote(text) +
                            " in the " + what + " column " + Quote(s.name));
          }
          if (s.role == Role::FrequencyWeight || s.role == Role::CaseWeight) {
            CheckWeight(name, line, s.field, s.name, text, number, s.role == Role::FrequencyWeight,
                        " (fractional weights go in a --case-weight column)");
          }
          value = number;
          break;
        case Kind::Coded:
          value = s.coder.Intern(text);
          break;
        case Kind::Open:
          if (ParseNumber(text, number)) {
            s.sawNumber = true;
            value = number;
          } else {
            if (!s.sawLabel) {
              s.sawLabel = true;
              s.labelLine = line;
              s.firstLabel = text;
            }
            value = s.coder.Intern(text);
          }
          if (s.sawNumber && s.sawLabel) {
            throw DataError(Where(name, s.labelLine, s.field) + ": non-numeric value " +
                            Quote(s.firstLabel) + " in the continuous column " + Quote(s.name) +
                            " (its other values are numbers; name it with --nominal if it "
                            "holds categories)");
          }
          break;
      }
    }
    if (record[0] == missing) {
      ++data.fSkippedMissingTarget;
      continue;
    }
    if (LacksWeight(record, weights)) {
      ++data.fSkippedWeight;
      continue;
    }
    data.fValues.insert(data.fValues.end(), record.begin(), record.end());
  }
  if (data.fRowsRead == 0) throw DataError(name + ": the file has a header but no data rows");

  // Labels get their codes once all are known; the records are recoded.
  for (Slot& s : slots) {
    if (s.position < 0) continue;
    bool coded = s.kind == Kind::Coded || (s.kind == Kind::Open && s.sawLabel);
    if (s.kind == Kind::Open) s.level = s.sawLabel ? Level::Nominal : Level::Continuous;
    Column column;
    column.name = s.name;
    column.field = s.field;
    column.level = s.level;
    column.coded = coded;
    if (coded) {
      s.coder.Finish();
      column.labels = s.coder.Labels();
      std::size_t records = data.RecordCount();
      for (std::size_t r = 0; r < records; ++r) {
        double& v = data.Record(r)[s.position];
        if (v != missing) v = s.coder.CodeOf(static_cast<int>(v));
      }
    }
    if (s.role == Role::Target) {
      data.fTarget = column;
    } else if (s.role == Role::Predictor) {
      data.fPredictors.push_back(column);
    }
  }

  // Classes seen only in rows that were left out are no classes of the tree.
  if (data.fTarget.coded) {
    std::vector<int> used(data.fTarget.labels.size(), 0);
    for (std::size_t r = 0; r < data.RecordCount(); ++r) {
      used[static_cast<std::size_t>(data.Record(r)[0])] = 1;
    }
    std::vector<int> code(used.size(), -1);
    std::vector<std::string> labels;
    for (std::size_t c = 0; c < used.size(); ++c) {
      if (used[c] == 0) continue;
      code[c] = static_cast<int>(labels.size());
      labels.push_back(data.fTarget.labels[c]);
    }
    if (labels.size() != used.size()) {
      for (std::size_t r = 0; r < data.RecordCount(); ++r) {
        double& v = data.Record(r)[0];
        v = code[static_cast<std::size_t>(v)];
      }
      data.fTarget.labels = labels;
    }
  }

  const Column& target = data.fTarget;
  if (data.RecordCount() == 0) {
    throw DataError(name + ": no row has both a target value and a positive weight");
  }
  if (target.coded && target.labels.size() < 2) {
    throw DataError(name + ": the target column " + Quote(target.name) + " has one class (" +
                    Quote(target.labels.empty() ? std::string() : target.labels[0]) +
                    "); a tree needs at least two");
  }
  if (!target.coded) {
    double first = data.Record(0)[0];
    bool constant = true;
    for (std::size_t r = 1; r < data.RecordCount() && constant; ++r) {
      constant = data.Record(r)[0] == first;
    }
    if (constant) {
      throw DataError(name + ": the target column " + Quote(target.name) +
                      " is constant; a regression tree needs at least two values");
    }
  }
  return data;
}

Dataset Dataset::LoadLike(const std::string& path, const Dataset& training,
                          const DataOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError(path + ": cannot open the file for reading");
  return ReadLike(in, path, training, options);
}

namespace {

// Where a column of the second file goes, and how its texts become values.
struct LikeSlot {
  std::string name;
  int field = 0;
  int position = -1;  // -1: ignored
  bool target = false;
  bool weight = false;
  bool frequency = false;
  const Column* column = nullptr;  // target or predictor
  std::size_t unknown = 0;
};

// The code of a label of a coded column: the same text, or else a label of
// the same numeric value ("1.0" for "1"), as the training data coded them.
int CodeOfLabel(const Column& column, const std::string& text) {
  for (std::size_t c = 0; c < column.labels.size(); ++c) {
    if (column.labels[c] == text) return static_cast<int>(c);
  }
  double value = 0.0;
  if (!ParseNumber(text, value)) return -1;
  for (std::size_t c = 0; c < column.labels.size(); ++c) {
    double known = 0.0;
    if (ParseNumber(column.labels[c], known) && known == value) return static_cast<int>(c);
  }
  return -1;
}

}  // namespace

Dataset Dataset::ReadLike(std::istream& in, const std::string& name, const Dataset& training,
                          const DataOptions& options) {
  RowReader reader(in, name, options);
  std::vector<std::string> fields;
  reader.ReadHeader(fields);

  std::vector<LikeSlot> slots(fields.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    slots[i].name = Trim(fields[i]);
    slots[i].field = static_cast<int>(i) + 1;
    names.push_back(slots[i].name);
  }
  // The same columns as the training file, in any order.
  std::vector<std::string> missingColumns;
  std::vector<std::string> extraColumns;
  for (const std::string& column : training.Header()) {
    if (std::count(names.begin(), names.end(), column) != 1) missingColumns.push_back(column);
  }
  for (const std::string& column : names) {
    if (std::count(training.Header().begin(), training.Header().end(), column) != 1 ||
        std::count(names.begin(), names.end(), column) != 1) {
      if (!Contains(extraColumns, column)) extraColumns.push_back(column);
    }
  }
  if (!missingColumns.empty() || !extraColumns.empty()) {
    auto list = [](const std::vector<std::string>& items) {
      std::string text;
      for (const std::string& item : items) text += (text.empty() ? "" : ", ") + Quote(item);
      return text;
    };
    std::string message = name + ": the columns differ from the training file's:";
    if (!missingColumns.empty()) message += " lacks " + list(missingColumns);
    if (!missingColumns.empty() && !extraColumns.empty()) message += ";";
    if (!extraColumns.empty()) message += " has " + list(extraColumns) + " besides (or twice)";
    throw DataError(message);
  }

  Dataset data;
  data.fTarget = training.fTarget;
  data.fPredictors = training.fPredictors;
  data.fHasFrequencyWeight = training.fHasFrequencyWeight;
  data.fHasCaseWeight = training.fHasCaseWeight;
  data.fWidth = training.fWidth;
  data.fHeader = names;
  const int predictorCount = static_cast<int>(training.fPredictors.size());
  for (LikeSlot& s : slots) {
    if (s.name == training.fTarget.name) {
      s.target = true;
      s.position = 0;
      s.column = &data.fTarget;
      continue;
    }
    for (int p = 0; p < predictorCount; ++p) {
      if (training.fPredictors[static_cast<std::size_t>(p)].name == s.name) {
        s.position = p + 1;
        s.column = &data.fPredictors[static_cast<std::size_t>(p)];
      }
    }
    if (s.position >= 0) continue;
    if (training.fHasFrequencyWeight && s.name == options.frequencyWeight) {
      s.position = predictorCount + 1;
      s.weight = s.frequency = true;
    } else if (training.fHasCaseWeight && s.name == options.caseWeight) {
      s.position = predictorCount + 1 + (training.fHasFrequencyWeight ? 1 : 0);
      s.weight = true;
    }
  }

  std::vector<int> weights;
  for (const LikeSlot& s : slots) {
    if (s.weight) weights.push_back(s.position);
  }
  const double missing = tree_800::SystemMissing();
  std::vector<double> record(static_cast<std::size_t>(data.fWidth));
  while (reader.ReadRow(fields, slots.size(), data.fRowsRead)) {
    const long line = reader.Line();
    for (LikeSlot& s : slots) {
      if (s.position < 0) continue;
      std::string text = Trim(fields[static_cast<std::size_t>(s.field - 1)]);
      double& value = record[static_cast<std::size_t>(s.position)];
      if (text.empty() || Contains(options.missingTexts, text)) {
        value = missing;
        continue;
      }
      if (s.column != nullptr && s.column->coded) {
        int code = CodeOfLabel(*s.column, text);
        if (code < 0 && s.target) {
          throw DataError(Where(name, line, s.field) + ": the target label " + Quote(text) +
                          " does not occur in the training data (its classes are: " +
                          [&] {
                            std::string known;
                            for (const std::string& l : s.column->labels) {
                              known += (known.empty() ? "" : ", ") + l;
                            }
                            return known;
                          }() +
                          ")");
        }
        if (code < 0) ++s.unknown;
        value = code < 0 ? missing : code;
        continue;
      }
      double number = 0.0;
      if (!ParseNumber(text, number)) {
        const char* what = s.weight ? (s.frequency ? "frequency-weight" : "case-weight")
                                    : LevelName(s.column->level);
        throw DataError(Where(name, line, s.field) + ": non-numeric value " + Quote(text) +
                        " in the " + what + " column " + Quote(s.name));
      }
      if (s.weight) CheckWeight(name, line, s.field, s.name, text, number, s.frequency, "");
      value = number;
    }
    if (record[0] == missing) {
      ++data.fSkippedMissingTarget;
      continue;
    }
    if (LacksWeight(record, weights)) {
      ++data.fSkippedWeight;
      continue;
    }
    data.fValues.insert(data.fValues.end(), record.begin(), record.end());
  }
  if (data.fRowsRead == 0) throw DataError(name + ": the file has a header but no data rows");
  if (data.RecordCount() == 0) {
    throw DataError(name + ": no row has both a target value and a positive weight");
  }
  for (const LikeSlot& s : slots) {
    if (s.unknown > 0) data.fUnknownLabels.emplace_back(s.name, s.unknown);
  }
  return data;
}

}  // namespace cartree_cli
