/*
 * Collects the records of several views in one staging storage and later splits them into one
 * output storage per view. Flush turns a view's buffer into a block and notes its offset and
 * record count; those notes are the only index of the staging data. FinishView must be called for
 * each slot, since the last call starts Demultiplex, and only then does TakeOutput have something
 * to hand over. Failures in writing, reading or opening surface as DqUtilsException, and
 * ReleaseAll frees whatever has not been taken.
 */
#include "storage/dq_big_file.h"

#include <algorithm>
#include <cstdio>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/temp_storage.h"
#include "foundation/environment_settings.h"
#include "foundation/unique_name.h"
#include "storage/block_buffer.h"
#include "storage/memory_storage.h"
#include "storage/storage_buffer.h"
#include "storage/storage_factory.h"

namespace dqg_800 {

DqBigFile::DqBigFile(std::int32_t budget,
                     const std::vector<std::pair<std::int32_t, std::int32_t>>& views,
                     VxTree_800::EnvironmentSettings* environment)
    : fBudget(budget),
      fViews(views),
      fpEnvironment(environment),
      fpStorage(nullptr),
      fOutputs(views.size(), nullptr),
      fBlocks(views.size()),
      fBytesWritten(0),
      fTotal(0),
      fDone(views.size(), false),
      fStagingOnDisk(false),
      fInMemory(environment != nullptr &&
                VxTree_800::EnvironmentAccess::GetMemoryBudget(*environment) != nullptr) {
  try {
    fpStorage = MakeStorage(8, "dqfBIG");
    std::int64_t sum = 0;
    for (const auto& view : fViews) sum += view.first;
    if (sum > 0) {
      // Every view gets the same number of records, so the buffers together fill the budget: 8000
      // bytes for record lengths 24 and 16 give 8000 / 40 = 200 records each. The floor of 10 wins
      // over a small budget: 200 bytes would give 5, so 10 are taken and 400 bytes used.
      const std::int32_t capacity =
          std::max<std::int32_t>(10, static_cast<std::int32_t>(fBudget / sum));
      for (const auto& view : fViews) fBuffers.push_back(new BlockBuffer(view.first, capacity));
    }
    if (fInMemory) {
      // Named only if it spills.
      fpStorage->Open("", 1, fpEnvironment->GetIOSetting());
      return;
    }
    fName = VxTree_800::MakeUniqueName(fpEnvironment->GetTempDirectory(), "dqfBIG", "tmp");
    if (fpStorage == nullptr || fName.empty() ||
        !fpStorage->Open(fName.c_str(), 1, fpEnvironment->GetIOSetting())) {
      throw DqUtilsException("Error opening file");
    }
    // Set only once the open has succeeded, so that ReleaseAll never removes a file this object
    // did not open.
    fStagingOnDisk = true;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the buffers and
    // storage are released here.
    ReleaseAll();
    throw;
  }
}

DqBigFile::~DqBigFile() {
  ReleaseAll();
}

TempFileStorage* DqBigFile::MakeStorage(std::int32_t granule, const char* prefix) {
  if (!fInMemory) return NewStorage(fpEnvironment);
  return new MemoryStorage(fpEnvironment,
                           VxTree_800::EnvironmentAccess::GetMemoryBudget(*fpEnvironment), granule,
                           prefix, "tmp");
}

bool DqBigFile::HasProvider() const {
  return fpEnvironment != nullptr && fpEnvironment->GetStorageProvider() != nullptr;
}

// Pointers and the staging flag are reset as they are released, so a second call does nothing.
// Outputs already taken are null here and stay untouched.
void DqBigFile::ReleaseAll() {
  for (BlockBuffer* buffer : fBuffers) delete buffer;
  fBuffers.clear();
  if (fpStorage != nullptr) {
    fpStorage->Close();
    delete fpStorage;
    fpStorage = nullptr;
  }
  // A staging file that was never demultiplexed (loading failed) must not be
  // left behind either.
  if (fStagingOnDisk && !HasProvider()) std::remove(fName.c_str());
  fStagingOnDisk = false;
  for (TempFileStorage*& output : fOutputs) {
    if (output == nullptr) continue;
    output->Close();
    if (!HasProvider()) {
      // The name is used before the delete, as it may point into the storage.
      const char* name = output->GetName();
      if (name != nullptr && *name != '\0') std::remove(name);
    }
    delete output;
    output = nullptr;
  }
}

void DqBigFile::Flush(std::int32_t slot) {
  if (slot < 0 || slot >= GetViewCount() || fBuffers.empty()) return;
  BlockBuffer* buffer = fBuffers[static_cast<std::size_t>(slot)];
  const std::int32_t count = buffer->GetCount();
  if (count == 0) return;
  const std::int32_t bytes = count * buffer->GetRecordLength();
  if (fpStorage == nullptr || fpStorage->Write(buffer->GetBytes(), bytes) != bytes) {
    throw DqUtilsException("Error writing to file");
  }
  // The offset is noted before it advances: 200 records of 24 bytes, then 200 of 16, give blocks
  // (0, 200) and (4800, 200), and the next starts at 8000.
  fBlocks[static_cast<std::size_t>(slot)].emplace_back(fBytesWritten, count);
  fBytesWritten += bytes;
  fTotal += count;
  buffer->SetCount(0);
}

int DqBigFile::FinishView(std::int32_t slot) {
  if (slot < 0 || slot >= GetViewCount() || fDone[static_cast<std::size_t>(slot)]) return 0;
  Flush(slot);
  // Marked before demultiplexing, so finishing a slot twice is harmless and a failed Demultiplex
  // is not started again.
  fDone[static_cast<std::size_t>(slot)] = true;
  if (std::find(fDone.begin(), fDone.end(), false) != fDone.end()) return 0;
  Demultiplex();
  return 0;
}

void DqBigFile::Demultiplex() {
  const std::int32_t io = fpEnvironment->GetIOSetting();
  fpStorage->Close();
  if (!fpStorage->Open(fName.c_str(), 0, io)) throw DqUtilsException("Error opening file");

  for (std::size_t k = 0; k < fViews.size(); ++k) {
    TempFileStorage* output = MakeStorage(fViews[k].first, "dqf");
    if (output == nullptr) throw DqUtilsException("Error opening file");
    // Stored before it is opened, so that ReleaseAll frees it if a later step throws.
    fOutputs[k] = output;
    // An output in memory is named only if it spills.
    const std::string name =
        fInMemory ? std::string()
                  : VxTree_800::MakeUniqueName(fpEnvironment->GetTempDirectory(), "dqf", "tmp");
    if ((!fInMemory && name.empty()) || !output->Open(name.c_str(), 1, io)) {
      throw DqUtilsException("Error opening file");
    }
    if (!fBuffers.empty()) {
      // The view's own buffer, empty since its last Flush, serves as copy space; each block was
      // written from it and therefore fits.
      BlockBuffer* buffer = fBuffers[k];
      const std::int32_t recordLength = buffer->GetRecordLength();
      for (const auto& block : fBlocks[k]) {
        const std::int32_t bytes = block.second * recordLength;
        // Blocks of different views interleave in the staging data, so each one needs its own
        // seek.
        if (!fpStorage->Seek(block.first)) throw DqUtilsException("Error seeking in file");
        if (ReadFully(fpStorage, buffer->GetBytes(), bytes) != bytes) {
          throw DqUtilsException("Error reading from file");
        }
        if (output->Write(buffer->GetBytes(), bytes) != bytes) {
          throw DqUtilsException("Error writing to file");
        }
      }
    }
    if (!output->Close()) throw DqUtilsException("Error writing to file");
  }

  fpStorage->Close();
  if (fInMemory) {
    // Its memory goes back to the budget now, for the sorts.
    delete fpStorage;
    fpStorage = nullptr;
    return;
  }
  if (!HasProvider()) std::remove(fName.c_str());
  fStagingOnDisk = false;
}

// Counts flushed blocks only; records still in the buffer are missing until Flush or FinishView.
std::int64_t DqBigFile::GetRecordCount(std::int32_t slot) const {
  if (slot < 0 || slot >= GetViewCount()) return 0;
  std::int64_t count = 0;
  for (const auto& block : fBlocks[static_cast<std::size_t>(slot)]) count += block.second;
  return count;
}

TempFileStorage* DqBigFile::TakeOutput(std::int32_t slot) {
  if (slot < 0 || slot >= GetViewCount()) return nullptr;
  TempFileStorage* output = fOutputs[static_cast<std::size_t>(slot)];
  fOutputs[static_cast<std::size_t>(slot)] = nullptr;
  return output;
}

BlockBuffer* DqBigFile::GetBuffer(std::int32_t slot, std::int32_t recordLength) {
  // Checked against the buffers rather than the views, because none exist when the record lengths
  // add up to 0.
  if (slot < 0 || slot >= static_cast<std::int32_t>(fBuffers.size())) return nullptr;
  BlockBuffer* buffer = fBuffers[static_cast<std::size_t>(slot)];
  return buffer->GetRecordLength() == recordLength ? buffer : nullptr;
}

}  // namespace dqg_800
