// A second data file read like the training file: the same columns, coded
// with the training file's labels.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset.h"
#include "dataset_parts.h"
#include "labels.h"
#include "record_coder.h"
#include "row_blocks.h"

namespace cartree_cli {

using namespace detail;

// Opens the file in binary mode, so that the reader gets its bytes untranslated, and leaves the
// rest to ReadLike. The path also serves as the name that starts ReadLike's messages.
Dataset Dataset::LoadLike(const std::string& path, const Dataset& training,
                          const DataOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataError(path + ": cannot open the file for reading");
  return ReadLike(in, path, training, options);
}

// Checks the header against the training file's, codes the rows with the training spec and returns
// records laid out like the training ones. No labels are learned here; unknown ones are counted by
// the coder and end up in fUnknownLabels. The delimiter and the field limit come from `options`,
// not from the copies kept in the spec, so the caller must pass the ones this file needs.
Dataset Dataset::ReadLike(std::istream& in, const std::string& name, const Dataset& training,
                          const DataOptions& options) {
  RowReader reader(in, name, options.delimiter, options.maxFieldBytes);
  std::vector<std::string> fields;
  // The header has to be read first: the blocks go on from the same stream, and reader.NextLine()
  // tells them the line number to start from.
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
    // A column is extra when the training header lacks it or this file repeats it. With training
    // columns a, b, c and a file with a, b, b, d, the loop above lists b (found twice) and c, and
    // this one b and d; Contains keeps the second b from being listed again.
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
        // Bounds the message for files with very many columns; the item that passes 500 bytes is
        // still shown.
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
  // Using the training spec instead of calling MakeSpec is what makes a class or label code mean
  // the same in both data sets.
  data.fSpec = training.fSpec;
  data.fHeader = names;
  const RecordCoder coder(*data.fSpec, fields, name);
  const std::size_t size = static_cast<std::size_t>(coder.Width());
  // Coded with the training file's labels: the values are final as written.
  data.fRecoding = std::make_shared<std::vector<std::vector<double>>>(size);
  data.fRecordFile = std::make_shared<RecordFile>(options.recordsDir, size);
  RecordFile& records = *data.fRecordFile;
  data.fMarks = std::make_shared<std::vector<std::pair<std::size_t, std::size_t>>>();
  // The rows are parsed and coded in blocks on several threads
  // (row_blocks.h), and their records written in file order.
  struct Block {
    std::vector<double> records;      // the used rows' records
    std::vector<unsigned char> used;  // by row: whether it became a record
    std::size_t skippedMissingTarget = 0;
    std::size_t skippedWeight = 0;
    RecordCoder::UnknownCounts unknown;
  };
  RecordCoder::UnknownCounts unknown = coder.NoUnknownLabels();
  std::size_t rowsRead = 0;
  RowBlocks rowBlocks;
  rowBlocks.name = name;
  rowBlocks.delimiter = options.delimiter;
  rowBlocks.maxFieldBytes = options.maxFieldBytes;
  rowBlocks.width = names.size();
  rowBlocks.threads = options.threads;
  rowBlocks.shouldStop = options.shouldStop;
  const bool complete = ReadRowsInBlocks<Block>(
      in, reader.NextLine(), rowBlocks,
      [&coder, size](std::vector<std::string>& row, long line, Block& block) {
        // The counts start out empty, and a block that codes no row leaves them so; the merge loop
        // below then adds nothing for it.
        if (block.unknown.empty()) block.unknown = coder.NoUnknownLabels();
        const std::size_t at = block.records.size();
        // Room for one record is made before coding, since the coder writes straight into it. A
        // row left out gives the room back, so the block's records stay packed with no gaps.
        block.records.resize(at + size);
        const RowFate fate = coder.Code(row, line, block.records.data() + at, block.unknown);
        block.used.push_back(fate == RowFate::Used ? 1 : 0);
        if (fate != RowFate::Used) block.records.resize(at);
        if (fate == RowFate::MissingTarget) ++block.skippedMissingTarget;
        if (fate == RowFate::NoWeight) ++block.skippedWeight;
      },
      [&](Block& block, std::size_t rows) {
        const double* next = block.records.data();
        for (std::size_t r = 0; r < rows; ++r) {
          ++rowsRead;
          if (rowsRead % kProgressRows == 0) {
            // The mark pairs the rows read, this one included, with the records made from the rows
            // before it, as fRecords grows only further down.
            data.fMarks->emplace_back(rowsRead, data.fRecords);
            if (options.onRows) options.onRows(rowsRead);
          }
          // `next` must not move for a row left out, because it has no record in the block. With
          // used = 1, 0, 1, the third row's record is the second one stored.
          if (block.used[r] == 0) continue;
          ++data.fRecords;
          records.Append(next);
          next += size;
        }
        data.fSkippedMissingTarget += block.skippedMissingTarget;
        data.fSkippedWeight += block.skippedWeight;
        for (std::size_t i = 0; i < block.unknown.size(); ++i) unknown[i] += block.unknown[i];
      });
  // A read that was cut short is thrown away here, before the record file is finished.
  if (!complete) throw LoadStopped();
  records.Finish();
  data.fRowsRead = rowsRead;
  if (data.fRowsRead == 0) throw DataError(name + ": the file has a header but no data rows");
  if (data.fRecords == 0) {
    throw DataError(name + ": no row has both a target value and a positive weight");
  }
  data.fUnknownLabels = coder.UnknownLabels(unknown);
  return data;
}

}  // namespace cartree_cli
