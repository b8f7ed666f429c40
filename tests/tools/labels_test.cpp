/*
 * Checks the reading of numbers from text, the coding of labels as integers and the quoting of
 * texts in messages. ParseNumber is held against StrtodNumber, a reference built on strtod, over a
 * list of hard texts and many random ones, with results compared as bit patterns. The form with a
 * decimal comma is then held against the point form of the same text, so it rests on the first
 * comparison. The label tests intern all labels, finish the coder and only then ask for codes, as
 * these depend on the sorted whole.
 */
#include "labels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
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
  // Blanks around a number are allowed, but not inside. "nan", "inf" and "0x1p3" are refused
  // although strtod takes them, and so is "1e999", which is beyond the range of a double.
  for (const Case& c :
       {Case{"12", true, 12}, Case{" -0.5 ", true, -0.5}, Case{"1e3", true, 1000},
        Case{"+.25", true, 0.25}, Case{"1.", true, 1}, Case{"", false, 0}, Case{"nan", false, 0},
        Case{"inf", false, 0}, Case{"-Infinity", false, 0}, Case{"0x1p3", false, 0},
        Case{"12abc", false, 0}, Case{"1 2", false, 0}, Case{"e", false, 0}, Case{"-", false, 0},
        Case{"1e999", false, 0}, Case{"1,5", false, 0}}) {
    // A start value that no case expects, so a reader that returned true without storing a result
    // would be noticed.
    double v = -7;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// Gives the sorted labels and, in codes, the code of each text in the order of seen. The ids from
// Intern are kept until Finish, after which CodeOf turns them into positions in the sorted list.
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
  // "blue" = 0, "green" = 1, "red" = 2, put back in the order in which the texts were seen.
  EXPECT_EQ(codes, (std::vector<int>{2, 0, 2, 1}));

  // As texts "10" < "9"; as numbers 9 < 10.
  EXPECT_EQ(CodedLabels({"10", "9", "-1", "2.5"}, &codes),
            (std::vector<std::string>{"-1", "2.5", "9", "10"}));
  EXPECT_EQ(codes, (std::vector<int>{3, 2, 0, 1}));
}

TEST(LabelCoder, PutsNumbersBeforeTextsAndMergesEqualNumbers) {
  std::vector<int> codes;
  // "1.0" and "1" are one number and share code 0, "02" joins "2" at code 1. The label shown is
  // the spelling seen first, hence "1.0".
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
  // The limit counts bytes of the text itself, without quotes or escapes, and the size in brackets
  // is that of the whole text. With limit 4 the cut would fall inside the two-byte character, so
  // just 3 bytes are kept.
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
  // Escape marks a cut with dots alone, without quotes or a size.
  EXPECT_EQ(Escape(std::string(100, 'z'), 3), "zzz...");
}

// The reading of numbers as it was, by strtod alone: the reference the
// faster reader must agree with, bit for bit.
bool StrtodNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  bool digit = false;
  // Lets through only the characters of decimal numbers, because strtod by itself also reads
  // "nan", "inf" and hexadecimal forms.
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  if (!digit) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // mistaken for a new error.
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be used up: in "1e5e3" strtod stops after "1e5". An overflow gives an
  // infinity and is refused here as well.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  // ERANGE can also report an underflow, where the result is tiny or zero and is accepted:
  // "1e-400" reads as 0. The size of the result tells the two apart.
  if (errno == ERANGE && std::fabs(v) > 1.0) return false;
  value = v;
  return true;
}

// Comparing the bits tells -0 from 0, which == takes as equal. memcpy is the defined way to see
// the bytes of a double as an integer.
std::uint64_t Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void ExpectSameAsStrtod(const std::string& text) {
  double fast = 12345.0, slow = 12345.0;
  const bool fastOk = ParseNumber(text, fast);
  const bool slowOk = StrtodNumber(text, slow);
  // ASSERT_EQ leaves only this function, so the caller's loop goes on with the next text.
  ASSERT_EQ(fastOk, slowOk) << "'" << text << "'";
  if (fastOk) {
    EXPECT_EQ(Bits(fast), Bits(slow)) << "'" << text << "'";
  }
}

