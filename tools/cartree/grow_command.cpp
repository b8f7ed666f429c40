/*
 * Carries out one growing command from its options to its exit status. RunGrow checks what it can
 * before reading, loads the data, builds the settings and lets cartree_growth::RunGrowth grow,
 * validate and prune the tree while CommandSteps watches each step. The TreeReport is filled along
 * the way: the data and settings before the growth, warnings and the unpruned size during it, the
 * results after it. Output files are opened early but committed only at the end, so a failure
 * before that point commits none of them. Many error paths first ask whether a stop was requested,
 * because a stop can surface as a failure.
 */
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
#include "grow_support.h"
#include "growth_sequence.h"
#include "host_callbacks.h"
#include "labels.h"
#include "output_file.h"
#include "record_iterator.h"
#include "rule_format.h"
#include "saved_model.h"
#include "tree_facts.h"
#include "tree_report.h"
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
  // Labels low, medium and high, for example, sort as high < low < medium, and the tree would take
  // that as their order.
  if (target.level != Level::Ordinal) return;
  std::string order;
  bool text = false;
  for (const std::string& label : target.labels) {
    double ignored = 0.0;
    // One label that is no number is enough for the warning; the parsed value itself is not
    // needed. The loop still runs to the end, as the message shows the whole order.
    text = text || !ParseNumber(label, ignored);
    order += (order.empty() ? "" : " < ") + Escape(label);
  }
  if (text) {
    std::cerr << "cartree: warning: the ordinal target " << Quote(target.name)
              << " has text labels, ordered as they sort: " << order
              << " (use numbers to give another order)\n";
  }
}

// Columns whose values all fail as numbers but read as numbers with a
// decimal comma: taken as labels, they would grow a tree that may say
// nothing, without a word.
void WarnOfDecimalCommas(const std::string& file, const Dataset& data) {
  const auto& columns = data.DecimalCommaColumns();
  if (columns.empty()) return;
  std::string names;
  std::size_t named = 0;
  for (const auto& column : columns) {
    // At most ten names are listed: with 12 columns the text ends in " and 2 more".
    if (named == 10) {
      names += " and " + std::to_string(columns.size() - named) + " more";
      break;
    }
    // The last name is joined by " and ", the others by commas. With 11 columns the tenth name
    // still gets a comma, because the " and 1 more" follows it.
    if (named > 0) names += named + 1 == columns.size() ? " and " : ", ";
    names += Quote(column.first);
    ++named;
  }
  const bool one = columns.size() == 1;
  std::cerr << "cartree: warning: " << file << ": every value of the column" << (one ? " " : "s ")
            << names << " fails to parse as a number, so " << (one ? "it is" : "they are")
            << " taken as labels (categories); " << (one ? "its" : "their")
            << " values are numbers with a decimal comma (such as " << columns.front().second
            << (one ? "" : " in " + Quote(columns.front().first))
            << "): for such a file give --decimal ','\n";
}

// The nominal predictors with more categories than the library splits on,
// for the warning that some were not used in a node.
std::string TooManyCategoriesText(const VxTree_800::VxStatus& status, const Dataset& data,
                                  const nlohmann::ordered_json& echo) {
  // The result is appended straight to the status text, so an empty string stands for nothing to
  // add: another code, no usable limit in the settings, or no column above it.
  if (status.GetCode() != VxTree_800::kTooManyCategoriesInNode) return std::string();
  const auto found = echo.find("max_categories");
  if (found == echo.end() || !found->is_number_integer()) return std::string();
  const std::size_t limit = found->get<std::size_t>();
  std::string names;
  for (const Column& column : data.Predictors()) {
    // The limit itself is still allowed: with a limit of 24, a column of 24 categories is passed
    // over and one of 25 is listed.
    if (column.level != Level::Nominal || column.labels.size() <= limit) continue;
    names += (names.empty() ? "" : ", ") + Quote(column.name) + " (" +
             std::to_string(column.labels.size()) + ")";
  }
  if (names.empty()) return std::string();
  return ": the nominal predictors with more than " + std::to_string(limit) + " categories are " +
         names;
}

