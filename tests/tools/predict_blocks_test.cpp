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

#include <algorithm>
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

// The faults one at a time, each after rows that span many small blocks:
// the first error of a serial reading with its line and field, after the
// rows before it.
TEST(PredictBlocks, TellsEachFaultAfterTheRowsBeforeIt) {
  CommandDir dir;
  dir.Write("d.csv", "x,c,y\n1,red,a\n2,red,a\n3,blue,b\n4,blue,b\n");
  ASSERT_EQ(dir.Run({"grow", "d.csv", "--target", "y", "--min-parent", "2", "--min-child", "1",
                     "--save", "m.json", "-o", "tree.txt", "-q"})
                .status,
            0);
  // 40 rows on 60 lines after the header: every third holds a line feed in
  // quotes, every seventh has a blank line before it.
  std::string good = "id,x,c\r\n";
  for (int i = 0; i < 40; ++i) {
    if (i % 7 == 0) good += "\n";
    good += i % 3 == 0 ? "\"a\nb\",1,red\n" : " b , 3.5 ,  blue\t\r\n";
  }
  struct Case {
    const char* row;
    const char* message;
  };
  const Case cases[] = {
      {"e,seven,red\n", "new.csv:62:2: non-numeric value 'seven' in the continuous column 'x'"},
      {"e,-1.7976931348623157e308,red\n",
       "new.csv:62:2: the value '-1.7976931348623157e308' in the column 'x' is the most negative "
       "finite double, which stands for a missing value; write a missing value as an empty field "
       "or a missing-value text (--na)"},
      {"\"twenty-five bytes, quoted\",1,red\n",
       "new.csv:62:1: a field longer than 24 bytes (give --max-field-bytes to read longer fields)"},
      {"e,1\n", "new.csv:62: the row has 2 fields where the header has 3"},
      {"e,1,\"red\"x\n", "new.csv:62:3: unexpected text after a closing quote"},
      {"e,1,\"red\n", "new.csv:62:3: a quoted field is not closed before the end of the file"},
  };
  for (const Case& c : cases) {
    const std::string text = good + c.row + "f,2,blue\n";
    dir.Write("new.csv", text);
    const CommandResult serial =
        ScoreSerially((dir.Path() / "m.json").string(), text, {}, std::size_t{24});
    EXPECT_EQ(serial.err, std::string("cartree: ") + c.message + "\n");
    // The header and the 40 rows before the fault.
    EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 41) << serial.out;
    for (std::size_t size : {std::size_t{1}, std::size_t{9}, std::size_t{0}}) {
      for (int threads : {1, 4}) {
        BlockBytes blocks(size);
        const CommandResult r = dir.Run({"predict", "m.json", "new.csv", "--max-field-bytes", "24",
                                         "-q", "--threads", std::to_string(threads)});
        EXPECT_EQ(r.status, 1) << c.row;
        EXPECT_EQ(r.err, serial.err) << c.row << " block bytes " << size << ", threads " << threads;
        EXPECT_EQ(r.out, serial.out) << c.row << " block bytes " << size << ", threads " << threads;
      }
    }
  }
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
