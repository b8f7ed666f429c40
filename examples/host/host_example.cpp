// A complete host of the cartree library: it describes its variables, feeds
// its records through an iterator, grows a classification tree, walks it,
// scores new records with a TreeScorer and prints the variable importance.
//
// Build against an installed package:
//   c++ -std=c++17 host_example.cpp $(pkg-config --cflags --libs cartree) -o host_example
//
// Exits non-zero when the library reports an error, or when scoring the
// learning records does not give the library's own learning-sample table.
#include <cartree/cartree.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The host's data: column 0 the class (0 "repaid", 1 "late", 2 "default"),
// then income (continuous), region (nominal, codes 0..3) and years at the
// address (ordinal), which follows income. Some incomes are missing.
const int kPredictors = 3;
const char* const kNames[kPredictors] = {"income", "region", "years"};
const char* const kClasses[] = {"repaid", "late", "default"};

std::vector<std::vector<double>> MakeRecords(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < n; ++i) {
    const double income = std::round(20.0 + 80.0 * unit(rng));
    const double region = std::floor(4.0 * unit(rng));
    // Long-standing residents earn more: years can stand in for a missing income.
    const double years = std::floor(income / 12.0 + 3.0 * unit(rng));
    double risk = (100.0 - income) / 80.0 + (region == 3.0 ? 0.4 : 0.0) - years / 30.0;
    risk += 0.3 * (unit(rng) - 0.5);
    const double cls = risk < 0.45 ? 0.0 : (risk < 0.8 ? 1.0 : 2.0);
    const double shownIncome = unit(rng) < 0.1 ? tree_800::SystemMissing() : income;
    rows.push_back({cls, shownIncome, region, years});
  }
  return rows;
}

// The iterator through which the library reads the records: it may ask for
// several passes, so it can rewind.
class Records : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  explicit Records(const std::vector<std::vector<double>>& rows) : fRows(rows) {}
  ~Records() override { fRecord.fpData = nullptr; }  // the rows own the values
  int Next() override {
    if (fNext >= fRows.size()) return 1;
    std::vector<double>& row = fRows[fNext++];
    fRecord.fpData = row.data();
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }
  bool Reset() override {
    fNext = 0;
    return true;
  }

 private:
  std::vector<std::vector<double>> fRows;
  std::size_t fNext = 0;
  VxTree_800::TRecord<double> fRecord;
};

bool Failed(const VxTree_800::VxStatus& status, const char* what) {
  if (!status.IsError()) return false;
  std::fprintf(stderr, "host: %s failed: %s (%d)\n", what,
               VxTree_800::VxStatus::Describe(status.GetCode()), status.GetCode());
  return true;
}

// What sends a record to the first child: "income <= 57.5" or "region in {0, 3}".
void PrintRule(const tree_800::SplitRule& rule) {
  const int v = rule.GetVariable();
  std::unique_ptr<tree_800::ValueSet> left(rule.GetValueSet(0));
  if (left == nullptr) {
    std::printf("split on %s", kNames[v]);
  } else if (const auto* ordered = dynamic_cast<const tree_800::OValueSet*>(left.get())) {
    std::printf("%s <= %g", kNames[v], ordered->GetUpper());
  } else if (const auto* nominal = dynamic_cast<const tree_800::NValueSet*>(left.get())) {
    std::printf("%s in {", kNames[v]);
    std::unique_ptr<tree_800::NValueSetIter> it(nominal->CreateIterator());
    for (bool first = true; it != nullptr && it->Next(); first = false) {
      std::printf("%s%d", first ? "" : ", ", it->GetValue());
    }
    std::printf("}");
  }
}

// Walks the grown tree depth first, one line per node.
void Walk(const tree_800::Node& node, int depth) {
  const tree_800::ClsInfo* info = node.GetClsInfo(0);
  std::printf("%*snode %d: %g records, predicts %s (p = %.2f)", 2 * depth, "", node.GetNodeNumber(),
              node.GetRecordCount(0), kClasses[static_cast<int>(node.GetPrediction())],
              info->GetClassProbability(static_cast<int>(node.GetPrediction())));
  if (node.GetChildCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
    std::printf("; first child: ");
    PrintRule(*primary);
    std::printf(", %d surrogates", node.GetSurrogateCount());
  }
  std::printf("\n");
  for (int i = 0; i < node.GetChildCount(); ++i) Walk(*node.GetChild(i), depth + 1);
}

}  // namespace

