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
#include "saved_model.h"

namespace cartree_cli {

namespace {

int Interrupted(bool inPlace) {
  const int signal = SignalPoller::Signal();
  std::cerr << "cartree: interrupted"
            << (signal != SIGINT ? std::string(" by ") + SignalName(signal) : "")
            << (inPlace ? "; the output is incomplete\n" : "; nothing written\n");
  return SignalStatus(signal);
}

}  // namespace

int RunPredict(const PredictCommand& command) {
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
      output->RefuseInput(command.dataFile, "the data file");
      output->RefuseInput(command.modelFile, "the model file");
    }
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
    RecordCoder coder(spec, fields, command.dataFile);
    std::unordered_map<std::string, std::size_t> fieldOf;
    for (std::size_t i = 0; i < fields.size(); ++i) fieldOf.emplace(Trim(fields[i]), i);
    std::vector<std::size_t> keptFields;
    for (const std::string& name : command.keep) {
      auto found = fieldOf.find(name);
      if (found == fieldOf.end()) {
        throw DataError(command.dataFile + ": --keep: the file has no column " + Quote(name));
      }
      keptFields.push_back(found->second);
    }
    const std::size_t width = fields.size();

    PredictionWriter writer(out, command.delimiter, command.keep, spec.target,
                            model.tree.classification, model.tree.classCount);
    writer.WriteHeader();

    const bool terminal = ::isatty(2) == 1;
    StderrProgress progress(stderr, terminal);
    const bool showProgress = !command.quiet && (terminal || command.progress);
    std::vector<double> record(static_cast<std::size_t>(coder.Width()));
    std::vector<std::string> kept(keptFields.size());
    std::size_t stopped = 0;
    while (reader.ReadRow(fields, width)) {
      const std::size_t rows = reader.RowsRead();
      if (rows % 4096 == 0 && SignalPoller::Interrupted()) return Interrupted(inPlace);
      if (showProgress && rows % kProgressRows == 0 &&
          (terminal || rows % (16 * kProgressRows) == 0)) {
        progress.Show("scoring " + command.dataFile + ": " + std::to_string(rows) + " rows");
      }
      coder.Code(fields, reader.Line(), record.data());
      tree_800::ScoreResult result = scorer.Score(record.data(), coder.Width(), true);
      if (result.stoppedEarly) ++stopped;
      for (std::size_t k = 0; k < keptFields.size(); ++k) kept[k] = fields[keptFields[k]];
      writer.WriteRow(kept, result);
      // A full disk ends the run at once; Commit says why.
      if (!out) break;
    }
    progress.Finish();
    if (SignalPoller::Interrupted()) return Interrupted(inPlace);
    if (output) {
      output->Commit();
    } else {
      std::cout.flush();
      if (!std::cout) {
        std::cerr << "cartree: standard output cannot be written\n";
        return kExitFailure;
      }
    }
    for (const auto& unknown : coder.UnknownLabels()) {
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
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitUsage;
  } catch (const OutputError& e) {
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
