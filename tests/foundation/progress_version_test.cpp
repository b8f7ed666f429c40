/*
 * Checks two things a host can read: progress values looked up by name, and the library version.
 * The progress report is written through its concrete class and read through the base interface,
 * where unknown names give zero. The version is requested from several threads at once to show
 * that they all get the same object.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/progress_report.h"
#include "foundation/version_imp.h"

namespace statcom_800 {
namespace {

TEST(TreeProgressReport, AnswersItsThreeNamesExactly) {
  TreeProgressReport report;
  const VxTree_800::ProgressReport& r = report;
  EXPECT_EQ(r.GetIntValue("nodes"), 0);
  EXPECT_EQ(r.GetDoubleValue("root node"), 0.0);
  EXPECT_EQ(r.GetDoubleValue("current node"), 0.0);

  report.SetRootProgress(0.25);
  report.SetNodeProgress(0.5);
  EXPECT_EQ(r.GetDoubleValue("root node"), 0.25);
  EXPECT_EQ(r.GetDoubleValue("current node"), 0.5);
  // Finishing a node raises the count and sets the current node's progress back to 0, but leaves
  // the root progress alone.
  report.NodeDone();
  report.NodeDone();
  EXPECT_EQ(r.GetIntValue("nodes"), 2);
  EXPECT_EQ(r.GetDoubleValue("current node"), 0.0);
  EXPECT_EQ(r.GetDoubleValue("root node"), 0.25);

  // Near misses in case, spacing and length show that names are matched whole.
  for (const char* other : {"Nodes", "nodes ", "", "root", "Root node", "current  node"}) {
    EXPECT_EQ(r.GetIntValue(other), 0) << other;
    EXPECT_EQ(r.GetDoubleValue(other), 0.0) << other;
  }
  // Each query answers only in its own type.
  EXPECT_EQ(r.GetIntValue("root node"), 0);
  EXPECT_EQ(r.GetDoubleValue("nodes"), 0.0);
}

TEST(LibraryVersion, OneObjectWithTheFixedNumbers) {
  std::vector<const VxTree_800::VxVersion*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed; the joins below come before any element is read.
    threads.emplace_back([&seen, i] { seen[i] = VxTree_800::GetLibraryVersion(); });
  }
  for (std::thread& t : threads) t.join();
  const VxTree_800::VxVersion* v = VxTree_800::GetLibraryVersion();
  for (const VxTree_800::VxVersion* s : seen) EXPECT_EQ(s, v);
  EXPECT_EQ(v->GetFirstNumber(), 0);
  EXPECT_EQ(v->GetSecondNumber(), 9);
  EXPECT_EQ(v->GetThirdNumber(), 0);
  EXPECT_EQ(v->GetFourthNumber(), 39);
  EXPECT_STREQ(v->GetBuildDate(), "10/27/21 23:06:59");
}

}  // namespace
}  // namespace statcom_800
