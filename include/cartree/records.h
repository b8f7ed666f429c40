// The host's record type and the iterator protocol through which records reach
// the library. Column 0 is the target, 1..n the variables in core-settings order,
// then the frequency weight and the case weight when declared.
#ifndef CARTREE_RECORDS_H
#define CARTREE_RECORDS_H

#include <cstdint>

#include "cartree/export.h"

namespace VxTree_800 {

template <typename T>
struct TRecord {
  TRecord() : fpData(nullptr), fSize(0), fOwner(false) {}
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;
  ~TRecord() { Release(); }

  // Drops an owned array and allocates n uninitialised values owned by the record.
  void Resize(std::int32_t n) {
    Release();
    fpData = new T[n];
    fSize = n;
    fOwner = true;
  }

  void Release() {
    if (fOwner) delete[] fpData;
    fpData = nullptr;
    fSize = 0;
    fOwner = false;
  }

  T* fpData;
  std::int32_t fSize;
  bool fOwner;
};

// What an iterator's Status() answers after a pass it interrupted: the one
// value the library reads; every other value is the host's own.
constexpr int kIteratorInterrupted = 2;

template <typename T>
class CARTREE_INTERFACE AIterator {
 public:
  virtual ~AIterator() {}
  // 0 when positioned on a record; nonzero when no further record exists.
  virtual int Next() = 0;
  // The current record, owned by the iterator and valid until the next Next();
  // null skips the position.
  virtual T* Current() = 0;
  // Iterator-defined; the library reads only kIteratorInterrupted.
  virtual int Status() = 0;
};

template <typename T>
class CARTREE_INTERFACE AMultiPassIterator : public AIterator<T> {
 public:
  ~AMultiPassIterator() override {}
  // Rewinds to before the first record; false when that is not possible.
  virtual bool Reset() = 0;
};

class CARTREE_INTERFACE ADoubleRecordIterator : public AIterator<TRecord<double>> {
 public:
  ~ADoubleRecordIterator() override {}
};

class CARTREE_INTERFACE ARecordIterator : public ADoubleRecordIterator {
 public:
  ~ARecordIterator() override {}
};

}  // namespace VxTree_800

#endif
