#include "storage/memory_storage.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "cartree/environment.h"
#include "foundation/memory_budget.h"
#include "foundation/unique_name.h"
#include "storage/storage_factory.h"

namespace dqg_800 {

namespace {

// Pieces grow from 4 KB to 1 MB: a small view takes little, a large one
// needs few pieces.
constexpr std::int64_t kFirstPiece = 4096;
constexpr std::int64_t kLargestPiece = std::int64_t{1} << 20;

// Largest pieces given back, kept for the next storage that needs one: a
// growth writes each level's views while it frees the level above, and
// memory fresh from the kernel costs a page fault and the zeroing of every
// page (a fifth of the loading's time, more than the copies themselves). A
// piece is kept only while the budget's use and the pieces kept stay within
// its limit, so that the process holds no more than the budget allows, and
// all are freed when a budget's use falls to nothing (its trees are done).
class PiecePool {
 public:
  ~PiecePool() { Drain(); }
  char* Take() {
    std::lock_guard<std::mutex> hold(fLock);
    if (fFree.empty()) return nullptr;
    char* piece = fFree.back();
    fFree.pop_back();
    return piece;
  }
  // True when the pool took the piece.
  bool Keep(char* piece, const VxTree_800::MemoryBudget& budget) {
    std::lock_guard<std::mutex> hold(fLock);
    const auto kept = static_cast<std::int64_t>(fFree.size() + 1) * kLargestPiece;
    if (budget.GetUsed() > budget.GetLimit() - kept) return false;
    try {
      fFree.push_back(piece);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  void Drain() {
    std::vector<char*> pieces;
    {
      std::lock_guard<std::mutex> hold(fLock);
      pieces.swap(fFree);
    }
    for (char* piece : pieces) delete[] piece;
  }

 private:
  std::mutex fLock;
  std::vector<char*> fFree;
};

PiecePool& Pool() {
  static PiecePool pool;
  return pool;
}

}  // namespace

MemoryStorage::MemoryStorage(VxTree_800::EnvironmentSettings* environment,
                             VxTree_800::MemoryBudget* budget, std::int32_t granule,
                             const char* prefix, const char* extension)
    : fpEnvironment(environment),
      fpBudget(budget),
      fGranule(std::max<std::int32_t>(1, granule)),
      fpPrefix(prefix),
      fpExtension(extension),
      fIOSetting(environment != nullptr ? environment->GetIOSetting() : 1),
      fMode(kClosed),
      fFailed(false),
      fReserved(0),
      fpTail(nullptr),
      fFree(0),
      fReadPiece(0),
      fpRead(nullptr),
      fReadLeft(0),
      fpFile(nullptr) {}

MemoryStorage::~MemoryStorage() {
  ReleasePieces();
  if (fpFile == nullptr) return;
  fpFile->Close();
  const bool host = fpEnvironment != nullptr && fpEnvironment->GetStorageProvider() != nullptr;
  if (!host) {
    const char* name = fpFile->GetName();
    if (name != nullptr && *name != '\0') std::remove(name);
  }
  delete fpFile;
}

void MemoryStorage::ReleasePieces() {
  if (fpBudget != nullptr) fpBudget->Release(fReserved);
  for (Piece& piece : fPieces) {
    if (piece.fPooled && Pool().Keep(piece.fBytes.get(), *fpBudget)) piece.fBytes.release();
  }
  fPieces.clear();
  if (fpBudget != nullptr && fReserved > 0 && fpBudget->GetUsed() == 0) Pool().Drain();
  fReserved = 0;
  fpTail = nullptr;
  fFree = 0;
  fReadPiece = 0;
  fpRead = nullptr;
  fReadLeft = 0;
}

void MemoryStorage::SettleTail() {
  if (fMode == kWrite && !fPieces.empty()) {
    Piece& last = fPieces.back();
    last.fUsed = last.fCapacity - fFree;
  }
}

std::int64_t MemoryStorage::GetSize() const {
  std::int64_t size = 0;
  for (std::size_t k = 0; k < fPieces.size(); ++k) {
    const bool tail = fMode == kWrite && k + 1 == fPieces.size();
    size += tail ? fPieces[k].fCapacity - fFree : fPieces[k].fUsed;
  }
  return size;
}

bool MemoryStorage::Open(const char* name, int mode, int ioSetting) {
  fIOSetting = ioSetting;
  if (fpFile != nullptr) {
    fMode = mode == 1 ? kWrite : kRead;
    const bool opened = fpFile->Open(fpFile->GetName(), mode, ioSetting);
    if (opened && mode == 1) fFailed = false;
    return opened;
  }
  if (name != nullptr && *name != '\0') fName = name;
  SettleTail();
  if (mode == 1) {
    ReleasePieces();
    fFailed = false;
    fMode = kWrite;
  } else {
    fMode = kRead;
    SeekRead(0);
  }
  return true;
}

void MemoryStorage::SeekRead(std::int64_t offset) {
  fReadPiece = 0;
  while (fReadPiece + 1 < fPieces.size() && offset >= fPieces[fReadPiece].fUsed) {
    offset -= fPieces[fReadPiece].fUsed;
    ++fReadPiece;
  }
  if (fReadPiece < fPieces.size()) {
    fpRead = fPieces[fReadPiece].fBytes.get() + offset;
    fReadLeft = fPieces[fReadPiece].fUsed - offset;
  } else {
    fpRead = nullptr;
    fReadLeft = 0;
  }
}

std::int32_t MemoryStorage::Read(void* buffer, std::int32_t byteCount) {
  if (fpFile != nullptr) return fpFile->Read(buffer, byteCount);
  if (fMode != kRead || buffer == nullptr || byteCount <= 0) return 0;
  char* to = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < byteCount) {
    if (fReadLeft == 0) {
      if (fReadPiece + 1 >= fPieces.size()) break;
      ++fReadPiece;
      fpRead = fPieces[fReadPiece].fBytes.get();
      fReadLeft = fPieces[fReadPiece].fUsed;
      continue;
    }
    const std::int64_t k = std::min<std::int64_t>(fReadLeft, byteCount - done);
    std::memcpy(to + done, fpRead, static_cast<std::size_t>(k));
    fpRead += k;
    fReadLeft -= k;
    done += k;
  }
  return static_cast<std::int32_t>(done);
}

const char* MemoryStorage::NextRecordsSlow(std::int32_t& count, bool one) {
  if (fpFile != nullptr || fMode != kRead) return nullptr;
  // The rest of this piece holds less than a record: step to the next piece,
  // or gather a record that straddles the two.
  while (fReadLeft == 0) {
    if (fReadPiece + 1 >= fPieces.size()) return nullptr;
    ++fReadPiece;
    fpRead = fPieces[fReadPiece].fBytes.get();
    fReadLeft = fPieces[fReadPiece].fUsed;
  }
  if (fReadLeft >= fGranule) return one ? NextRecord() : NextRecords(count);
  if (fpGathered == nullptr) fpGathered.reset(new char[static_cast<std::size_t>(fGranule)]);
  if (Read(fpGathered.get(), fGranule) != fGranule) return nullptr;
  count = 1;
  return fpGathered.get();
}

bool MemoryStorage::AddPiece() {
  SettleTail();
  const std::int64_t last = fPieces.empty() ? 0 : fPieces.back().fCapacity;
  std::int64_t bytes = std::min(kLargestPiece, std::max(kFirstPiece, 2 * last));
  const std::int64_t granule = std::max<std::int32_t>(1, fGranule);
  bytes = std::max(granule, bytes / granule * granule);
  char* memory = nullptr;
  // A piece of the largest size (whatever part of it whole records fill)
  // comes from the pool when it has one and goes back to it.
  const bool pooled = bytes <= kLargestPiece && 2 * last >= kLargestPiece;
  // bytes is at least one granule; the test also tells the optimiser so.
  if (bytes > 0 && fpBudget != nullptr && fpBudget->Reserve(bytes)) {
    if (pooled) memory = Pool().Take();
    if (memory == nullptr) {
      memory = new (std::nothrow) char[static_cast<std::size_t>(pooled ? kLargestPiece : bytes)];
    }
    if (memory == nullptr) fpBudget->Release(bytes);
  }
  if (memory == nullptr) {
    Spill();
    return false;
  }
  fReserved += bytes;
  Piece piece;
  piece.fBytes.reset(memory);
  piece.fCapacity = bytes;
  piece.fPooled = pooled;
  fPieces.push_back(std::move(piece));
  fpTail = memory;
  fFree = bytes;
  return true;
}

bool MemoryStorage::PutSlow(const void* record) {
  if (fFailed || fMode != kWrite) return false;
  // Spilled, or a piece whose free end is too short for a record (the record
  // is then split between it and the next): the general path.
  if (fpFile != nullptr || fFree > 0) return Write(record, fGranule) == fGranule;
  if (!AddPiece()) return fpFile != nullptr && Write(record, fGranule) == fGranule;
  return Put(record);
}

std::int32_t MemoryStorage::Write(const void* buffer, std::int32_t byteCount) {
  if (fFailed) return 0;
  if (fpFile != nullptr) {
    const std::int32_t written = fpFile->Write(buffer, byteCount);
    if (written != byteCount) fFailed = true;
    return written;
  }
  if (fMode != kWrite || buffer == nullptr || byteCount <= 0) return 0;
  const char* from = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < byteCount) {
    if (fFree == 0 && !AddPiece()) {
      if (fpFile == nullptr) return static_cast<std::int32_t>(done);
      const std::int32_t rest = static_cast<std::int32_t>(byteCount - done);
      const std::int32_t written = fpFile->Write(from + done, rest);
      if (written != rest) fFailed = true;
      return static_cast<std::int32_t>(done) + std::max<std::int32_t>(0, written);
    }
    const std::int64_t k = std::min<std::int64_t>(fFree, byteCount - done);
    std::memcpy(fpTail, from + done, static_cast<std::size_t>(k));
    fpTail += k;
    fFree -= k;
    done += k;
  }
  return byteCount;
}

bool MemoryStorage::Spill() {
  SettleTail();
  TempFileStorage* file = NewStorage(fpEnvironment);
  std::string name = fName;
  if (file != nullptr && name.empty()) {
    name = VxTree_800::MakeUniqueName(
        fpEnvironment != nullptr ? fpEnvironment->GetTempDirectory() : nullptr, fpPrefix,
        fpExtension);
  }
  if (file == nullptr || name.empty() || !file->Open(name.c_str(), 1, fIOSetting)) {
    delete file;
    fFailed = true;
    return false;
  }
  fpFile = file;
  fName = name;
  bool complete = true;
  for (const Piece& piece : fPieces) {
    const auto bytes = static_cast<std::int32_t>(piece.fUsed);
    if (bytes > 0 && fpFile->Write(piece.fBytes.get(), bytes) != bytes) complete = false;
  }
  ReleasePieces();
  if (!complete) fFailed = true;
  return complete;
}

bool MemoryStorage::Seek(std::int64_t offset) {
  if (fpFile != nullptr) return fpFile->Seek(offset);
  if (offset < 0) return false;
  if (fMode == kWrite) return offset == GetSize();
  if (fMode != kRead) return false;
  SettleTail();
  std::int64_t size = 0;
  for (const Piece& piece : fPieces) size += piece.fUsed;
  if (offset > size) return false;
  SeekRead(offset);
  return true;
}

bool MemoryStorage::Close() {
  if (fpFile != nullptr) {
    fMode = kClosed;
    return fpFile->Close();
  }
  SettleTail();
  fMode = kClosed;
  return true;
}

const char* MemoryStorage::GetName() {
  return fpFile != nullptr ? fpFile->GetName() : fName.c_str();
}

void MemoryStorage::SetName(const char* name) {
  fName = name != nullptr ? name : "";
  if (fpFile != nullptr) fpFile->SetName(name);
}

std::int32_t MemoryStorage::GetIndex() {
  return fpFile != nullptr ? fpFile->GetIndex() : -1;
}

void MemoryStorage::SetIndex(const std::int32_t& index) {
  if (fpFile != nullptr) fpFile->SetIndex(index);
}

}  // namespace dqg_800
