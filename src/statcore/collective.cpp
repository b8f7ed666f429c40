/*
 * Packs integers into exchange tags and implements the exchanges for a single rank. AllGather and
 * AllToAll hand the caller's payload straight back, while Send and Receive meet in a queue per
 * tag, guarded by the mutex.
 */
#include "statcore/collective.h"

#include <utility>

#include "cartree/status.h"

namespace statcom_800 {

std::string CollectiveTag(std::initializer_list<std::int64_t> parts) {
  std::string tag;
  tag.reserve(parts.size() * 8);
  for (std::int64_t part : parts) {
    // The unsigned type gives negative parts a defined shift. Bytes go lowest first: 258 becomes
    // 2, 1 and six zeros.
    auto u = static_cast<std::uint64_t>(part);
    for (int i = 0; i < 8; ++i) {
      tag.push_back(static_cast<char>(u & 0xff));
      u >>= 8;
    }
  }
  return tag;
}

int SingleRankCollective::AllGather(const std::string& tag, const std::string& bytes,
                                    std::vector<std::string>& fromEach) {
  (void)tag;
  fromEach.assign(1, bytes);
  return VxTree_800::kSuccess;
}

int SingleRankCollective::AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
                                   std::vector<std::string>& fromEach) {
  (void)tag;
  fromEach.clear();
  if (toEach.size() != 1) return VxTree_800::kInvalidArgument;
  fromEach = toEach;
  return VxTree_800::kSuccess;
}

int SingleRankCollective::Send(const std::string& tag, int destination, const std::string& bytes) {
  if (destination != 0) return VxTree_800::kInvalidArgument;
  std::lock_guard<std::mutex> lock(fMutex);
  fSent[tag].push_back(bytes);
  return VxTree_800::kSuccess;
}

int SingleRankCollective::Receive(const std::string& tag, int source, std::string& bytes) {
  bytes.clear();
  if (source != 0) return VxTree_800::kInvalidArgument;
  std::lock_guard<std::mutex> lock(fMutex);
  auto it = fSent.find(tag);
  if (it == fSent.end()) return VxTree_800::kInvalidArgument;
  // A queue in the map is never empty: Send creates it with a message and Receive erases it with
  // the last one, which also keeps used tags from piling up.
  bytes = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) fSent.erase(it);
  return VxTree_800::kSuccess;
}

}  // namespace statcom_800
