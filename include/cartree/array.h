// The indexed array of the public interfaces: a growable contiguous buffer
// behind a read-only and a read-write abstract base. No accessor checks its
// index; callers keep to 0 .. size-1. The array never deletes its elements.
#ifndef CARTREE_ARRAY_H
#define CARTREE_ARRAY_H

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "cartree/export.h"

namespace VxTree_800 {

// Keeps elements in raw malloc memory: slots below the size hold constructed objects, slots from
// there to the capacity are unconstructed. Appending constructs into the next free slot, first
// moving everything to a larger block when full, so growth invalidates earlier references and
// Data() pointers. Clearing or destroying the array runs the element destructors.
template <typename T>
class CARTREE_INTERFACE AArrayRO {
 public:
  virtual ~AArrayRO() {}
  virtual std::int32_t GetSize() const = 0;
  virtual const T& At(int i) const = 0;
};

template <typename T>
class CARTREE_INTERFACE AArrayRW : public AArrayRO<T> {
 public:
  ~AArrayRW() override {}
  using AArrayRO<T>::At;
  virtual T& At(int i) = 0;
  virtual void PushBack(const T& value) = 0;
  virtual void Clear() = 0;
  virtual void Set(int i, const T& value) = 0;
  virtual T& Element(int i) = 0;
};

template <typename T>
class ArrayRW : public AArrayRW<T> {
 public:
  ArrayRW() : fpData(nullptr), fSize(0), fCapacity(0) {}
  // Delegating first makes the object complete, so if copying an element throws, the destructor
  // still releases the buffer.
  ArrayRW(const ArrayRW& other) : ArrayRW() {
    Reserve(other.fSize);
    for (std::int32_t i = 0; i < other.fSize; ++i) PushBack(other.fpData[i]);
  }
  ArrayRW& operator=(const ArrayRW& other) {
    // Without this test, self-assignment would clear the elements it is about to copy.
    if (this != &other) {
      Clear();
      Reserve(other.fSize);
      for (std::int32_t i = 0; i < other.fSize; ++i) PushBack(other.fpData[i]);
    }
    return *this;
  }
  ~ArrayRW() override {
    Clear();
    // free runs no destructors, hence the Clear before it.
    std::free(fpData);
  }

  std::int32_t GetSize() const override { return fSize; }
  const T& At(int i) const override { return fpData[i]; }
  T& At(int i) override { return fpData[i]; }
  void PushBack(const T& value) override {
    if (fSize == fCapacity) {
      // Grows by half, but by at least one slot: capacities run 0, 1, 2, 3, 4, 6, 9.
      std::int32_t grown = fCapacity + fCapacity / 2;
      Reserve(grown > fSize + 1 ? grown : fSize + 1);
    }
    new (fpData + fSize) T(value);
    ++fSize;
  }
  // Keeps the buffer and capacity for reuse.
  void Clear() override {
    for (std::int32_t i = 0; i < fSize; ++i) fpData[i].~T();
    fSize = 0;
  }
  void Set(int i, const T& value) override { fpData[i] = value; }
  T& Element(int i) override { return fpData[i]; }

  std::int32_t GetCapacity() const { return fCapacity; }
  T* Data() { return fpData; }
  const T* Data() const { return fpData; }

 private:
  void Reserve(std::int32_t capacity) {
    // Never shrinks; copying an empty array into a new one allocates nothing.
    if (capacity <= fCapacity) return;
    T* grown = static_cast<T*>(std::malloc(sizeof(T) * static_cast<std::size_t>(capacity)));
    if (grown == nullptr) throw std::bad_alloc();
    for (std::int32_t i = 0; i < fSize; ++i) {
      new (grown + i) T(std::move(fpData[i]));
      fpData[i].~T();
    }
    std::free(fpData);
    fpData = grown;
    fCapacity = capacity;
  }

  T* fpData;
  std::int32_t fSize;
  std::int32_t fCapacity;
};

}  // namespace VxTree_800

#endif
