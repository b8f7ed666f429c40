#include "grow_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/importance.h"
#include "cartree/scorer.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "graphviz.h"
#include "host_callbacks.h"
#include "labels.h"
#include "output_file.h"
#include "record_iterator.h"
#include "saved_model.h"
#include "tree_facts.h"
#include "tree_writers.h"

namespace cartree_cli {

namespace {

std::string StatusText(const VxTree_800::VxStatus& status) {
  return "status " + std::to_string(status.GetCode()) + " (" +
         VxTree_800::VxStatus::Describe(status.GetCode()) + ")";
}

// An ordinal target's classes are ordered by their labels, which for texts
// is rarely the order meant.
void WarnOfTextOrder(const Column& target) {
  if (target.level != Level::Ordinal) return;
  std::string order;
  bool text = false;
  for (const std::string& label : target.labels) {
    double ignored = 0.0;
    text = text || !ParseNumber(label, ignored);
    order += (order.empty() ? "" : " < ") + Escape(label);
  }
  if (text) {
    std::cerr << "cartree: warning: the ordinal target " << Quote(target.name)
              << " has text labels, ordered as they sort: " << order
              << " (use numbers to give another order)\n";
  }
}

// The nominal predictors with more categories than the library splits on,
// for the warning that some were not used in a node.
std::string TooManyCategoriesText(const VxTree_800::VxStatus& status, const Dataset& data,
                                  const nlohmann::ordered_json& echo) {
  if (status.GetCode() != VxTree_800::kTooManyCategoriesInNode) return std::string();
  const std::size_t limit = echo.value("max_categories", 0);
  std::string names;
  for (const Column& column : data.Predictors()) {
    if (column.level != Level::Nominal || column.labels.size() <= limit) continue;
    names += (names.empty() ? "" : ", ") + Quote(column.name) + " (" +
             std::to_string(column.labels.size()) + ")";
  }
  if (names.empty()) return std::string();
  return ": the nominal predictors with more than " + std::to_string(limit) + " categories are " +
         names;
}

// The poller the tree asks, remembering whether it ever asked for a stop: a
// growth the library ends as interrupted though nobody asked failed, most
// likely on its temporary files. It also watches the space left where they
// are, which the library's own report of such a failure does not give.
class StopRecorder : public tree_800::InterruptPoller {
 public:
  explicit StopRecorder(tree_800::InterruptPoller& inner) : fInner(inner) {}
  bool ShouldStop() override {
    if (fInner.ShouldStop()) fAsked = true;
    return fAsked;
  }
  bool Asked() const { return fAsked || SignalPoller::Interrupted(); }
  SpaceWatch& Space() { return fSpace; }

