/*
 * Checks the reading of numbers, the coding of category labels and the quoting of texts.
 * LabelCoder is driven through CodedLabels in the order it needs: Intern for each text, then
 * Finish, then CodeOf and Labels.
 */
#include "labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cartree_cli {
namespace {

TEST(ParseNumber, AcceptsDecimalNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  for (const Case& c :
       {Case{"12", true, 12}, Case{" -0.5 ", true, -0.5}, Case{"1e3", true, 1000},
        Case{"+.25", true, 0.25}, Case{"1.", true, 1}, Case{"", false, 0}, Case{"nan", false, 0},
        Case{"inf", false, 0}, Case{"-Infinity", false, 0}, Case{"0x1p3", false, 0},
        Case{"12abc", false, 0}, Case{"1 2", false, 0}, Case{"e", false, 0}, Case{"-", false, 0},
        Case{"1e999", false, 0}, Case{"1,5", false, 0}}) {
    // A value no case expects, so a call that reports success without storing a result is caught.
    double v = -7;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// Interns every text before Finish, since a code depends on all the labels: blue, seen second
// after red, still gets code 0. The ids from Intern are therefore kept and turned into codes only
// afterwards.
std::vector<std::string> CodedLabels(const std::vector<std::string>& seen,
                                     std::vector<int>* codes) {
  LabelCoder coder;
  std::vector<int> ids;
  for (const std::string& s : seen) ids.push_back(coder.Intern(s));
  coder.Finish();
  codes->clear();
  for (int id : ids) codes->push_back(coder.CodeOf(id));
  return coder.Labels();
}

TEST(LabelCoder, SortsTextsBytewiseAndNumbersNumerically) {
  std::vector<int> codes;
  EXPECT_EQ(CodedLabels({"red", "blue", "red", "green"}, &codes),
            (std::vector<std::string>{"blue", "green", "red"}));
  EXPECT_EQ(codes, (std::vector<int>{2, 0, 2, 1}));

  // As texts "10" < "9"; as numbers 9 < 10.
  EXPECT_EQ(CodedLabels({"10", "9", "-1", "2.5"}, &codes),
            (std::vector<std::string>{"-1", "2.5", "9", "10"}));
  EXPECT_EQ(codes, (std::vector<int>{3, 2, 0, 1}));
}

TEST(LabelCoder, PutsNumbersBeforeTextsAndMergesEqualNumbers) {
  std::vector<int> codes;
  // 1.0 and 1 are the same number and share code 0 under the spelling seen first; 2 and 02 share
  // code 1 in the same way.
  EXPECT_EQ(CodedLabels({"b", "2", "1.0", "a", "1", "02"}, &codes),
            (std::vector<std::string>{"1.0", "2", "a", "b"}));
  EXPECT_EQ(codes, (std::vector<int>{3, 1, 0, 2, 0, 1}));
}

TEST(Quote, EscapesControlBytesAndCutsLongTextsAtACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", 60, "'plain'"},
      {"tab\there\nand\x01\x7f", 60, "'tab\\there\\nand\\x01\\x7f'"},
      {"it's a \\", 60, "'it\\'s a \\\\'"},
      {std::string(100, 'z'), 10, "'zzzzzzzzzz'... (100 bytes)"},
      // Two-byte "\xc3\xa9" across the limit: the cut comes before it.
      {"abc\xc3\xa9z", 4, "'abc'... (6 bytes)"},
      {"abc\xc3\xa9z", 5, "'abc\xc3\xa9'... (6 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.text, c.limit), c.quoted) << c.text;
  // Escape cuts with dots alone; the quotes and the byte count come from Quote.
  EXPECT_EQ(Escape(std::string(100, 'z'), 3), "zzz...");
}

}  // namespace
}  // namespace cartree_cli
