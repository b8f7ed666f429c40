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

namespace cartree_cli {

using namespace detail;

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
