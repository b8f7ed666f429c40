/*
 * Holds a byte buffer whose pointer is null exactly when its length is 0, which is why the copies
 * test the length before memcpy.
 */
#include "storage/char_array.h"

#include <cstring>
#include <utility>

CharArray::CharArray(std::int32_t length)
    : fpChar(length > 0 ? new char[length]() : nullptr), fLength(length > 0 ? length : 0) {}

CharArray::CharArray(const CharArray& other) : CharArray(other.fLength) {
  if (fLength > 0) std::memcpy(fpChar, other.fpChar, static_cast<std::size_t>(fLength));
}

CharArray& CharArray::operator=(const CharArray& other) {
  if (this == &other) return *this;
  Resize(other.fLength);
  if (fLength > 0) std::memcpy(fpChar, other.fpChar, static_cast<std::size_t>(fLength));
  return *this;
}

void CharArray::Resize(std::int32_t length) {
  if (length < 0) length = 0;
  // An equal length keeps the buffer and its bytes; a different one, even shorter, replaces them
  // with zeroed bytes.
  if (length == fLength) return;
  delete[] fpChar;
  fpChar = length > 0 ? new char[length]() : nullptr;
  fLength = length;
}

void CharArray::Swap(CharArray& other) noexcept {
  std::swap(fpChar, other.fpChar);
  std::swap(fLength, other.fLength);
}
