/*
 * Fills growable arrays past several reallocations and checks that elements survive, that clearing
 * keeps the capacity for reuse, and that a copy is unaffected by later changes to its source.
 */
#include "cartree/array.h"

#include <gtest/gtest.h>

#include <string>

namespace VxTree_800 {
namespace {

TEST(ArrayRW, GrowsByHalfAndKeepsElements) {
  ArrayRW<int> a;
  for (int i = 0; i < 100; ++i) a.PushBack(i * 3);
  ASSERT_EQ(a.GetSize(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.At(i), i * 3);
  a.Set(5, -1);
  EXPECT_EQ(a.Element(5), -1);
  std::int32_t cap = a.GetCapacity();
  a.Clear();
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), cap);
}

TEST(ArrayRW, HoldsNonTrivialElementsAndCopies) {
  ArrayRW<std::string> a;
  // Forty characters normally exceed a string's inline buffer, so a bytewise copy of the elements
  // would show up.
  for (int i = 0; i < 20; ++i) a.PushBack(std::string(40, static_cast<char>('a' + i)));
  ArrayRW<std::string> b(a);
  a.Set(0, "changed");
  EXPECT_EQ(b.At(0), std::string(40, 'a'));
  EXPECT_EQ(b.At(19), std::string(40, 't'));
  const AArrayRO<std::string>& ro = b;
  EXPECT_EQ(ro.GetSize(), 20);
}

}  // namespace
}  // namespace VxTree_800