// Halfway cases, the ends of the range (the largest finite double, the
// overflow just past it, the smallest subnormal and half of it, an underflow
// to zero), signs, zeros, long mantissas, odd forms.
const char* const kTricky[] = {"9007199254740993",
                               "9007199254740992.5",
                               "9007199254740993.0000000000000000001",
                               "1.7976931348623157e308",
                               "1.7976931348623158e308",
                               "1.7976931348623159e308",
                               "-1.7976931348623157e308",
                               "1e308",
                               "1e309",
                               "4.9406564584124654e-324",
                               "2.4703282292062327e-324",
                               "2.4703282292062328e-324",
                               "1e-320",
                               "2.2250738585072011e-308",
                               "2.2250738585072014e-308",
                               "1e-400",
                               "-1e-400",
                               "0e999",
                               "-0",
                               "+0",
                               "+1.5",
                               "-.5",
                               "5.",
                               ".5e-3",
                               "1.e5",
                               "1e+5",
                               "1E-5",
                               "000123.4500",
                               "0.1",
                               "0.30000000000000004",
                               "123456789012345678901234567890",
                               "0.000000000000000000000000000001234567890123456789",
                               "  7.25\t",
                               "1e",
                               "1e+",
                               "e5",
                               ".",
                               "-",
                               "+-1",
                               "1..2",
                               "1e5e3",
                               "1-2",
                               "--1",
                               "12e-",
                               "-9.9999999999999999e22"};

TEST(ParseNumber, GivesTheDoublesOfStrtodBitForBit) {
  // The first entry, 2^53 + 1, lies halfway between two doubles and goes to the even one,
  // 9007199254740992. The third has one more digit far behind the point, which lifts it over the
  // half to 9007199254740994.
  for (const char* text : kTricky) ExpectSameAsStrtod(text);

  // Random texts: 17 significant digits of random doubles, short decimals
  // with exponents, and strings of the number characters in any order.
  std::mt19937_64 random(20240611);
  // The longest text is a sign, a digit, the point, 24 decimals and an exponent such as "e-308",
  // 32 characters in all.
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole range of exponents, subnormals included; those
    // that are infinities or NaNs are skipped.
    std::uint64_t bits = random();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    // 17 significant digits are enough to name every double exactly, so the nearest double to this
    // text is v itself.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    ExpectSameAsStrtod(buffer);
    std::snprintf(buffer, sizeof buffer, "%.*e", static_cast<int>(random() % 25), v);
    ExpectSameAsStrtod(buffer);
  }
  // Exponents from -340 to 340 go past both ends of the range, so overflow and underflow are met
  // too.
  std::uniform_int_distribution<int> exponent(-340, 340);
  for (int i = 0; i < 20000; ++i) {
    std::string text = (random() % 2 == 0 ? "-" : "") + std::to_string(random() % 100000000000ULL);
    // The point never lands before the sign: a negative text has at least two characters, so "-5"
    // becomes "-.5".
    if (random() % 2 == 0) text.insert(text.size() / 2, ".");
    text += "e" + std::to_string(exponent(random));
    ExpectSameAsStrtod(text);
  }
  const char alphabet[] = "0123456789+-.eE";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    // The size less one leaves out the zero byte that ends the literal.
    for (int k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    ExpectSameAsStrtod(text);
  }
}

