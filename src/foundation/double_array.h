// A growable array of doubles: a buffer, its capacity, the used length and a
// zero-fill switch. Writing beyond the used length grows the array. With the
// switch on (the default, and what every user in the library wants) entries
// that come into use read 0, and shortening the length zeroes the tail; with it
// off the tail keeps its old values when the length grows again. Memory is
// always zeroed when allocated, so no entry is ever uninitialised.
#ifndef CARTREE_FOUNDATION_DOUBLE_ARRAY_H
#define CARTREE_FOUNDATION_DOUBLE_ARRAY_H

#include <cstdint>

namespace VxTree_800 {

class DoubleArray {
 public:
  explicit DoubleArray(bool zeroFill = true);
  DoubleArray(const DoubleArray& other);
  DoubleArray(DoubleArray&& other) noexcept;
  DoubleArray& operator=(const DoubleArray& other);
  DoubleArray& operator=(DoubleArray&& other) noexcept;
  ~DoubleArray();

  std::int32_t GetLength() const { return fLength; }
  std::int32_t GetCapacity() const { return fCapacity; }
  bool GetZeroFill() const { return fZeroFill; }

  // The entry at i, or 0 when i is outside the used length.
  double Get(int i) const { return (i >= 0 && i < fLength) ? fpData[i] : 0.0; }
  // Unchecked access for loops that keep to 0 .. length-1.
  double& operator[](int i) { return fpData[i]; }
  const double& operator[](int i) const { return fpData[i]; }

  // Store v at i, growing the used length to i + 1 when needed. A negative
  // index is refused (false) and changes nothing.
  bool Set(int i, double v);
  // Add v to the entry at i, growing as Set does.
  bool Add(int i, double v);
  // Make the used length n (negative counts as 0), growing or cutting.
  void SetLength(int n);
  // Release the buffer; the length and capacity become 0.
  void Free();

  double* Data() { return fpData; }
  const double* Data() const { return fpData; }

 private:
  void Reserve(std::int32_t capacity);

  double* fpData;
  std::int32_t fCapacity;
  std::int32_t fLength;
  bool fZeroFill;
};

}  // namespace VxTree_800

#endif