// The report's account of the data and the settings, before the growth.
TreeReport StartReport(const GrowCommand& command, const Dataset& data,
                       const GrowSettings& settings, const EvaluationPlan& plan,
                       const Dataset* testData) {
  // The settings are copied here, so a change made to settings.echo afterwards does not reach the
  // report. recordsUsed is only a first count, which RunGrow lowers by the records the library
  // leaves out.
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
  // A test file takes precedence over folds. With neither, validation keeps its initial value.
  if (testData != nullptr) {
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
  return report;
}

// The command's hand in the growth sequence: it ends the sequence where a
// stop was asked for or a pass over the records failed, says the warnings
// of the growth as they come, and takes what the report needs of the grown
// tree before it is pruned.
class CommandSteps : public cartree_growth::GrowthObserver {
 public:
  CommandSteps(const StopRecorder& poller, StderrProgress& progress, bool showProgress,
               const EvaluationPlan& plan, const Dataset& data, const nlohmann::ordered_json& echo,
               std::function<std::string()> readFailure, TreeReport& report)
      : fPoller(poller),
        fProgress(progress),
        fShowProgress(showProgress),
        fPlan(plan),
        fData(data),
        fEcho(echo),
        fReadFailure(std::move(readFailure)),
        fReport(report) {}

  void Before(cartree_growth::Step step) override {
    // Announced only for cross-validation; passing a test sample through the tree grows no further
    // trees.
    if (step == cartree_growth::Step::Validate && fShowProgress && fPlan.folds > 0) {
      std::fprintf(stderr, "cartree: cross-validating: growing %d fold trees\n", fPlan.folds);
    }
  }

  // Returning false ends the sequence even if the library's status is good. EndedEarly then finds
  // the cause again from the same poller and read failure, so a new condition here needs a
  // matching branch there.
  bool After(cartree_growth::Step step, const VxTree_800::VxStatus&) override {
    using cartree_growth::Step;
    switch (step) {
      case Step::Grow:
        // The progress line is left open because the Branch step finishes it; when the sequence
        // ends here, EndedEarly does so.
        return !fPoller.Asked() && fReadFailure().empty();
      case Step::Branch:
        fProgress.Finish();
        return !fPoller.Asked();
      case Step::Validate:
        fProgress.Finish();
        return !fPoller.Asked() && fReadFailure().empty();
      default:
        return true;
    }
  }

  void Warn(int code) override {
    const VxTree_800::VxStatus warning(code, true);
    std::cerr << "cartree: warning: " << StatusText(warning)
              << TooManyCategoriesText(warning, fData, fEcho) << "\n";
    // Only the first warning is kept for the report; later ones appear on standard error alone.
    if (fReport.warningCode == 0) fReport.warningCode = code;
  }

  void Grown(const tree_800::TreeAlgorithm& tree) override {
    const tree_800::Node* root = tree.GetRoot();
    if (root == nullptr) return;
    // This has to be taken from the tree as grown, since pruning changes which nodes are leaves.
    fUnsplit = LeavesStoppedByChildSize(*root, fEcho);
    // The size is measured only when some form of pruning was asked for, to be set against the
    // pruned tree later.
    if (fPlan.prune || fPlan.pruneAtComplexity || fPlan.pruneToLeaves) {
      TreeShape shape = MeasureTree(*root);
      fReport.evaluation.nodesBeforePruning = shape.nodes;
      fReport.evaluation.leavesBeforePruning = shape.leaves;
    }
  }

  // The leaves of the grown tree that a split would have left a child too small.
  const std::vector<const tree_800::Node*>& Unsplit() const { return fUnsplit; }

 private:
  // These references are to objects of RunGrow, which must outlive the observer. The function
  // object and the leaf list are its own, but the listed nodes belong to the tree.
  const StopRecorder& fPoller;
  StderrProgress& fProgress;
  bool fShowProgress;
  const EvaluationPlan& fPlan;
  const Dataset& fData;
  const nlohmann::ordered_json& fEcho;
  std::function<std::string()> fReadFailure;
  TreeReport& fReport;
  std::vector<const tree_800::Node*> fUnsplit;
};

// The exit status of a growth sequence that ended before the tree was
// grown and validated, said on standard error; -1 when it did not. A
// failed validation is thrown as EvaluationError, whose handler judges it.
int EndedEarly(const cartree_growth::GrowthResult& grown, const EvaluationPlan& plan,
               StopRecorder& poller, StderrProgress& progress,
               const std::function<std::string()>& readFailure, const std::string& tempDir,
               std::unique_ptr<tree_800::TreeAlgorithm>& tree) {
  using cartree_growth::Step;
  const VxTree_800::VxStatus& status = grown.status;
  switch (grown.ended) {
    case Step::Grow:
      progress.Finish();
      // The stop is asked about first, then the read failure, then the disk: each of them can make
      // the library return an error whose own wording would hide the real cause.
      if (poller.Asked()) {
        // The tree is released before the stop is reported; DiskFailure is likewise handed the
        // pointer to the tree.
        tree.reset();
        return Interrupted();
      }
      if (!readFailure().empty()) {
        std::cerr << "cartree: " << readFailure() << "\n";
        return kExitFailure;
      }
      if (IsDiskFailure(status.GetCode(), poller)) {
        return DiskFailure(tempDir, poller.Space(), DiskStatusText(status.GetCode()), &tree);
      }
      std::cerr << "cartree: the tree could not be grown: " << StatusText(status) << "\n";
      return kExitFailure;
    case Step::Branch:
      if (poller.Asked()) {
        tree.reset();
        return Interrupted();
      }
      if (IsDiskFailure(status.GetCode(), poller)) {
        return DiskFailure(tempDir, poller.Space(), DiskStatusText(status.GetCode()), &tree);
      }
      std::cerr << "cartree: the tree could not be grown: " << StatusText(status) << "\n";
      return kExitFailure;
    case Step::Validate:
      // Thrown before the poller is asked, unlike in the steps above, because the handler of
      // EvaluationError asks it and checks for a disk failure itself.
      if (status.IsError()) {
        throw EvaluationError(
            (plan.testFile.empty() ? std::string("the tree could not be cross-validated")
                                   : std::string("the test sample could not be passed "
                                                 "through the tree")) +
                ": " + StatusText(status),
            status.GetCode());
      }
      if (poller.Asked()) {
        tree.reset();
        return Interrupted();
      }
      // With a good status and no stop, what made After return false at this step is a failed
      // read, so there is a text to print.
      std::cerr << "cartree: " << readFailure() << "\n";
      return kExitFailure;
    default:
      // A sequence that ended at pruning also comes through here; RunGrow handles that case after
      // it has read the subtrees.
      break;
  }
  return -1;
}

}  // namespace

