// The numbers predict writes, against the printf loop they are defined by:
// the fewest digits from 15 to 17 of %.*g that read back as the value.
#include "prediction_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace cartree_cli {
namespace {

// NaN has to leave before the loop: it equals nothing, itself included, so no pass would break and
// printf's own spelling would come back instead of "NA".
std::string PrintfExact(double value) {
  if (std::isnan(value)) return "NA";
  char buffer[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    // Seventeen digits bring back any double, so the last pass needs no break. For 0.1 + 0.2, 15
    // and 16 digits both print 0.3, which reads back as another double, and 17 print
    // 0.30000000000000004.
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

TEST(ExactNumber, WritesWhatThePrintfLoopWrites) {
  // The smallest subnormal must come out as 4.94065645841247e-324, since the count of digits
  // starts at 15; the shortest text, 5e-324, would fail. Negative zero keeps its sign as "-0".
  const double fixed[] = {0.0,
                          -0.0,
                          1.0,
                          0.1,
                          1.0 / 3.0,
                          2.0 / 3.0,
                          1e15,
                          1e16,
                          123456789012345678.0,
                          1e-5,
                          1e-4,
                          0.0001234,
                          5e-324,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::nan("")};
  for (double v : fixed) EXPECT_EQ(ExactNumber(v), PrintfExact(v)) << v;
  // Literal texts, so that the test does not rest on PrintfExact alone.
  EXPECT_EQ(ExactNumber(0.1), "0.1");
  EXPECT_EQ(ExactNumber(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(ExactNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(ExactNumber(1e-5), "1e-05");
  EXPECT_EQ(ExactNumber(1e16), "1e+16");

  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // Any bits (every exponent), probabilities, class shares k/n and
    // values near whole numbers.
    std::uint64_t bits = random();
    double any = 0.0;
    std::memcpy(&any, &bits, sizeof any);
    // The divisor runs from 1 to 999, never 0, and the quotient may exceed 1.
    const double share =
        static_cast<double>(random() % 1000) / static_cast<double>(1 + random() % 999);
    const double values[] = {any, unit(random), share,
                             std::nextafter(std::round(unit(random) * 1e6), 0.0)};
    for (double v : values) ASSERT_EQ(ExactNumber(v), PrintfExact(v)) << v;
  }
}

}  // namespace
}  // namespace cartree_cli