int main() {
  using cart_800::AlgorithmFactory;

  // 1. Describe the variables and choose the options.
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  core->GetTarget()->SetCategoryCount(3);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Ordinal);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  auto* cart = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cart == nullptr) return 1;
  cart->SetMaxSurrogates(2);
  cart->GetStopRule()->SetMaxDepth(4);
  cart->GetStopRule()->SetMinParentCases(40);
  cart->GetStopRule()->SetMinChildCases(15);

  // 2. Grow the tree from records fed through the iterator. The library keeps
  // its temporary files in the directory the environment names (by default
  // the current directory) and removes them with the tree.
  const std::vector<std::vector<double>> learning = MakeRecords(2000, 7);
  Records records(learning);
  VxTree_800::EnvironmentSettings environment;
  const std::string scratch = std::filesystem::temp_directory_path().string();
  environment.SetTempDirectory(scratch.c_str());
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(*settings, records, nullptr, &environment));
  if (tree == nullptr) {
    std::fprintf(stderr, "host: the tree could not be initialised\n");
    return 1;
  }
  if (Failed(tree->Grow(), "Grow") || Failed(tree->GrowBranch(nullptr), "GrowBranch")) return 1;
  tree->RenumberNodes();

  // 3. Walk it and read its figures.
  Walk(*tree->GetRoot(), 0);
  tree_800::TreeStatistics learningTable;
  if (Failed(tree->ComputeStatistics(0, learningTable), "ComputeStatistics")) return 1;
  std::printf("learning-sample risk %.4f\n", learningTable.GetRisk());

  // 4. Score records: a scorer is a snapshot of the tree, safe to share
  // between threads. Records have the learning layout with the target in
  // column 0 here; without it pass hasTarget = false.
  const tree_800::TreeScorer scorer(*tree);
  std::vector<double> table(9, 0.0);
  for (const std::vector<double>& row : learning) {
    tree_800::ScoreResult r = scorer.Score(row.data(), static_cast<int>(row.size()), true);
    table[static_cast<std::size_t>(r.prediction) * 3 + static_cast<std::size_t>(row[0])] += 1.0;
  }
  int mismatches = 0;
  for (int p = 0; p < 3; ++p) {
    for (int a = 0; a < 3; ++a) {
      if (table[static_cast<std::size_t>(p * 3 + a)] != learningTable.GetCell(p, a)) ++mismatches;
    }
  }
  const double fresh[][kPredictors] = {
      {85.0, 1.0, 6.0}, {30.0, 3.0, 1.0}, {tree_800::SystemMissing(), 2.0, 4.0}};
  for (const auto& values : fresh) {
    tree_800::ScoreResult r = scorer.Score(values, kPredictors, false);
    if (values[0] == tree_800::SystemMissing()) {
      std::printf("record (?, %g, %g)", values[1], values[2]);
    } else {
      std::printf("record (%g, %g, %g)", values[0], values[1], values[2]);
    }
    std::printf(" -> node %d, %s, probabilities", r.nodeNumber,
                kClasses[static_cast<int>(r.prediction)]);
    for (int j = 0; j < r.classCount; ++j) std::printf(" %.3f", r.probabilities[j]);
    std::printf("\n");
  }

  // 5. Variable importance, absolute and as a share of the largest.
  const std::vector<double> importance = tree_800::ComputeImportance(*tree);
  const std::vector<double> scaled = tree_800::ScaleImportance(importance);
  for (std::size_t i = 0; i < importance.size(); ++i) {
    std::printf("importance %-7s %.4f (%3.0f)\n", kNames[i], importance[i], scaled[i]);
  }

  if (mismatches != 0) {
    std::fprintf(stderr, "host: scoring disagrees with the learning-sample table\n");
    return 1;
  }
  std::printf("host: scoring the learning records gives the learning-sample table\n");
  return 0;
}