// The text with a decimal comma for the decimal point.
std::string WithComma(std::string text) {
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// A number with a decimal comma read with --decimal ',' is the number its
// point form is, bit for bit, and refused where that is; the comma form is
// no number with the point, nor the point form with the comma.
void ExpectCommaAsPoint(const std::string& pointText) {
  const std::string commaText = WithComma(pointText);
  // Two different start values, so that two readers that both stored nothing would not pass as
  // equal.
  double point = 12345.0, comma = 54321.0;
  const bool pointOk = ParseNumber(pointText, point);
  ASSERT_EQ(ParseNumber(commaText, comma, ','), pointOk) << "'" << commaText << "'";
  if (pointOk) {
    EXPECT_EQ(Bits(comma), Bits(point)) << "'" << commaText << "'";
  }
  // Without a point both forms are the same text and valid under either setting. Otherwise each
  // must be refused under the other's: "1,5" with the point, "1.5" with the comma.
  if (commaText != pointText) {
    double ignored = 0.0;
    EXPECT_FALSE(ParseNumber(commaText, ignored)) << "'" << commaText << "'";
    EXPECT_FALSE(ParseNumber(pointText, ignored, ',')) << "'" << pointText << "'";
  }
}

TEST(ParseNumber, ReadsADecimalCommaAsTheSameTextWithAPoint) {
  for (const char* text : kTricky) ExpectCommaAsPoint(text);
  // Longer than the parser's buffer on the stack.
  ExpectCommaAsPoint("0." + std::string(80, '0') + "123456789012345678901234567890");
  ExpectCommaAsPoint("-" + std::string(70, '9') + ".5e-40");
  // Two points become two commas, and neither form is a number, even in a text this long.
  ExpectCommaAsPoint(std::string(70, '1') + "..5");

  std::mt19937_64 random(20240612);
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    ExpectCommaAsPoint(buffer);
    std::snprintf(buffer, sizeof buffer, "%.*e", static_cast<int>(random() % 25), v);
    ExpectCommaAsPoint(buffer);
  }
  const char alphabet[] = "0123456789+-.eE";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    ExpectCommaAsPoint(text);
  }
}

TEST(ParseNumber, TakesNoPointAndNoSecondCommaWithADecimalComma) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // With the decimal comma a point is refused altogether and not skipped as a thousands separator,
  // so "1.234,5" is no number rather than 1234.5.
  for (const Case& c :
       {Case{"1,5", true, 1.5}, Case{" -0,25 ", true, -0.25}, Case{"1,5e3", true, 1500},
        Case{",5", true, 0.5}, Case{"7", true, 7}, Case{"1.5", false, 0}, Case{"1.234,5", false, 0},
        Case{"1,234.5", false, 0}, Case{"1,2,3", false, 0}, Case{",", false, 0},
        Case{"1,5 kg", false, 0}, Case{"nan", false, 0}, Case{"", false, 0}}) {
    double v = -7;
    EXPECT_EQ(ParseNumber(c.text, v, ','), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IsDecimalCommaNumber, TellsNumbersWithACommaFromTexts) {
  // Exactly one comma, and a number once it is read as the point. The hint is meant for a reader
  // set to the point; with the comma already set there is nothing to advise.
  for (const char* yes : {"1,5", "-0,25", "3,0e-2", " 12,75 "}) {
    EXPECT_TRUE(IsDecimalCommaNumber(yes)) << yes;
    EXPECT_NE(DecimalCommaHint(yes, '.'), "") << yes;
    // Read with the decimal comma already: no hint.
    EXPECT_EQ(DecimalCommaHint(yes, ','), "") << yes;
  }
  // "12" and "1.5" are numbers but hold no comma, while "1,2,3" and "Smith, J" hold one and are no
  // numbers.
  for (const char* no : {"12", "1.5", "a,b", "1,2,3", "Smith, J", "1.234,5", ",", ""}) {
    EXPECT_FALSE(IsDecimalCommaNumber(no)) << no;
    EXPECT_EQ(DecimalCommaHint(no, '.'), "") << no;
  }
}

TEST(LabelCoder, OrdersNumbersWithADecimalCommaByValue) {
  LabelCoder coder;
  std::vector<int> ids;
  for (const char* label : {"10,5", "9,5", "red", "9,50", "-1"}) ids.push_back(coder.Intern(label));
  // The decimal character is given here and not to Intern, which takes the texts as they are. With
  // it "9,5" sorts before "10,5" by value, and "red" follows the numbers.
  coder.Finish(',');
  EXPECT_EQ(coder.Labels(), (std::vector<std::string>{"-1", "9,5", "10,5", "red"}));
  EXPECT_EQ(coder.CodeOf(ids[3]), coder.CodeOf(ids[1]));  // 9,50 is 9,5
}

}  // namespace
}  // namespace cartree_cli
