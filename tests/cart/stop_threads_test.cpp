// A stop requested from another thread at a random moment of a growth: the
// growth ends interrupted (or, when the request comes after its end, the
// next growing call reports it), the tree left behind can be read and
// deleted, and no temporary file stays. Run under ThreadSanitizer by the
// tsan preset, which picks the tests whose names say Thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "statcore/tree_text.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// Growths per run of the test. Each makes and removes some hundred files, a
// few to some tens of milliseconds on a disk, so the suite runs 50;
// CARTREE_STOP_RUNS asks for another number (1000 for a long sweep).
int Runs() {
  const char* text = std::getenv("CARTREE_STOP_RUNS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? asked : 50;
}

std::unique_ptr<tree_800::AlgSettings> Settings() {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int j = 0; j < 3; ++j) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(3);
  stop->SetMinParentCases(4);
  stop->SetMinChildCases(2);
  return settings;
}

Rows NoisyRows(int count) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < count; ++i) {
    const double x0 = u(rng), x1 = u(rng), x2 = u(rng);
    double y = x0 + x1 > 1.0 ? 1 : 0;
    if (u(rng) < 0.15) y = 1 - y;
    rows.push_back({y, x0, x1, x2});
  }
  return rows;
}

TEST(GrowthStopThreads, AStopFromAnotherThreadAtARandomMomentEndsInterrupted) {
  const Rows rows = NoisyRows(50);
  const std::unique_ptr<tree_800::AlgSettings> settings = Settings();
  cartree_test::ScratchDir scratch;
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  env.SetThreadCount(cartree_test::kGrowthThreads);

  // How long a whole growth takes here, to spread the requests over it: the
  // quickest of a few, since one slow growth on a busy machine would put
  // every request after the growths that follow.
  std::chrono::microseconds span = std::chrono::microseconds::max();
  for (int k = 0; k < 3; ++k) {
    cartree_test::TableIterator train(&rows);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
    ASSERT_NE(tree, nullptr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(tree->Grow().IsError());
    ASSERT_TRUE(tree->GrowBranch(nullptr).IsOK());
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start));
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<long> delay(0, span.count() + span.count() / 5);
  int before = 0, inGrow = 0, inBranch = 0, after = 0;
  const int runs = Runs();
  for (int run = 0; run < runs; ++run) {
    cartree_test::TableIterator train(&rows);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
    ASSERT_NE(tree, nullptr);
    const std::chrono::microseconds wait(delay(rng));
    // The other thread waits its time, or less when the growth ends first.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread other([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait_for(lock, wait, [&done] { return done; });
      tree->RequestStop();
    });
    const VxTree_800::VxStatus grow = tree->Grow();
    VxTree_800::VxStatus branch;
    if (!grow.IsError()) branch = tree->GrowBranch(nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_one();
    other.join();
    if (grow.GetCode() == VxTree_800::kInterrupted) {
      // A stop pending at the call is a warning, one inside the growth an error.
      if (grow.IsError()) {
        ASSERT_EQ(tree->GetRoot(), nullptr) << "run " << run;
        ++inGrow;
        continue;
      }
      // Grow found the request at its start and grew nothing; the next one runs.
      ASSERT_EQ(tree->GetRoot(), nullptr) << "run " << run;
      ASSERT_FALSE(tree->Grow().IsError()) << "run " << run;
      ASSERT_TRUE(tree->GrowBranch(nullptr).IsOK()) << "run " << run;
      ++before;
      tree.reset();
      ASSERT_TRUE(scratch.Entries().empty()) << "run " << run;
      continue;
    }
    ASSERT_FALSE(grow.IsError()) << "run " << run << " code " << grow.GetCode();
    if (branch.GetCode() == VxTree_800::kInterrupted) {
      ASSERT_TRUE(branch.IsWarning()) << "run " << run;
      ++inBranch;
    } else {
      // The request came after the growth: the next growing call reports it.
      ASSERT_TRUE(branch.IsOK()) << "run " << run << " code " << branch.GetCode();
      const VxTree_800::VxStatus next = tree->GrowBranch(nullptr);
      ASSERT_EQ(next.GetCode(), VxTree_800::kInterrupted) << "run " << run;
      ++after;
    }
    ASSERT_NE(tree->GetRoot(), nullptr);
    EXPECT_FALSE(cartree_test::TreeText(*tree->GetRoot()).empty());
    tree.reset();
    ASSERT_TRUE(scratch.Entries().empty()) << "run " << run;
  }
  // The requests fell both inside and outside the growth.
  EXPECT_GT(inGrow + inBranch, 0);
  std::printf("stops at the start %d, inside Grow %d, inside GrowBranch %d, after the growth %d\n",
              before, inGrow, inBranch, after);
}

}  // namespace