int RunGrow(const GrowCommand& command) {
  SignalPoller signals;
  // A poller given by the host replaces the signal poller. Both objects and tempDir stand outside
  // the try block because the handlers need them.
  StopRecorder poller(command.poller != nullptr ? *command.poller : signals);
  std::string tempDir;
  try {
    const bool terminal = ::isatty(2) == 1;
    // Quiet wins over an explicit request for progress; without either, progress shows only when
    // standard error is a terminal.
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
    // The resolved directory is stored twice: for the library's settings, and for the handlers,
    // which name it when the disk fails.
    growOptions.tempDir = tempDir = TempDirectory(command.grow.tempDir);
    poller.Space().Watch(tempDir);
    // The result is dropped; the call is only an early check of the text, ahead of the long read.
    if (growOptions.memoryBudget) ParseMemoryBudget(*growOptions.memoryBudget);
    // Opening the outputs before the read brings out an unusable path early. The picture's file is
    // not opened when dot is missing, which leaves outputs.svg empty for the tests below.
    Outputs outputs = OpenOutputs(command, !command.svg.empty() && !svgMissing);

    DataOptions dataOptions = command.data;
    dataOptions.shouldStop = [] { return SignalPoller::Interrupted(); };
    dataOptions.recordsDir = tempDir;
    dataOptions.threads = command.grow.threads.value_or(0);
    // The number of rows is not known on the first read, so 0 is passed; later passes over the
    // file give the count found here.
    dataOptions.onRows = ReadingProgress(shown, terminal, "reading " + command.dataFile, 0);
    Dataset data = Dataset::Load(command.dataFile, dataOptions);
    progress.Finish();
    WarnOfDecimalCommas(command.dataFile, data);
    // The plan is made from the options and the loaded data together, so it cannot move up to the
    // earlier checks.
    EvaluationPlan plan = PlanEvaluation(command.evaluation, data);
    std::unique_ptr<Dataset> testData;
    if (!plan.testFile.empty()) {
      outputs.RefuseInput(plan.testFile, "the test file");
      dataOptions.onRows = ReadingProgress(shown, terminal, "reading " + plan.testFile, 0);
      // The test file is read against the training data's columns and labels, so a label found
      // only there counts as missing and is tallied for the warning below.
      testData.reset(new Dataset(Dataset::LoadLike(plan.testFile, data, dataOptions)));
      progress.Finish();
      for (const auto& unknown : testData->UnknownLabels()) {
        std::cerr << "cartree: warning: " << plan.testFile << ": " << unknown.second
                  << (unknown.second == 1 ? " value" : " values") << " of " << Quote(unknown.first)
                  << " with labels the training data lacks, taken as missing\n";
      }
    }
    GrowSettings settings = BuildGrowSettings(data, growOptions);
    // ApplyPlan is given the algorithm and the echo, so it must come before StartReport copies the
    // echo and before the tree is created from the algorithm.
    ApplyPlan(plan, *settings.algorithm, settings.echo);
    WarnOfTextOrder(data.Target());
    if (SignalPoller::Interrupted()) return Interrupted();

    TreeReport report = StartReport(command, data, settings, plan, testData.get());
    Evaluation& evaluation = report.evaluation;

    // Only the finished text and the opened outputs leave the block below; the iterators and the
    // tree are gone before anything is committed.
    std::string text;
    {
      DatasetIterator train(data, command.dataFile);
      train.SetProgress(ReadingProgress(shown, terminal, "reading " + command.dataFile + " again",
                                        data.RowsRead()));
      std::unique_ptr<DatasetIterator> test;
      if (testData) {
        test.reset(new DatasetIterator(*testData, plan.testFile));
        test->SetProgress(ReadingProgress(shown, terminal, "reading " + plan.testFile + " again",
                                          testData->RowsRead()));
      }
      // A pass that ended early is the file's fault, not the tree's.
      const std::function<std::string()> readFailure = [&]() -> std::string {
        // The iterators are captured by reference, so each call tells their state at that moment;
        // an empty string means no pass has failed. The training file's error comes first if both
        // have one.
        if (!train.Error().empty()) return train.Error();
        if (test && !test->Error().empty()) return test->Error();
        return std::string();
      };
      // Declared after the iterators it was created with, the tree is destroyed before them. That
      // order must hold.
      std::unique_ptr<tree_800::TreeAlgorithm> tree(cart_800::AlgorithmFactory::CreateTree(
          *settings.algorithm, train, test.get(), &settings.environment));
      if (!tree) {
        std::cerr << "cartree: the library could not set up the tree (are the settings and "
                     "the temporary directory usable?)\n";
        return kExitFailure;
      }
      if (showProgress) tree->SetProgressListener(&progress);
      // The poller is set even when no progress is shown, so a quiet run can still be stopped.
      tree->SetInterruptPoller(&poller);

      CommandSteps steps(poller, progress, showProgress, plan, data, settings.echo, readFailure,
                         report);
      const cartree_growth::GrowthResult grown =
          cartree_growth::RunGrowth(*tree, GrowthPlanOf(plan), &steps);
      const int early = EndedEarly(grown, plan, poller, progress, readFailure, tempDir, tree);
      // A status of zero or more ends the command; -1 means the tree was grown and validated.
      if (early >= 0) return early;
      // Values the file holds that the library cannot count (an infinite or
      // huge weight, say) are left out there.
      if (tree_800::GetLeftOutRecords(*tree, report.leftOut)) {
        const auto left = static_cast<std::size_t>(report.leftOut.Total());
        // The subtraction is unsigned, so it is guarded: 1000 used and 3 left out give 997, but 2
        // used and 3 left out give 0 rather than a huge number.
        report.recordsUsed = report.recordsUsed > left ? report.recordsUsed - left : 0;
      }
      ReadSubtrees(grown, evaluation);
      if (grown.ended == cartree_growth::Step::Prune) {
        // Thrown rather than printed, so that the handler can tell a stop or a full disk from a
        // real pruning error.
        throw EvaluationError("the tree could not be pruned: " + StatusText(grown.status),
                              grown.status.GetCode());
      }
      evaluation.pruned = grown.pruned;
      // prunedWhere is filled only for a cut at a given place, the complexity coming before the
      // leaves. Left empty on a pruned tree, it tells the text writer that a risk chose the
      // subtree.
      if (grown.pruned && plan.pruneAtComplexity) {
        evaluation.prunedWhere = "pruned at complexity " + FormatNumber(*plan.pruneAtComplexity);
      } else if (grown.pruned && plan.pruneToLeaves) {
        evaluation.prunedWhere =
            "pruned to at most " + std::to_string(*plan.pruneToLeaves) + " leaves";
      }
      ReadResults(*tree, plan, grown, evaluation);
      tree_800::Node* root = tree->GetRoot();
      if (root == nullptr) {
        std::cerr << "cartree: the library grew no tree\n";
        return kExitFailure;
      }
      const tree_800::TreeStatistics& statistics = grown.statistics[0];
      // Without usable statistics hasRisk keeps its initial value and the risk fields are not
      // touched.
      if (grown.statisticsStatus[0].IsOK() && statistics.HasStatistics()) {
        report.hasRisk = true;
        report.risk = statistics.GetRisk();
        report.riskSE = statistics.GetRiskSE();
      }
      report.importance = grown.importance;
      if (grown.snapshotStatus.IsOK()) {
        if (showProgress) progress.Show("counting the missing values at the splits");
        // This is one more pass over the training records, made with the snapshot taken during the
        // growth sequence, so the file can still fail at this late point and is checked again.
        report.missingAtSplits = CountMissingAtSplits(grown.snapshot, train);
        progress.Finish();
        if (!readFailure().empty()) {
          std::cerr << "cartree: " << readFailure() << "\n";
          return kExitFailure;
        }
        // The leaves noted before pruning are looked up under the final root, so this must run
        // while the tree is alive.
        report.childSizeLeaves = NumbersOfLeaves(*root, steps.Unsplit());
        report.hasFacts = true;
      }
      if (outputs.save) {
        try {
          // The model goes to the opened output but takes its place only at Commit, after the
          // remaining checks.
          outputs.save->Stream() << cartree_model::ModelToText(
              MakeModel(*tree, data.Spec(), settings.echo));
        } catch (const cartree_model::ModelError& e) {
          // The file name is added here because the outer handler prints only "--save:" and the
          // message.
          throw cartree_model::ModelError(command.save + ": " + e.what());
        }
      }
      // The output is built in memory first, so a failure while writing the report leaves no
      // partial tree on standard output.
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
      // The picture is drawn from its own dot text, whatever format was asked for the tree.
      if (outputs.svg) WriteDot(dot, *root, report);
      text = out.str();
      if (outputs.svg) {
        std::string error;
        if (!DrawSvg(dot.str(), outputs.svg->Descriptor(), command.svg, error)) {
          std::cerr << "cartree: --svg: " << error << "\n";
          // A failed drawing does not stop the command: resetting the output keeps it from being
          // committed, and the flag turns the final status into a failure.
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
      // The stream is tested after the flush, since a write error may not show while the text is
      // still buffered.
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
    // The signal is asked about before the error is printed, so an interrupted command ends with
    // the status for interruption and not as a failure.
    if (SignalPoller::Interrupted()) return Interrupted();
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const RecordFileError& e) {
    if (SignalPoller::Interrupted()) return Interrupted();
    return DiskFailure(tempDir, poller.Space(), e.what());
  } catch (const DataError& e) {
    // A read cut short by the signal is the signal's doing.
    if (SignalPoller::Interrupted()) return Interrupted();
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const EvaluationError& e) {
    if (poller.Asked()) return Interrupted();
    if (IsDiskFailure(e.Code(), poller)) {
      // No stop was asked for at this point, so a kInterrupted code that counts as a disk failure
      // is described by DiskStatusText instead of the thrown message, which would speak of an
      // interruption.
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
    // Handlers are tried in order, so this general one has to stay last or it would take over the
    // cases above that derive from std::exception.
    std::cerr << "cartree: the tree could not be grown: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace cartree_cli
