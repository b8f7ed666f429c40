// The data rows of a CSV file after its header, parsed in blocks on several
// threads (block_reader.h): each row is handed, with its line, to the state
// of its block, and the blocks' states are merged in file order on the
// calling thread. A fault in the data is told as one serial read tells it:
// the block that holds it is read again from its true first line, the rows
// before the fault are merged, and the fault is thrown.
#ifndef CARTREE_TOOLS_ROW_BLOCKS_H
#define CARTREE_TOOLS_ROW_BLOCKS_H

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "block_reader.h"
#include "csv_reader.h"
#include "dataset.h"

namespace cartree_cli {

struct RowBlocks {
  std::string name;  // the file, in messages
  char delimiter = ',';
  std::size_t maxFieldBytes = kDefaultMaxFieldBytes;
  std::size_t width = 0;  // fields per row: the header's
  int threads = 0;        // 0: every core
  // Asked every 4096 rows, on any thread; true ends the reading.
  std::function<bool()> shouldStop;
};

// Reads the rows of `in` that follow a header, the first of them on or after
// `firstLine`. `row(fields, line, state)` runs on the parse threads, several
// at once, each with a state of its own; `merge(state, rows)` gets each
// block's state and its row count, in file order, on the calling thread.
// Returns false when `shouldStop` ended the reading. Throws DataError.
template <class State>
bool ReadRowsInBlocks(std::istream& in, long firstLine, const RowBlocks& options,
                      const std::function<void(std::vector<std::string>&, long, State&)>& row,
                      const std::function<void(State&, std::size_t)>& merge) {
  struct Part {
    bool openAtEnd = false;
    bool failed = false;   // a fault in the data, told by reading the block again
    bool stopped = false;  // asked to stop
    long lines = 0;        // lines the block spans, its blank lines included
    std::size_t rows = 0;
    State state;
  };
  auto askStop = [&options] { return options.shouldStop && options.shouldStop(); };
  // Parses rows from `blockIn`, the first on or after `start`; with
  // `report`, a fault is thrown where it is found, once the rows before it
  // are merged.
  auto parseRows = [&](std::istream& blockIn, bool last, long start, bool report,
                       const std::function<bool()>& enough) -> Part {
    Part part;
    RowReader rows(blockIn, options.name, options.delimiter, options.maxFieldBytes);
    rows.ResumeAt(start);
    std::vector<std::string> fields;
    try {
      while (rows.ReadRow(fields, options.width)) {
        if (rows.RowsRead() % 4096 == 0 && askStop()) {
          part.stopped = true;
          break;
        }
        row(fields, rows.Line(), part.state);
        ++part.rows;
        if (enough && enough()) break;
      }
    } catch (const DataError&) {
      if (report) {
        merge(part.state, part.rows);
        throw;
      }
      if (!last && rows.EndedInQuote()) {
        part.openAtEnd = true;
      } else {
        part.failed = true;
      }
    }
    part.lines = rows.NextLine() - start;
    return part;
  };
  auto parseBlock = [&](const std::string& text, bool last, long start, bool report) {
    TextBuffer buffer(text);
    std::istream blockIn(&buffer);
    return parseRows(blockIn, last, start, report, nullptr);
  };
  struct Stopped {};
  long nextLine = firstLine;  // where the next block begins
  std::size_t rowsRead = 0;
  auto mergeBlock = [&](Part& part, const std::string& text, bool last) {
    Part again;
    Part* done = &part;
    if (part.failed) {
      // Throws, unless asked to stop first.
      again = parseBlock(text, last, nextLine, true);
      done = &again;
    }
    if (done->stopped || ((rowsRead + done->rows) / 4096 > rowsRead / 4096 && askStop())) {
      throw Stopped();
    }
    merge(done->state, done->rows);
    rowsRead += done->rows;
    nextLine += done->lines;
  };
  BlockSource source(in, CsvBlockBytes());
  try {
    ParseInBlocks<Part>(
        source, ParseThreads(options.threads),
        [&](const std::string& text, bool last) { return parseBlock(text, last, 1, false); },
        [&](std::istream& rest, const std::function<bool()>& enough) {
          return parseRows(rest, true, nextLine, true, enough);
        },
        mergeBlock);
  } catch (const Stopped&) {
    return false;
  }
  return true;
}

}  // namespace cartree_cli

#endif
