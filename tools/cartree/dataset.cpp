#include "dataset.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "block_reader.h"
#include "cartree/missing.h"
#include "dataset_parts.h"
#include "labels.h"

namespace cartree_cli {

using namespace detail;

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

// Calls Read rather than ReadRow, so the header is not counted as a data row.
void RowReader::ReadHeader(std::vector<std::string>& fields) {
  if (!Read(fields)) throw DataError(fName + ": the file is empty (no header row)");
}

bool RowReader::ReadRow(std::vector<std::string>& fields, std::size_t width) {
  if (!Read(fields)) return false;
  // Callers index the fields by the header's columns without a bounds check, so a short row must
  // not get past this point.
  if (fields.size() != width) {
    throw DataError(Where(fName, Line(), 0) + ": the row has " + std::to_string(fields.size()) +
                    " fields where the header has " + std::to_string(width));
  }
  ++fRows;
  return true;
}

bool RowReader::Read(std::vector<std::string>& out) {
  try {
    // The CSV reader knows positions but no file name, so its error is turned here into a
    // DataError that carries all three.
    return fReader.ReadRecord(out);
  } catch (const InputError& e) {
    throw DataError(Where(fName, e.Line(), e.Column()) + ": " + e.what());
  }
}

Dataset Dataset::Load(const std::string& path, const DataOptions& options) {
  // Binary mode hands line ends over unchanged; CsvReader deals with CRLF itself.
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

}  // namespace cartree_cli
