// An owned byte buffer of fixed length: one record of the external sort.
// Assignment copies the bytes and reallocates only when the lengths differ;
// Swap exchanges buffers, which is how the sort moves records around.
#ifndef CARTREE_STORAGE_CHAR_ARRAY_H
#define CARTREE_STORAGE_CHAR_ARRAY_H

#include <cstdint>

class CharArray {
 public:
  CharArray() : fpChar(nullptr), fLength(0) {}
  explicit CharArray(std::int32_t length);
  CharArray(const CharArray& other);
  CharArray& operator=(const CharArray& other);
  ~CharArray() { delete[] fpChar; }

  // Make the buffer length bytes long (contents unspecified when it grows).
  void Resize(std::int32_t length);
  void Swap(CharArray& other) noexcept;

  bool IsEmpty() const { return fpChar == nullptr; }
  char* Data() { return fpChar; }
  const char* Data() const { return fpChar; }
  std::int32_t Length() const { return fLength; }

 private:
  char* fpChar;
  std::int32_t fLength;
};

#endif
