#include "dataset.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "block_reader.h"
#include "cartree/missing.h"
#include "labels.h"

namespace cartree_cli {

namespace {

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

// A header of one field holding a ';' or a tab was most likely written with
// another delimiter.
std::string DelimiterHint(const std::vector<std::string>& header, char delimiter) {
  if (header.size() != 1 || delimiter != ',') return std::string();
  if (header[0].find(';') != std::string::npos) {
    return " (the header holds a ';' and no ','; for such a file give --delimiter ';')";
  }
  if (header[0].find('\t') != std::string::npos) {
    return " (the header holds a tab and no ','; for such a file give --delimiter $'\\t')";
  }
  return std::string();
}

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

// The header's names: each present, none twice.
void NameColumns(const std::string& name, const std::vector<std::string>& fields, Layout& layout) {
  std::vector<Slot>& slots = layout.slots;
  std::map<std::string, int>& byName = layout.byName;
  slots.resize(fields.size());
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
}

// Places in the record: the target first, the predictors in file order,
// then the frequency and the case weight.
void PlaceColumns(const std::string& name, Layout& layout) {
  std::vector<Slot>& slots = layout.slots;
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
  if (position == 1) throw DataError(name + ": there is no predictor column" + layout.hint);
  Slot*& frequency = layout.frequency;
  Slot*& caseWeight = layout.caseWeight;
  for (Slot& s : slots) {
    if (s.role == Role::FrequencyWeight) frequency = &s;
    if (s.role == Role::CaseWeight) caseWeight = &s;
  }
  if (frequency != nullptr) frequency->position = position++;
  if (caseWeight != nullptr) caseWeight->position = position++;
  layout.width = position;
  std::vector<int>& weights = layout.weights;
  if (frequency != nullptr) weights.push_back(frequency->position);
  if (caseWeight != nullptr) weights.push_back(caseWeight->position);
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

// What the rows become, once the pass is done: labels get their codes now
// that all are known; the target keeps the classes of the rows used.
// `recoding` gets, by place in the record, the code of each provisional id.
std::shared_ptr<RecordSpec> MakeSpec(const DataOptions& options, Layout& layout,
                                     const std::vector<char>& targetIdUsed,
                                     std::vector<std::vector<double>>& recoding) {
  std::vector<Slot>& slots = layout.slots;
  const Slot* frequency = layout.frequency;
  const Slot* caseWeight = layout.caseWeight;
  auto built = std::make_shared<RecordSpec>();
  RecordSpec& spec = *built;
  spec.missingTexts = options.missingTexts;
  spec.delimiter = options.delimiter;
  spec.decimal = options.decimal;
  spec.maxFieldBytes = options.maxFieldBytes;
  if (frequency != nullptr) spec.frequencyWeight = frequency->name;
  if (caseWeight != nullptr) spec.caseWeight = caseWeight->name;
  for (Slot& s : slots) {
    if (s.position < 0) continue;
    LabelCoder& coder = s.seen.coder;
    bool coded = s.kind == Kind::Coded || (s.kind == Kind::Open && s.seen.labels > 0);
    if (s.kind == Kind::Open) s.level = s.seen.labels > 0 ? Level::Nominal : Level::Continuous;
    Column column;
    column.name = s.name;
    column.field = s.field;
    column.level = s.level;
    column.coded = coded;
    // Labels are moved, never copied: one may be as long as a field.
    std::vector<double>* codes = nullptr;
    if (coded) {
      coder.Finish(options.decimal);
      column.labels = coder.TakeLabels();
      codes = &recoding[static_cast<std::size_t>(s.position)];
      codes->resize(static_cast<std::size_t>(coder.Ids()));
      for (int id = 0; id < coder.Ids(); ++id) {
        (*codes)[static_cast<std::size_t>(id)] = coder.CodeOf(id);
      }
    }
    if (s.role == Role::Target) {
      // Classes seen only in rows that were left out are no classes of the
      // tree.
      if (coded) {
        std::vector<char> used(column.labels.size(), 0);
        for (std::size_t id = 0; id < targetIdUsed.size(); ++id) {
          if (targetIdUsed[id] != 0) {
            used[static_cast<std::size_t>(coder.CodeOf(static_cast<int>(id)))] = 1;
          }
        }
        std::vector<std::string> labels;
        std::vector<double> kept(used.size(), -1);
        for (std::size_t c = 0; c < used.size(); ++c) {
          if (used[c] == 0) continue;
          kept[c] = static_cast<double>(labels.size());
          labels.push_back(std::move(column.labels[c]));
        }
        column.labels = std::move(labels);
        // A used record's class is one of those kept.
        for (double& code : *codes) code = kept[static_cast<std::size_t>(code)];
      }
      spec.target = std::move(column);
    } else if (s.role == Role::Predictor) {
      spec.predictors.push_back(std::move(column));
    }
  }

  return built;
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

std::string Where(const std::string& file, long line, int field) {
  std::ostringstream out;
  out << file;
  if (line > 0) out << ':' << line;
  if (line > 0 && field > 0) out << ':' << field;
  return out.str();
}

RowReader::RowReader(std::istream& in, const std::string& name, char delimiter,
                     std::size_t maxFieldBytes)
    : fReader(in, delimiter, maxFieldBytes), fName(name) {}

void RowReader::ReadHeader(std::vector<std::string>& fields) {
  if (!Read(fields)) throw DataError(fName + ": the file is empty (no header row)");
}

bool RowReader::ReadRow(std::vector<std::string>& fields, std::size_t width) {
  if (!Read(fields)) return false;
  if (fields.size() != width) {
    throw DataError(Where(fName, Line(), 0) + ": the row has " + std::to_string(fields.size()) +
                    " fields where the header has " + std::to_string(width));
  }
  ++fRows;
  return true;
}

bool RowReader::Read(std::vector<std::string>& out) {
  try {
    return fReader.ReadRecord(out);
  } catch (const InputError& e) {
    throw DataError(Where(fName, e.Line(), e.Column()) + ": " + e.what());
  }
}

Dataset Dataset::Load(const std::string& path, const DataOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError(path + ": cannot open the file for reading");
  return Read(in, path, options);
}

Dataset Dataset::Read(std::istream& in, const std::string& name, const DataOptions& options) {
  RowReader reader(in, name, options.delimiter, options.maxFieldBytes);
  std::vector<std::string> fields;
  reader.ReadHeader(fields);
  Layout layout;
  layout.hint = DelimiterHint(fields, options.delimiter);
  NameColumns(name, fields, layout);
  AssignRoles(name, options, layout);
  PlaceColumns(name, layout);
  std::vector<Slot>& slots = layout.slots;
  const int width = layout.width;
  const std::vector<int>& weights = layout.weights;

  Dataset data;
  for (const Slot& s : slots) data.fHeader.push_back(s.name);
  data.fRecordFile =
      std::make_shared<RecordFile>(options.recordsDir, static_cast<std::size_t>(width));
  RecordFile& records = *data.fRecordFile;
  data.fMarks = std::make_shared<std::vector<std::pair<std::size_t, std::size_t>>>();
  // What the first pass keeps of the rows: which target labels occur in rows
  // that are used, and whether a numeric target varies.
  const double missing = tree_800::SystemMissing();
  std::vector<char> targetIdUsed;
  const Slot& targetSlot = *std::find_if(slots.begin(), slots.end(),
                                         [](const Slot& s) { return s.role == Role::Target; });
  double firstTarget = missing;
  bool targetVaries = false;
  // The rows are parsed in blocks on several threads (block_reader.h); each
  // block's labels get ids of its own, which the merge, in file order, turns
  // into the file's ids, so that labels are met in the order the serial
  // reading meets them.
  struct Part {
    bool openAtEnd = false;
    bool failed = false;   // a fault in the data, told by parsing the block again
    bool stopped = false;  // asked to stop
    long firstLine = 1;    // the line its lines are counted from
    // Read on the merging thread in file order: its labels went straight
    // into the file's, its lines counted as the file's.
    bool direct = false;
    long lines = 0;  // lines the block spans, its blank lines included
    std::size_t rows = 0;
    std::size_t skippedMissingTarget = 0;
    std::size_t skippedWeight = 0;
    std::vector<double> records;      // the used rows' records
    std::vector<unsigned char> used;  // by row: whether it became a record
    std::vector<Seen> seen;           // by slot
  };
  // Parses one block that begins on line 1 at a record's beginning; with
  // `report`, a fault in the data is thrown as it is found, with lines
  // counted from `firstLine`.
  auto parseRows = [&](std::istream& blockIn, bool last, long firstLine, bool report,
                       const std::function<bool()>& enough) -> Part {
    Part part;
    part.firstLine = firstLine;
    part.direct = static_cast<bool>(enough);
    part.seen.resize(slots.size());
    RowReader rows(blockIn, name, options.delimiter, options.maxFieldBytes);
    rows.ResumeAt(firstLine);
    std::vector<std::string> row;
    std::vector<double> record(static_cast<std::size_t>(width));
    try {
      while (rows.ReadRow(row, slots.size())) {
        const long line = rows.Line();
        if (rows.RowsRead() % 4096 == 0 && options.shouldStop && options.shouldStop()) {
          part.stopped = true;
          break;
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
          const Slot& s = slots[i];
          if (s.position < 0) continue;
          CodeField(name, line, options.missingTexts, options.decimal, s,
                    part.direct ? slots[i].seen : part.seen[i],
                    row[static_cast<std::size_t>(s.field - 1)],
                    record[static_cast<std::size_t>(s.position)]);
        }
        bool use = true;
        if (record[0] == missing) {
          ++part.skippedMissingTarget;
          use = false;
        } else {
          bool lacksWeight = false;
          for (int p : weights) {
            const double w = record[static_cast<std::size_t>(p)];
            lacksWeight = lacksWeight || w == missing || w == 0;
          }
          if (lacksWeight) {
            ++part.skippedWeight;
            use = false;
          }
        }
        part.used.push_back(use ? 1 : 0);
        if (use) part.records.insert(part.records.end(), record.begin(), record.end());
        if (enough && enough()) break;
      }
    } catch (const DataError&) {
      if (report) throw;
      if (!last && rows.EndedInQuote()) {
        part.openAtEnd = true;
      } else {
        part.failed = true;
      }
    }
    part.rows = rows.RowsRead();
    part.lines = rows.NextLine() - firstLine;
    return part;
  };
  auto parseBlock = [&](const std::string& text, bool last, long firstLine, bool report) {
    TextBuffer buffer(text);
    std::istream blockIn(&buffer);
    return parseRows(blockIn, last, firstLine, report, nullptr);
  };
  long nextLine = reader.NextLine();  // where the next block begins
  std::size_t rowsRead = 0;
  const Slot* const targetPtr = &targetSlot;
  auto mergeBlock = [&](Part& part, const std::string& text, bool last) {
    if (part.failed) parseBlock(text, last, nextLine, true);
    if (part.stopped || (options.shouldStop && (rowsRead + part.rows) / 4096 > rowsRead / 4096 &&
                         options.shouldStop())) {
      throw LoadStopped();
    }
    const long offset = nextLine - part.firstLine;
    // Where a block's labels are ids of its own, the records hold them; the
    // texts in the order of their ids are the order of first sight.
    std::vector<std::vector<int>> remap(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (s.position < 0) continue;
      if (part.direct) continue;
      Seen& block = part.seen[i];
      Seen& file = s.seen;
      if (block.numbers > 0 && file.numbers == 0) {
        file.numberLine = block.numberLine + offset;
        file.firstNumber = std::move(block.firstNumber);
      }
      if (block.labels > 0 && file.labels == 0) {
        file.labelLine = block.labelLine + offset;
        file.firstLabel = std::move(block.firstLabel);
      }
      file.numbers += block.numbers;
      file.labels += block.labels;
      file.commaLabels = file.commaLabels && block.commaLabels;
      // An open column of numbers and labels both is refused once the pass
      // is done: its records are not recoded.
      if (s.kind == Kind::Coded ||
          (s.kind == Kind::Open && block.labels > 0 && block.numbers == 0)) {
        for (const std::string& label : block.coder.Texts()) {
          remap[i].push_back(file.coder.Intern(label));
        }
      }
    }
    const std::size_t size = static_cast<std::size_t>(width);
    double* next = part.records.data();
    for (std::size_t r = 0; r < part.rows; ++r) {
      ++rowsRead;
      if (rowsRead % kProgressRows == 0) {
        data.fMarks->emplace_back(rowsRead, data.fRecords);
        if (options.onRows) options.onRows(rowsRead);
      }
      if (part.used[r] == 0) continue;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (remap[i].empty()) continue;
        double& value = next[static_cast<std::size_t>(slots[i].position)];
        if (value != missing) value = remap[i][static_cast<std::size_t>(value)];
      }
      ++data.fRecords;
      const Slot& t = *targetPtr;
      if (t.kind == Kind::Coded || (t.seen.labels > 0 && t.seen.numbers == 0)) {
        std::size_t id = static_cast<std::size_t>(next[0]);
        if (targetIdUsed.size() <= id) targetIdUsed.resize(id + 1, 0);
        targetIdUsed[id] = 1;
      } else if (t.seen.labels > 0) {
        // Numbers and labels both: refused once the pass is done.
      } else if (firstTarget == missing) {
        firstTarget = next[0];
      } else if (next[0] != firstTarget) {
        targetVaries = true;
      }
      records.Append(next);
      next += size;
    }
    data.fSkippedMissingTarget += part.skippedMissingTarget;
    data.fSkippedWeight += part.skippedWeight;
    nextLine += part.lines;
  };
  BlockSource source(in, CsvBlockBytes());
  ParseInBlocks<Part>(
      source, ParseThreads(options.threads),
      [&](const std::string& text, bool last) { return parseBlock(text, last, 1, false); },
      [&](std::istream& rest, const std::function<bool()>& enough) {
        return parseRows(rest, true, nextLine, true, enough);
      },
      mergeBlock);
  records.Finish();
  data.fRowsRead = rowsRead;
  if (data.fRowsRead == 0) throw DataError(name + ": the file has a header but no data rows");
  for (const Slot& s : slots) {
    if (s.position < 0 || s.kind != Kind::Open || s.seen.labels == 0) continue;
    // A column whose labels are all numbers with a decimal comma was most
    // likely written with one: said, since they would be taken as categories.
    const bool commas = options.decimal == '.' && s.seen.commaLabels;
    if (s.seen.numbers > 0) {
      throw MixedColumn(name, s,
                        commas ? "; its labels are numbers with a decimal comma: for such a file "
                                 "give --decimal ','"
                               : "");
    }
    if (commas) data.fDecimalCommaColumns.emplace_back(s.name, s.seen.firstLabel);
  }

  data.fRecoding =
      std::make_shared<std::vector<std::vector<double>>>(static_cast<std::size_t>(width));
  data.fSpec = MakeSpec(options, layout, targetIdUsed, *data.fRecoding);
  const RecordSpec& spec = *data.fSpec;
  const Column& target = spec.target;
  if (data.fRecords == 0) {
    throw DataError(name + ": no row has both a target value and a positive weight");
  }
  if (target.coded && target.labels.size() < 2) {
    throw DataError(name + ": the target column " + Quote(target.name) + " has one class (" +
                    Quote(target.labels.empty() ? std::string() : target.labels[0]) +
                    "); a tree needs at least two");
  }
  if (!target.coded && !targetVaries) {
    throw DataError(name + ": the target column " + Quote(target.name) +
                    " is constant; a regression tree needs at least two values");
  }
  return data;
}

Dataset Dataset::LoadLike(const std::string& path, const Dataset& training,
                          const DataOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError(path + ": cannot open the file for reading");
  return ReadLike(in, path, training, options);
}

Dataset Dataset::ReadLike(std::istream& in, const std::string& name, const Dataset& training,
                          const DataOptions& options) {
  RowReader reader(in, name, options.delimiter, options.maxFieldBytes);
  std::vector<std::string> fields;
  reader.ReadHeader(fields);
  std::vector<std::string> names;
  for (const std::string& field : fields) names.push_back(Trim(field));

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
      for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + Quote(item);
        if (text.size() > 500) {
          text += ", ...";
          break;
        }
      }
      return text;
    };
    std::string message = name + ": the columns differ from the training file's:";
    if (!missingColumns.empty()) message += " lacks " + list(missingColumns);
    if (!missingColumns.empty() && !extraColumns.empty()) message += ";";
    if (!extraColumns.empty()) message += " has " + list(extraColumns) + " besides (or twice)";
    throw DataError(message + DelimiterHint(fields, options.delimiter));
  }