 private:
  tree_800::InterruptPoller& fInner;
  bool fAsked = false;
  SpaceWatch fSpace;
};

int Interrupted() {
  const int signal = SignalPoller::Signal();
  std::cerr << "cartree: interrupted"
            << (signal != 0 && signal != SIGINT ? std::string(" by ") + SignalName(signal) : "")
            << "; the growth was stopped, its temporary files removed and nothing written\n";
  return signal != 0 ? SignalStatus(signal) : kExitInterrupted;
}

// The directory of the growth's temporary files: --temp-dir, else the
// system's ($TMPDIR, else /tmp). One the command cannot make files in is
// refused here, for the library would fall back on the current directory.
std::string TempDirectory(const std::string& given) {
  std::string dir = given;
  std::string named = "--temp-dir: " + given;
  if (dir.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool set = tmpdir != nullptr && *tmpdir != '\0';
    dir = set ? tmpdir : P_tmpdir;
    named = "the temporary directory " + dir + (set ? " (TMPDIR)" : "");
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw OptionError(named + " cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    throw OptionError(named + " is not a directory" +
                      (given.empty() ? "; set TMPDIR or give --temp-dir" : ""));
  }
  // What the library does there: make a directory of its own.
  std::string probe = dir + "/.cartree-XXXXXX";
  if (::mkdtemp(probe.data()) == nullptr) {
    throw OptionError(named + " cannot be used for the temporary files: " + std::strerror(errno));
  }
  ::rmdir(probe.c_str());
  return dir;
}

// The library's temporary files failed it (a full disk, a file size limit, a
// failing device). The library gives no reason, so the system's is looked
// for: a file is written in their directory while what is left of them is
// still there (`tree`, deleted then); the space the watch saw free tells a
// full disk, though the space is free again once they are removed.
int DiskFailure(const std::string& tempDir, const SpaceWatch& space, const std::string& what,
                std::unique_ptr<tree_800::TreeAlgorithm>* tree = nullptr) {
  std::string reason = WriteProblem(tempDir);
  if (reason.empty() && space.WasFull()) reason = std::strerror(ENOSPC);
  if (tree != nullptr) tree->reset();
  if (reason.empty()) reason = WriteProblem(tempDir);
  if (reason.empty()) {
    const std::string free = FreeSpace(tempDir);
    reason = "the system reports no fault there now that they are removed" +
             (free.empty() ? std::string() : " (" + free + " free)") +
             "; most likely it filled up while the tree grew";
  }
  std::cerr << "cartree: the temporary files in " << tempDir
            << " could not be written or read back: " << reason << " (" << what << ")\n";
  return kExitFailure;
}

// What the library said of such a failure.
std::string DiskStatusText(int code) {
  if (code == VxTree_800::kInterrupted) return "the library stopped though no stop was asked for";
  return "library status " + std::to_string(code) + ": " + VxTree_800::VxStatus::Describe(code);
}

bool IsDiskFailure(int code, const StopRecorder& poller) {
  return code == VxTree_800::kCachingFailed ||
         (code == VxTree_800::kInterrupted && !poller.Asked());
}

// The files asked for, opened before the data are read.
struct Outputs {
  std::unique_ptr<OutputFile> output;
  std::unique_ptr<OutputFile> save;
  std::unique_ptr<OutputFile> svg;

  std::vector<const OutputFile*> All() const {
    std::vector<const OutputFile*> all;
    for (const auto* file : {&output, &save, &svg}) {
      if (*file) all.push_back(file->get());
    }
    return all;
  }
  void RefuseInput(const std::string& input, const std::string& what) const {
    if (input.empty()) return;
    for (const OutputFile* file : All()) file->RefuseInput(input, what);
  }
};

Outputs OpenOutputs(const GrowCommand& command, bool drawSvg) {
  Outputs outputs;
  if (!command.output.empty()) outputs.output.reset(new OutputFile("--output", command.output));
  if (!command.save.empty()) outputs.save.reset(new OutputFile("--save", command.save));
  if (drawSvg) outputs.svg.reset(new OutputFile("--svg", command.svg));
  const std::vector<const OutputFile*> all = outputs.All();
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) all[i]->RefuseSame(*all[j]);
  }
  outputs.RefuseInput(command.dataFile, "the data file");
  outputs.RefuseInput(command.grow.costsFile, "the costs file");
  return outputs;
}

// "reading FILE: 1234567 rows" lines: on a terminal at every report, in a
// log at most one every two seconds.
std::function<void(std::size_t)> ReadingProgress(StderrProgress* progress, bool terminal,
                                                 const std::string& what, std::size_t total) {
  if (progress == nullptr) return nullptr;
  auto last =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  return [progress, terminal, what, total, last](std::size_t rows) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal && now - *last < std::chrono::seconds(2)) return;
    *last = now;
    std::string text = what + ": " + std::to_string(rows) + " rows";
    if (total > 0) text += " of " + std::to_string(total);
    progress->Show(text);
  };
}

// The data files are read twice, which a pipe cannot be.
void CheckRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw DataError(path +
                    ": not a regular file; the command reads its data twice (once to learn the "
                    "columns, once to feed the records), so write it to a file first");
  }
}

// Opens a data file for the passes of the library.
std::unique_ptr<std::ifstream> OpenData(const std::string& path) {
  std::unique_ptr<std::ifstream> in(new std::ifstream(path, std::ios::binary));
  if (!*in) throw DataError(path + ": cannot open the file for reading");
  return in;
}

}  // namespace

