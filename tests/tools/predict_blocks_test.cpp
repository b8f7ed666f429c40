// The built predict command, which parses and scores its input in blocks on
// several threads, against a serial scoring written here: the rows one at a
// time through the CSV reader, the record coder, the scorer and the
// prediction writer. Random files with the quoting, line ends, blanks,
// unknown labels and faults that can fool a block's start or its line count,
// scored with many block sizes and thread counts, must give the same output
// byte for byte (on a faulty file, the rows before the fault), the same
// warnings and the same first error; a pipe gives what the file gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cartree/scorer.h"
#include "command_runner.h"
#include "dataset.h"
#include "labels.h"
#include "model_file.h"
#include "prediction_writer.h"
#include "random_csv.h"
#include "record_coder.h"
#include "saved_model.h"

namespace cartree_cli {
namespace {

// `text` scored with the model in `modelPath` one row at a time, as the
// command would tell it: its exit status, output and standard error.
CommandResult ScoreSerially(const std::string& modelPath, const std::string& text,
                            const std::vector<std::string>& keep, std::size_t maxFieldBytes) {
  const cartree_model::Model model = cartree_model::LoadModel(modelPath);
  const tree_800::TreeScorer scorer(model.tree);
  const RecordSpec spec = ScoringSpec(model, ',', nullptr);
  std::ostringstream out;
  CommandResult result;
  try {
    std::istringstream in(text);
    RowReader reader(in, "new.csv", ',', maxFieldBytes);
    std::vector<std::string> fields;
    reader.ReadHeader(fields);
    const RecordCoder coder(spec, fields, "new.csv");
    std::vector<std::size_t> keptFields;
    for (const std::string& name : keep) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (Trim(fields[i]) == name) keptFields.push_back(i);
      }
    }
    PredictionWriter writer(out, ',', keep, spec.target, model.tree.classification,
                            model.tree.classCount);
    writer.WriteHeader();
    RecordCoder::UnknownCounts unknown = coder.NoUnknownLabels();
    std::vector<double> record(static_cast<std::size_t>(coder.Width()));
    std::vector<std::string> kept(keptFields.size());
    std::size_t stopped = 0;
    const std::size_t width = fields.size();
    while (reader.ReadRow(fields, width)) {
      coder.Code(fields, reader.Line(), record.data(), unknown);
      const tree_800::ScoreResult scored = scorer.Score(record.data(), coder.Width(), true);
      if (scored.stoppedEarly) ++stopped;
      for (std::size_t k = 0; k < keptFields.size(); ++k) kept[k] = fields[keptFields[k]];
      writer.WriteRow(kept, scored);
    }
    for (const auto& u : coder.UnknownLabels(unknown)) {
      result.err += "cartree: warning: new.csv: " + std::to_string(u.second) +
                    (u.second == 1 ? " value" : " values") + " of " + Quote(u.first) +
                    " with labels the model lacks, taken as missing\n";
    }
    if (stopped > 0) {
      result.err += "cartree: warning: " + std::to_string(stopped) +
                    (stopped == 1 ? " row" : " rows") +
                    " could not be routed below an inner node (no rule and no majority child) "
                    "and got that node's prediction\n";
    }
    result.status = 0;
  } catch (const DataError& e) {
    result.status = 1;
    result.err = "cartree: " + std::string(e.what()) + "\n";
  }
  result.out = out.str();
  return result;
}

// A tree of a few levels with surrogates from a random file like those
// scored; t, free text, is only copied into the output.
std::vector<std::string> GrowArgs() {
  return {"grow",
          "d.csv",
          "--target",
          "y",
          "--freq-weight",
          "w",
          "--ignore",
          "t",
          "--nominal",
          "c",
          "--continuous",
          "x",
          "--min-parent",
          "2",
          "--min-child",
          "1",
          "--max-depth",
          "4",
          "--surrogates",
          "2",
          "--save",
          "m.json",
          "-o",
          "tree.txt",
          "-q"};
}

TEST(PredictBlocks, ScoresRandomFilesAsASerialScoringDoes) {
  const std::size_t sizes[] = {1, 7, 256, 0};
  const int threadCounts[] = {1, 4};
  const std::vector<std::string> keep = {"t", "c"};
  int errors = 0, warned = 0;
  const int seeds = 20;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    const bool textTarget = seed % 2 == 0;
    const int openMode = static_cast<int>(seed / 2 % 2);
    CommandDir dir;
    dir.Write("d.csv", RandomFile(random, textTarget, openMode, 0, 80));
    const CommandResult grown = dir.Run(GrowArgs());
    ASSERT_EQ(grown.status, 0) << grown.err;

    const int faults = seed % 3 == 0 ? 1 + static_cast<int>(seed % 3) : 0;
    const std::string text = RandomFile(random, textTarget, seed % 5 == 0 ? 2 : openMode, faults,
                                        40 + static_cast<int>(seed * 17), true);
    dir.Write("new.csv", text);
    // Long fields refused, at their place.
    const std::size_t maxField = seed % 4 == 1 ? 30 : kDefaultMaxFieldBytes;
    const CommandResult serial =
        ScoreSerially((dir.Path() / "m.json").string(), text, keep, maxField);
    if (serial.status != 0) ++errors;
    if (serial.status == 0 && !serial.err.empty()) ++warned;
    for (std::size_t size : sizes) {
      for (int threads : threadCounts) {
        BlockBytes blocks(size);
        const CommandResult r =
            dir.Run({"predict", "m.json", "new.csv", "--keep", "t,c", "-q", "--max-field-bytes",
                     std::to_string(maxField), "--threads", std::to_string(threads)});
        const std::string where = "seed " + std::to_string(seed) + ", block bytes " +
                                  std::to_string(size) + ", threads " + std::to_string(threads);
        ASSERT_EQ(r.err, serial.err) << where << ", file:\n" << text;
        ASSERT_EQ(r.status, serial.status) << where;
        ASSERT_EQ(r.out, serial.out) << where << ", file:\n" << text;
      }
    }
  }
  // The seeds give sound files and faulty ones, and warnings.
  EXPECT_GT(errors, 0);
  EXPECT_LT(errors, seeds);
  EXPECT_GT(warned, 0);
}

// Data that come through a FIFO are read as a file is: in blocks on several
// threads, with the same output.
TEST(PredictBlocks, ScoresAPipeAsAFile) {
  std::mt19937 random(7);
  CommandDir dir;
  dir.Write("d.csv", RandomFile(random, true, 1, 0, 80));
  ASSERT_EQ(dir.Run(GrowArgs()).status, 0);
  const std::string text = RandomFile(random, true, 1, 0, 3000, true);
  dir.Write("new.csv", text);
  const CommandResult fromFile = dir.Run({"predict", "m.json", "new.csv", "--threads", "1", "-q"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_EQ(fromFile.out,
            ScoreSerially((dir.Path() / "m.json").string(), text, {}, kDefaultMaxFieldBytes).out);

  const std::string fifo = (dir.Path() / "new.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  BlockBytes blocks(100);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  const CommandResult fromPipe =
      dir.Run({"predict", "m.json", "new.fifo", "--threads", "4", "--progress"});
  writer.join();
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(fromPipe.out, fromFile.out);
  // Progress is shown every million rows: none for these; the warnings name
  // the pipe.
  std::string err = fromPipe.err;
  for (std::size_t at = err.find("new.fifo"); at != std::string::npos; at = err.find("new.fifo")) {
    err.replace(at, 8, "new.csv");
  }
  EXPECT_EQ(err, fromFile.err);
}

}  // namespace
}  // namespace cartree_cli