  Dataset data;
  data.fSpec = training.fSpec;
  data.fHeader = names;
  RecordCoder coder(*data.fSpec, fields, name);
  std::vector<double> record(static_cast<std::size_t>(coder.Width()));
  // Coded with the training file's labels: the values are final as written.
  data.fRecoding = std::make_shared<std::vector<std::vector<double>>>(record.size());
  data.fRecordFile = std::make_shared<RecordFile>(options.recordsDir, record.size());
  RecordFile& records = *data.fRecordFile;
  data.fMarks = std::make_shared<std::vector<std::pair<std::size_t, std::size_t>>>();
  while (reader.ReadRow(fields, names.size())) {
    if (reader.RowsRead() % 4096 == 0 && options.shouldStop && options.shouldStop()) {
      throw LoadStopped();
    }
    if (reader.RowsRead() % kProgressRows == 0) {
      data.fMarks->emplace_back(reader.RowsRead(), data.fRecords);
      if (options.onRows) options.onRows(reader.RowsRead());
    }
    switch (coder.Code(fields, reader.Line(), record.data())) {
      case RowFate::Used:
        ++data.fRecords;
        records.Append(record.data());
        break;
      case RowFate::MissingTarget:
        ++data.fSkippedMissingTarget;
        break;
      case RowFate::NoWeight:
        ++data.fSkippedWeight;
        break;
    }
  }
  records.Finish();
  data.fRowsRead = reader.RowsRead();
  if (data.fRowsRead == 0) throw DataError(name + ": the file has a header but no data rows");
  if (data.fRecords == 0) {
    throw DataError(name + ": no row has both a target value and a positive weight");
  }
  data.fUnknownLabels = coder.UnknownLabels();
  return data;
}

}  // namespace cartree_cli
