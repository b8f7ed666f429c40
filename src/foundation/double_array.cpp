/*
 * Manages the buffer behind a growable array. Set and Add lengthen the array through SetLength,
 * which enlarges the buffer through Reserve. Moving hands the buffer over and leaves the source
 * empty but usable.
 */
#include "foundation/double_array.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace VxTree_800 {

DoubleArray::DoubleArray(bool zeroFill)
    : fpData(nullptr), fCapacity(0), fLength(0), fZeroFill(zeroFill) {}

DoubleArray::DoubleArray(const DoubleArray& other) : DoubleArray(other.fZeroFill) {
  Reserve(other.fLength);
  std::copy(other.fpData, other.fpData + other.fLength, fpData);
  fLength = other.fLength;
}

DoubleArray::DoubleArray(DoubleArray&& other) noexcept
    : fpData(other.fpData),
      fCapacity(other.fCapacity),
      fLength(other.fLength),
      fZeroFill(other.fZeroFill) {
  other.fpData = nullptr;
  other.fCapacity = 0;
  other.fLength = 0;
}

DoubleArray& DoubleArray::operator=(const DoubleArray& other) {
  if (this != &other) {
    // The copy is completed before the old buffer is given up, so a failed allocation leaves this
    // array unchanged.
    DoubleArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DoubleArray& DoubleArray::operator=(DoubleArray&& other) noexcept {
  if (this != &other) {
    delete[] fpData;
    fpData = other.fpData;
    fCapacity = other.fCapacity;
    fLength = other.fLength;
    fZeroFill = other.fZeroFill;
    other.fpData = nullptr;
    other.fCapacity = 0;
    other.fLength = 0;
  }
  return *this;
}

DoubleArray::~DoubleArray() {
  delete[] fpData;
}

void DoubleArray::Reserve(std::int32_t capacity) {
  // The capacity never shrinks here; only Free, or a move, gives the buffer up.
  if (capacity <= fCapacity) return;
  // Zero-initialised, so entries beyond the length never hold garbage.
  double* grown = new double[static_cast<std::size_t>(capacity)]();
  // Copies the whole old capacity, not just the used length: with zero-fill off, values beyond the
  // length must survive the growth too.
  if (fpData != nullptr) std::copy(fpData, fpData + fCapacity, grown);
  delete[] fpData;
  fpData = grown;
  fCapacity = capacity;
}

void DoubleArray::SetLength(int n) {
  if (n < 0) n = 0;
  if (n > fCapacity) {
    // Doubling keeps repeated appends cheap, and the cap keeps the product from overflowing. From
    // capacity 4, a length of 5 reserves 8, while a length of 20 reserves 20.
    std::int32_t doubled = fCapacity > (INT32_MAX / 2) ? INT32_MAX : 2 * fCapacity;
    Reserve(std::max<std::int32_t>(n, doubled));
  }
  if (fZeroFill) {
    // Entries leaving use are zeroed now, so that they read 0 when they come
    // back into use.
    if (n < fLength) std::fill(fpData + n, fpData + fLength, 0.0);
  }
  fLength = n;
}

bool DoubleArray::Set(int i, double v) {
  // INT32_MAX is refused as well, because the length i + 1 would overflow.
  if (i < 0 || i == INT32_MAX) return false;
  if (i >= fLength) SetLength(i + 1);
  fpData[i] = v;
  return true;
}

bool DoubleArray::Add(int i, double v) {
  if (i < 0 || i == INT32_MAX) return false;
  if (i >= fLength) SetLength(i + 1);
  fpData[i] += v;
  return true;
}

void DoubleArray::Free() {
  delete[] fpData;
  fpData = nullptr;
  fCapacity = 0;
  fLength = 0;
}

}  // namespace VxTree_800