int RunGrow(const GrowCommand& command) {
  SignalPoller signals;
  StopRecorder poller(command.poller != nullptr ? *command.poller : signals);
  std::string tempDir;
  try {
    const bool terminal = ::isatty(2) == 1;
    const bool showProgress = !command.quiet && (terminal || command.progress);
    StderrProgress progress(stderr, terminal);
    StderrProgress* shown = showProgress ? &progress : nullptr;
    // Graphviz is looked for before the growth, which may take long; the
    // tree is still written when it is missing.
    bool svgMissing = false;
    if (!command.svg.empty() && !GraphvizFound()) {
      svgMissing = true;
      std::cerr << "cartree: --svg: Graphviz's dot cannot be run (no 'dot' on PATH); install "
                   "Graphviz or use --format dot; the tree is grown and written without the "
                   "picture\n";
    }
    // Everything that can be found wrong without the data is found before
    // the data are read, which with the growth may take hours.
    GrowOptions growOptions = command.grow;
    growOptions.tempDir = tempDir = TempDirectory(command.grow.tempDir);
    poller.Space().Watch(tempDir);
    Outputs outputs = OpenOutputs(command, !command.svg.empty() && !svgMissing);

    DataOptions dataOptions = command.data;
    dataOptions.shouldStop = [] { return SignalPoller::Interrupted(); };
    dataOptions.onRows = ReadingProgress(shown, terminal, "reading " + command.dataFile, 0);
    CheckRegularFile(command.dataFile);
    Dataset data = Dataset::Load(command.dataFile, dataOptions);
    progress.Finish();
    EvaluationPlan plan = PlanEvaluation(command.evaluation, data);
    std::unique_ptr<Dataset> testData;
    if (!plan.testFile.empty()) {
      outputs.RefuseInput(plan.testFile, "the test file");
      dataOptions.onRows = ReadingProgress(shown, terminal, "reading " + plan.testFile, 0);
      CheckRegularFile(plan.testFile);
      testData.reset(new Dataset(Dataset::LoadLike(plan.testFile, data, dataOptions)));
      progress.Finish();
      for (const auto& unknown : testData->UnknownLabels()) {
        std::cerr << "cartree: warning: " << plan.testFile << ": " << unknown.second
                  << (unknown.second == 1 ? " value" : " values") << " of " << Quote(unknown.first)
                  << " with labels the training data lacks, taken as missing\n";
      }
    }
    GrowSettings settings = BuildGrowSettings(data, growOptions);
    ApplyPlan(plan, *settings.algorithm, settings.echo);
    WarnOfTextOrder(data.Target());
    if (SignalPoller::Interrupted()) return Interrupted();

    TreeReport report;
    report.target = data.Target();
    report.predictors = data.Predictors();
    report.classification = data.IsClassification();
    report.file = command.dataFile;
    report.rowsRead = data.RowsRead();
    report.recordsUsed = data.RecordCount();
    report.skippedMissingTarget = data.SkippedMissingTarget();
    report.skippedWeight = data.SkippedWeight();
    report.settings = settings.echo;
    Evaluation& evaluation = report.evaluation;
    if (testData) {
      evaluation.validation = "test";
      evaluation.hasTest = true;
      evaluation.test.file = plan.testFile;
      evaluation.test.rowsRead = testData->RowsRead();
      evaluation.test.recordsUsed = testData->RecordCount();
      evaluation.test.skippedMissingTarget = testData->SkippedMissingTarget();
      evaluation.test.skippedWeight = testData->SkippedWeight();
      evaluation.test.unknownLabels = testData->UnknownLabels();
    } else if (plan.folds > 0) {
      evaluation.validation = "cross-validation";
      evaluation.folds = plan.folds;
      evaluation.seed = settings.echo.value("seed", 0);
    }

    std::string text;
    {
      std::unique_ptr<std::ifstream> trainFile = OpenData(command.dataFile);
      DatasetIterator train(*trainFile, command.dataFile, data);
      train.SetProgress(ReadingProgress(shown, terminal, "reading " + command.dataFile + " again",
                                        data.RowsRead()));
      std::unique_ptr<std::ifstream> testFile;
      std::unique_ptr<DatasetIterator> test;
      if (testData) {
        testFile = OpenData(plan.testFile);
        test.reset(new DatasetIterator(*testFile, plan.testFile, *testData));
        test->SetProgress(ReadingProgress(shown, terminal, "reading " + plan.testFile + " again",
                                          testData->RowsRead()));
      }
      // A pass that ended early is the file's fault, not the tree's.
      auto readFailure = [&]() -> std::string {
        if (!train.Error().empty()) return train.Error();
        if (test && !test->Error().empty()) return test->Error();
        return std::string();
      };
      std::unique_ptr<tree_800::TreeAlgorithm> tree(cart_800::AlgorithmFactory::CreateTree(
          *settings.algorithm, train, test.get(), &settings.environment));
      if (!tree) {
        std::cerr << "cartree: the library could not set up the tree (are the settings and "
                     "the temporary directory usable?)\n";
        return kExitFailure;
      }
      if (showProgress) tree->SetProgressListener(&progress);
      tree->SetInterruptPoller(&poller);

      VxTree_800::VxStatus status = tree->Grow();
      if (poller.Asked()) {
        progress.Finish();
        tree.reset();
        return Interrupted();
      }
      if (!readFailure().empty()) {
        progress.Finish();
        std::cerr << "cartree: " << readFailure() << "\n";
        return kExitFailure;
      }
      if (IsDiskFailure(status.GetCode(), poller)) {
        progress.Finish();
        return DiskFailure(tempDir, poller.Space(), DiskStatusText(status.GetCode()), &tree);
      }
      if (status.IsError()) {
        progress.Finish();
        std::cerr << "cartree: the tree could not be grown: " << StatusText(status) << "\n";
        return kExitFailure;
      }
      if (status.IsWarning()) report.warningCode = status.GetCode();
      // Values the file holds that the library cannot count (an infinite or
      // huge weight, say) are left out there.
      if (tree_800::GetLeftOutRecords(*tree, report.leftOut)) {
        const auto left = static_cast<std::size_t>(report.leftOut.Total());
        report.recordsUsed = report.recordsUsed > left ? report.recordsUsed - left : 0;
      }
      VxTree_800::VxStatus branch = tree->GrowBranch(nullptr);
      progress.Finish();
      if (poller.Asked()) {
        tree.reset();
        return Interrupted();
      }
      if (IsDiskFailure(branch.GetCode(), poller)) {
        return DiskFailure(tempDir, poller.Space(), DiskStatusText(branch.GetCode()), &tree);
      }
      // A root that cannot be split is a tree of one node, not a failure.
      if (branch.IsError() && branch.GetCode() != VxTree_800::kNothingSplit) {
        std::cerr << "cartree: the tree could not be grown: " << StatusText(branch) << "\n";
        return kExitFailure;
      }
      for (const VxTree_800::VxStatus* warning : {&status, &branch}) {
        if (!warning->IsWarning()) continue;
        if (warning == &branch && status.GetCode() == branch.GetCode()) continue;
        std::cerr << "cartree: warning: " << StatusText(*warning)
                  << TooManyCategoriesText(*warning, data, settings.echo) << "\n";
        if (report.warningCode == 0) report.warningCode = warning->GetCode();
      }
      if (showProgress && plan.folds > 0) {
        std::fprintf(stderr, "cartree: cross-validating: growing %d fold trees\n", plan.folds);
      }
      Validate(*tree, plan, evaluation);
      progress.Finish();
      if (poller.Asked()) {
        tree.reset();
        return Interrupted();
      }
      if (!readFailure().empty()) {
        std::cerr << "cartree: " << readFailure() << "\n";
        return kExitFailure;
      }
      ReadSubtrees(*tree, evaluation);
      std::vector<const tree_800::Node*> unsplit;
      if (const tree_800::Node* grown = tree->GetRoot()) {
        unsplit = LeavesStoppedByChildSize(*grown, settings.echo);
      }
      PruneTree(*tree, plan, evaluation);
      tree->RenumberNodes();
      ReadResults(*tree, plan, evaluation);
      tree_800::Node* root = tree->GetRoot();
      if (root == nullptr) {
        std::cerr << "cartree: the library grew no tree\n";
        return kExitFailure;
      }
      tree_800::TreeStatistics statistics;
      if (tree->ComputeStatistics(0, statistics).IsOK() && statistics.HasStatistics()) {
        report.hasRisk = true;
        report.risk = statistics.GetRisk();
        report.riskSE = statistics.GetRiskSE();
      }
      report.importance = tree_800::ComputeImportance(*tree);
      tree_800::TreeModel snapshot;
      if (tree_800::TreeModel::FromTree(*tree, snapshot).IsOK()) {
        if (showProgress) progress.Show("counting the missing values at the splits");
        report.missingAtSplits = CountMissingAtSplits(snapshot, train);
        progress.Finish();
        if (!readFailure().empty()) {
          std::cerr << "cartree: " << readFailure() << "\n";
          return kExitFailure;
        }
        report.childSizeLeaves = NumbersOfLeaves(*root, unsplit);
        report.hasFacts = true;
      }
      if (outputs.save) {
        try {
          outputs.save->Stream() << cartree_model::ModelToText(
              MakeModel(*tree, data.Spec(), settings.echo));
        } catch (const cartree_model::ModelError& e) {
          throw cartree_model::ModelError(command.save + ": " + e.what());
        }
      }
      std::ostringstream out;
      std::ostringstream dot;
      if (command.format == "json") {
        // Labels are the file's bytes: what is no UTF-8 is replaced, not refused.
        out << TreeJson(*root, report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
      } else if (command.format == "dot") {
        WriteDot(out, *root, report);
      } else {
        WriteText(out, *root, report);
      }
      if (outputs.svg) WriteDot(dot, *root, report);
      text = out.str();
      if (outputs.svg) {
        std::string error;
        if (!DrawSvg(dot.str(), outputs.svg->Descriptor(), command.svg, error)) {
          std::cerr << "cartree: --svg: " << error << "\n";
          svgMissing = true;
          outputs.svg.reset();
        }
      }
    }

    // A stop asked for after the growth (in the pass that counts the missing
    // values, say) still stops; once the outputs are written it is too late.
    if (poller.Asked()) return Interrupted();
    // The outputs take their places only now, all checks passed; the tree
    // last, for a pipe closed early ends the command at once.
    if (outputs.save) outputs.save->Commit();
    if (outputs.svg) outputs.svg->Commit();
    if (outputs.output) {
      outputs.output->Stream() << text;
      outputs.output->Commit();
    } else {
      std::cout << text;
      std::cout.flush();
      if (!std::cout) {
        std::cerr << "cartree: standard output cannot be written\n";
        return kExitFailure;
      }
    }
    // The picture asked for is missing: not a success, though the tree is out.
    return svgMissing ? kExitFailure : kExitOk;
  } catch (const cartree_model::ModelError& e) {
    std::cerr << "cartree: --save: " << e.what() << "\n";
    return kExitFailure;
  } catch (const LoadStopped&) {
    return Interrupted();
  } catch (const OutputClash& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitUsage;
  } catch (const OutputError& e) {
    if (SignalPoller::Interrupted()) return Interrupted();
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const DataError& e) {
    // A read cut short by the signal is the signal's doing.
    if (SignalPoller::Interrupted()) return Interrupted();
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const EvaluationError& e) {
    if (poller.Asked()) return Interrupted();
    if (IsDiskFailure(e.Code(), poller)) {
      return DiskFailure(
          tempDir, poller.Space(),
          e.Code() == VxTree_800::kInterrupted ? DiskStatusText(e.Code()) : e.what());
    }
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const OptionError& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    std::cerr << "cartree: out of memory\n";
    return kExitFailure;
  } catch (const CacheException& e) {
    // The library's data layer reports temporary files it cannot use this way.
    if (poller.Asked()) return Interrupted();
    return DiskFailure(tempDir, poller.Space(), std::string("the library: ") + e.what());
  } catch (const dqg_800::DqUtilsException& e) {
    if (poller.Asked()) return Interrupted();
    return DiskFailure(tempDir, poller.Space(), std::string("the library: ") + e.what());
  } catch (const std::exception& e) {
    std::cerr << "cartree: the tree could not be grown: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace cartree_cli
