/*
 * Scores a data file against a saved model and turns each way the run can end into a message on
 * standard error and an exit status. The output is opened first, then the model and the header are
 * read, and these fix the coder, the scorer and the writer that the row threads share. Each block
 * gathers its own text and counts; a second step writes the text and adds up the counts. The
 * output file takes its final name at Commit, so a return or exception before that drops the
 * temporary file through the destructor of OutputFile.
 */
#include "predict_command.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "cartree/scorer.h"
#include "dataset.h"
#include "host_callbacks.h"
#include "labels.h"
#include "model_file.h"
#include "output_file.h"
#include "prediction_writer.h"
#include "record_coder.h"
#include "row_blocks.h"
#include "saved_model.h"

namespace cartree_cli {

namespace {

// A temporary file disappears with its OutputFile, so nothing is left of it; a pipe, a device or
// standard output may already have passed on some rows. The flag picks the message that is true
// for the case.
int Interrupted(bool inPlace) {
  const int signal = SignalPoller::Signal();
  std::cerr << "cartree: interrupted"
            << (signal != SIGINT ? std::string(" by ") + SignalName(signal) : "")
            << (inPlace ? "; the output is incomplete\n" : "; nothing written\n");
  return SignalStatus(signal);
}

}  // namespace

int RunPredict(const PredictCommand& command) {
  // Declared outside the try block, so that it still exists when the handlers below ask whether a
  // signal came.
  SignalPoller signals;
  // Whether what was written so far is seen by the reader as it is.
  bool inPlace = command.output.empty();
  try {
    // A failed run leaves no half-written predictions that look whole, and
    // the file it would replace as it was; one that cannot be written is
    // found before the data are read.
    std::unique_ptr<OutputFile> output;
    if (!command.output.empty()) {
      output.reset(new OutputFile("--output", command.output));
      // The check compares device and inode, so another spelling of the path or a hard link to the
      // input is caught too. It must come before Commit, whose rename would replace the input.
      output->RefuseInput(command.dataFile, "the data file");
      output->RefuseInput(command.modelFile, "the model file");
    }
    // A named output can be in place as well: --output /dev/stdout gives true here, while a
    // regular file gives false.
    inPlace = !output || output->InPlace();
    std::ostream& out = output ? output->Stream() : std::cout;
    cartree_model::Model model = cartree_model::LoadModel(command.modelFile);
    const tree_800::TreeScorer scorer(model.tree);
    RecordSpec spec = ScoringSpec(model, command.delimiter,
                                  command.missingTexts ? &*command.missingTexts : nullptr);
    spec.decimal = command.decimal;

    std::ifstream in(command.dataFile, std::ios::binary);
    if (!in) throw DataError(command.dataFile + ": cannot open the file for reading");
    RowReader reader(in, command.dataFile, command.delimiter, command.maxFieldBytes);
    std::vector<std::string> fields;
    reader.ReadHeader(fields);
    const RecordCoder coder(spec, fields, command.dataFile);
    std::unordered_map<std::string, std::size_t> fieldOf;
    // Names are trimmed before they are stored, and emplace keeps the first of equal names: a
    // header of "a, b,a" gives a=0 and b=1, so --keep a copies the first column.
    for (std::size_t i = 0; i < fields.size(); ++i) fieldOf.emplace(Trim(fields[i]), i);
    std::vector<std::size_t> keptFields;
    for (const std::string& name : command.keep) {
      auto found = fieldOf.find(name);
      if (found == fieldOf.end()) {
        throw DataError(command.dataFile + ": --keep: the file has no column " + Quote(name));
      }
      // Positions are kept in the order of command.keep, repeats included, because the writer
      // heads the kept columns from that same list.
      keptFields.push_back(found->second);
    }

    PredictionWriter writer(out, command.delimiter, command.keep, spec.target,
                            model.tree.classification, model.tree.classCount);
    writer.WriteHeader();

    const bool terminal = ::isatty(2) == 1;
    StderrProgress progress(stderr, terminal);
    const bool showProgress = !command.quiet && (terminal || command.progress);
    // The rows are parsed, scored and written out as text in blocks on
    // several threads (row_blocks.h); the blocks' lines are written in input
    // order.
    struct Block {
      std::string lines;
      std::size_t stopped = 0;
      RecordCoder::UnknownCounts unknown;
      std::vector<double> record;
      std::vector<std::string> kept;
    };
    RecordCoder::UnknownCounts unknownTotal = coder.NoUnknownLabels();
    std::size_t stopped = 0;
    std::size_t rowsRead = 0;
    // Thrown when the output cannot take more: a full disk ends the run at
    // once, and Commit says why.
    struct OutputFull {};
    RowBlocks rowBlocks;
    rowBlocks.name = command.dataFile;
    rowBlocks.delimiter = command.delimiter;
    rowBlocks.maxFieldBytes = command.maxFieldBytes;
    rowBlocks.width = fields.size();
    rowBlocks.threads = command.threads;
    rowBlocks.shouldStop = [] { return SignalPoller::Interrupted(); };
    bool complete = true;
    try {
      // Reading goes on in the stream where the header ended, with NextLine giving the line number
      // to count from. The first function works on its own block and only reads the coder, scorer
      // and writer; the second changes the shared totals and the stream without a lock, so its
      // calls must not overlap.
      complete = ReadRowsInBlocks<Block>(
          in, reader.NextLine(), rowBlocks,
          [&](std::vector<std::string>& row, long line, Block& block) {
            // The buffers are sized at the block's first row and used again for the following
            // ones; the unknown counts must start here once, since they add up over the block.
            if (block.record.empty()) {
              block.record.resize(static_cast<std::size_t>(coder.Width()));
              block.kept.resize(keptFields.size());
              block.unknown = coder.NoUnknownLabels();
            }
            coder.Code(row, line, block.record.data(), block.unknown);
            tree_800::ScoreResult result = scorer.Score(block.record.data(), coder.Width(), true);
            if (result.stoppedEarly) ++block.stopped;
            for (std::size_t k = 0; k < keptFields.size(); ++k) {
              block.kept[k] = row[keptFields[k]];
            }
            // AppendRow writes into the block's own text. WriteRow would not do here, as it goes
            // through the writer's single line buffer.
            writer.AppendRow(block.lines, block.kept, result);
          },
          [&](Block& block, std::size_t rows) {
            for (std::size_t r = 0; r < rows; ++r) {
              ++rowsRead;
              // Rows are counted one by one so that a multiple inside a block is not stepped over.
              // A terminal gets a message every kProgressRows rows, other outputs at every
              // sixteenth of those.
              if (showProgress && rowsRead % kProgressRows == 0 &&
                  (terminal || rowsRead % (16 * kProgressRows) == 0)) {
                progress.Show("scoring " + command.dataFile + ": " + std::to_string(rowsRead) +
                              " rows");
              }
            }
            out << block.lines;
            stopped += block.stopped;
            for (std::size_t i = 0; i < block.unknown.size(); ++i)
              unknownTotal[i] += block.unknown[i];
            // The throw skips the assignment to complete, which stays true, so the run goes on to
            // Commit or the flush below, where the failure is reported.
            if (!out) throw OutputFull();
          });
    } catch (const OutputFull&) {
    }
    if (!complete) return Interrupted(inPlace);
    progress.Finish();
    // A signal can also arrive after the last row was read; this is the last look before Commit
    // replaces the old file.
    if (SignalPoller::Interrupted()) return Interrupted(inPlace);
    if (output) {
      output->Commit();
    } else {
      // Text may still sit in the stream's buffer, so a failed write may show only after the
      // flush.
      std::cout.flush();
      if (!std::cout) {
        std::cerr << "cartree: standard output cannot be written\n";
        return kExitFailure;
      }
    }
    for (const auto& unknown : coder.UnknownLabels(unknownTotal)) {
      std::cerr << "cartree: warning: " << command.dataFile << ": " << unknown.second
                << (unknown.second == 1 ? " value" : " values") << " of " << Quote(unknown.first)
                << " with labels the model lacks, taken as missing\n";
    }
    if (stopped > 0) {
      std::cerr << "cartree: warning: " << stopped << (stopped == 1 ? " row" : " rows")
                << " could not be routed below an inner node (no rule and no majority child) "
                   "and got that node's prediction\n";
    }
    return kExitOk;
  } catch (const cartree_model::ModelError& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const OutputClash& e) {
    // This handler must stand before the one for OutputError, its base class, or a clash would end
    // with the failure status instead of the usage one.
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitUsage;
  } catch (const OutputError& e) {
    // A write that a stop signal interrupts comes back from Commit as an OutputError; it is
    // reported as the interruption it was.
    if (SignalPoller::Interrupted()) return Interrupted(inPlace);
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const DataError& e) {
    // A read cut short by the signal is the signal's doing.
    if (SignalPoller::Interrupted()) return Interrupted(inPlace);
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    std::cerr << "cartree: out of memory\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace cartree_cli
