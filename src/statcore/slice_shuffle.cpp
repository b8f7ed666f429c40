#include "statcore/slice_shuffle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "model/settings_queries.h"
#include "statcore/cache_data.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/stop_state.h"
#include "storage/observation.h"
#include "storage/slice_depots.h"
#include "storage/slice_splitters.h"
#include "storage/view_template.h"

namespace statcom_800 {

namespace {

using dqg_800::NodeDataSource;
using dqg_800::Observation;
using dqg_800::SliceDepots;
using dqg_800::SliceKey;
using dqg_800::SliceSplitters;
using dqg_800::ViewTemplate;

// What a rank tells the others in every message: it has more entries to
// send, it is done, or it ends the shuffle (the worst state wins).
enum RankState : std::int32_t { kMore = 0, kDone = 1, kStopped = 2, kInvalid = 3, kFailed = 4 };

// The steps of the shuffle's tags.
enum Step : std::int64_t { kSetup = 1, kRound = 2, kAgreement = 3 };

// The header of a round's payload: the sender's state and the view index
// (into the shuffle's sorted views) of the entries that follow.
constexpr std::size_t kRoundHeader = 2 * sizeof(std::int32_t);

// Entries made between two polls of the stop.
constexpr std::int64_t kPollEvery = 4096;

// Plain numbers appended in the order written.
template <typename T>
void Put(std::string& out, T x) {
  out.append(reinterpret_cast<const char*>(&x), sizeof x);
}

// Reads numbers back; a payload too short leaves it failed.
class Reader {
 public:
  explicit Reader(const std::string& in) : fIn(in) {}
  template <typename T>
  T Get() {
    T x{};
    if (!Has(sizeof x)) {
      fFailed = true;
      return x;
    }
    std::memcpy(&x, fIn.data() + fPos, sizeof x);
    fPos += sizeof x;
    return x;
  }
  bool Has(std::size_t bytes) const { return !fFailed && fIn.size() - fPos >= bytes; }
  bool Failed() const { return fFailed; }
  bool AtEnd() const { return !fFailed && fPos == fIn.size(); }

 private:
  const std::string& fIn;
  std::size_t fPos = 0;
  bool fFailed = false;
};

// The code every rank ends with, from the worst state any rank reported.
int CodeOf(std::int32_t worst) {
  switch (worst) {
    case kFailed:
      return VxTree_800::kCachingFailed;
    case kInvalid:
      return VxTree_800::kInvalidArgument;
    case kStopped:
      return VxTree_800::kInterrupted;
    default:
      return VxTree_800::kSuccess;
  }
}

struct IdRange {
  std::int64_t first;
  std::int64_t length;
};

// The shuffle of one rank, step by step.
class Shuffle {
 public:
  Shuffle(Collective& group, const RankRecords& records, const ShuffleOptions& options,
          ShuffleCounts& counts)
      : fGroup(group),
        fRecords(records),
        fOptions(options),
        fCounts(counts),
        fRank(group.Rank()),
        fSize(group.Size()) {}

  int Run(tree_800::TreeAlgorithm& tree);

 private:
  // Checks what this rank can check alone and sets the id runs; kMore or
  // kInvalid.
  std::int32_t Prepare(tree_800::TreeAlgorithm& tree);
  // The gathered sample and agreement; the splitters. 0, or the code every
  // rank ends with.
  int Setup(std::int32_t state);
  // A record as the loader reads it: the frequency weight rounded.
  const double* RecordOf(std::int32_t load);
  // Streams this rank's entries and takes part in rounds until every rank is
  // done; 0 or the code every rank ends with.
  int Stream();
  // One round: sends the outboxes with fState, appends what arrives. 0 to go
  // on, -1 when every rank is done, else the code every rank ends with.
  int Round();
  // Sorts the slices, agrees and gives them; the final code.
  int Finish();
  void LocalFailure(std::int32_t state) { fState = std::max(fState, state); }
  // Polls the stops: the collective's (a failure, returned) and the tree's
  // (recorded, told in the next round).
  bool CollectiveStopped() const { return fGroup.Stopped(); }
  void PollStop();

  Collective& fGroup;
  const RankRecords& fRecords;
  const ShuffleOptions& fOptions;
  ShuffleCounts& fCounts;
  const int fRank;
  const int fSize;

  NodeDataSource* fpSource = nullptr;
  StopState* fpStop = nullptr;
  int fFrequencyWeight = -1;
  // The source's sorted views and their templates.
  std::vector<int> fViews;
  std::vector<const ViewTemplate*> fTemplates;
  std::vector<IdRange> fIdRanges;
  std::vector<SliceSplitters> fSplitters;
  std::unique_ptr<SliceDepots> fDepots;
  // A record with its frequency weight rounded, when it was not whole.
  std::vector<double> fRounded;

  // This rank's state, sent with every message.
  std::int32_t fState = kMore;
  // Per destination: the entries waiting, all of one view (fOutView).
  std::vector<std::string> fOut;
  std::vector<int> fOutView;
  // The bytes of entries one peer's payload may carry.
  std::size_t fPeerBytes = 0;
  std::vector<double> fIncoming;
  std::int64_t fMadeSincePoll = 0;
  // Entry bytes made (sent or kept) since the last round.
  std::int64_t fMadeSinceRound = 0;
};

std::int32_t Shuffle::Prepare(tree_800::TreeAlgorithm& tree) {
  auto* common = dynamic_cast<CommonTreeAlgorithm*>(&tree);
  if (common == nullptr || common->GetCache() == nullptr) return kInvalid;
  fpSource = common->GetCache()->GetTrainSource();
  fpStop = &common->GetStopState();
  if (fpSource == nullptr || fpSource->GetLoadedCount() != 0) return kInvalid;
  {
    std::unique_ptr<tree_800::AlgSettings> settings(common->GetSettings());
    if (settings == nullptr || settings->GetCoreSettings() == nullptr) return kInvalid;
    fFrequencyWeight = tree_800::FrequencyWeightElement(*settings->GetCoreSettings());
  }
  for (int i = 0; i < fpSource->GetViewCount(); ++i) {
    const ViewTemplate* t = fpSource->GetTemplates()[static_cast<std::size_t>(i)];
    if (t->GetSortPosition() < 0) continue;
    if (fpSource->IsGiven(i)) return kInvalid;
    fViews.push_back(i);
    fTemplates.push_back(t);
  }
  const RankRecords& r = fRecords;
  if (r.count < 0 || (r.count > 0 && r.values == nullptr) ||
      r.width < fpSource->GetRequiredRecordSize() || r.total < r.count ||
      r.total > std::numeric_limits<std::int32_t>::max()) {
    return kInvalid;
  }
  // Runs of empty partitions share their first load number with the next
  // run: the next one's ids are the ones given.
  std::vector<NodeDataSource::IdRun> runs;
  for (std::size_t j = 0; j < r.idRuns.size(); ++j) {
    if (j + 1 < r.idRuns.size() && r.idRuns[j + 1].firstLoad == r.idRuns[j].firstLoad) continue;
    runs.push_back(r.idRuns[j]);
  }
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const std::int64_t end = j + 1 < runs.size() ? runs[j + 1].firstLoad : r.count;
    const std::int64_t length = end - runs[j].firstLoad;
    if (length < 0) return kInvalid;
    if (length == 0) continue;
    if (runs[j].firstId < 0 || runs[j].firstId + length > r.total) return kInvalid;
    fIdRanges.push_back({runs[j].firstId, length});
  }
  if (runs.empty() && r.count > 0) fIdRanges.push_back({0, r.count});
  try {
    fpSource->SetIdRuns(runs);
  } catch (...) {
    return kInvalid;
  }
  return kMore;
}

const double* Shuffle::RecordOf(std::int32_t load) {
  const double* record =
      fRecords.values + static_cast<std::size_t>(load) * static_cast<std::size_t>(fRecords.width);
  if (fFrequencyWeight < 0 || fFrequencyWeight >= fRecords.width) return record;
  const double w = record[fFrequencyWeight];
  const double rounded = std::floor(w + 0.5);
  if (rounded == w) return record;
  fRounded.assign(record, record + fRecords.width);
  fRounded[static_cast<std::size_t>(fFrequencyWeight)] = rounded;
  return fRounded.data();
}

int Shuffle::Setup(std::int32_t state) {
  const auto views = static_cast<std::int32_t>(fViews.size());
  // The sample: the ids, then each view's values, of the records it picks.
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> loads;
  std::string payload;
  if (state == kMore) {
    const std::int64_t sampleSize = SliceSplitters::SampleSize(fRecords.total, fSize);
    for (std::int32_t load = 0; load < fRecords.count; ++load) {
      const std::int32_t id = fpSource->IdOf(load);
      if (SliceSplitters::InSample(id, fRecords.total, sampleSize)) {
        ids.push_back(id);
        loads.push_back(load);
      }
    }
  }
  Put<std::int32_t>(payload, state);
  Put<std::int32_t>(payload, fSize);
  Put<std::int32_t>(payload, views);
  Put<std::int32_t>(payload, static_cast<std::int32_t>(fIdRanges.size()));
  Put<std::int64_t>(payload, fRecords.total);
  Put<std::int64_t>(payload, fRecords.count);
  for (const ViewTemplate* t : fTemplates) Put<std::int32_t>(payload, t->GetRecordLength());
  for (const IdRange& range : fIdRanges) {
    Put<std::int64_t>(payload, range.first);
    Put<std::int64_t>(payload, range.length);
  }
  Put<std::int64_t>(payload, static_cast<std::int64_t>(ids.size()));
  for (std::int32_t id : ids) Put<std::int32_t>(payload, id);
  for (std::size_t k = 0; k < fViews.size(); ++k) {
    Observation entry(fTemplates[k]);
    for (std::size_t j = 0; j < ids.size(); ++j) {
      fpSource->FillObservation(fViews[k], RecordOf(loads[j]), ids[j], entry);
      Put<double>(payload, entry.GetKey());
    }
  }

  std::vector<std::string> all;
  if (fGroup.AllGather(
          CollectiveTag({fOptions.treeNumber, ShuffleOptions::kShuffleTagNode, kSetup}), payload,
          all) != 0 ||
      static_cast<int>(all.size()) != fSize) {
    return VxTree_800::kCachingFailed;
  }
  fCounts.bytesSent += static_cast<std::int64_t>(payload.size()) * (fSize - 1);
  for (int s = 0; s < fSize; ++s) {
    if (s != fRank) fCounts.bytesReceived += static_cast<std::int64_t>(all[s].size());
  }

  // Every rank reads the same payloads, so every rank comes to the same
  // verdict.
  std::int32_t worst = kMore;
  bool fits = true;
  std::int64_t counted = 0;
  std::vector<IdRange> ranges;
  std::vector<std::vector<SliceKey>> samples(fViews.size());
  for (int s = 0; s < fSize; ++s) {
    Reader in(all[static_cast<std::size_t>(s)]);
    worst = std::max(worst, in.Get<std::int32_t>());
    const auto size = in.Get<std::int32_t>();
    const auto viewCount = in.Get<std::int32_t>();
    const auto rangeCount = in.Get<std::int32_t>();
    const auto total = in.Get<std::int64_t>();
    counted += in.Get<std::int64_t>();
    if (in.Failed()) return VxTree_800::kCachingFailed;
    if (size != fSize || viewCount != views || total != fRecords.total || rangeCount < 0) {
      fits = false;
      continue;
    }
    for (std::size_t k = 0; k < fViews.size(); ++k) {
      if (in.Get<std::int32_t>() != fTemplates[k]->GetRecordLength()) fits = false;
    }
    for (std::int32_t j = 0; j < rangeCount && !in.Failed(); ++j) {
      const auto first = in.Get<std::int64_t>();
      const auto length = in.Get<std::int64_t>();
      ranges.push_back({first, length});
    }
    const auto n = in.Get<std::int64_t>();
    if (in.Failed() || n < 0 || n > std::numeric_limits<std::int32_t>::max() ||
        !in.Has(static_cast<std::size_t>(n) *
                (sizeof(std::int32_t) + sizeof(double) * fViews.size()))) {
      return VxTree_800::kCachingFailed;
    }
    std::vector<std::int32_t> sampleIds(static_cast<std::size_t>(n));
    for (std::int32_t& id : sampleIds) id = in.Get<std::int32_t>();
    for (std::size_t k = 0; k < fViews.size(); ++k) {
      for (std::int32_t id : sampleIds) samples[k].push_back({in.Get<double>(), id});
    }
    if (!in.AtEnd()) return VxTree_800::kCachingFailed;
  }
  if (worst != kMore) return CodeOf(worst);
  // The ranks' ids must be 0 .. total - 1, each once.
  std::sort(ranges.begin(), ranges.end(),
            [](const IdRange& a, const IdRange& b) { return a.first < b.first; });
  std::int64_t next = 0;
  for (const IdRange& range : ranges) {
    if (range.first != next || range.length <= 0) fits = false;
    next = range.first + range.length;
  }
  if (!fits || next != fRecords.total || counted != fRecords.total) {
    return VxTree_800::kInvalidArgument;
  }
  for (std::vector<SliceKey>& sample : samples) fSplitters.emplace_back(std::move(sample), fSize);
  return 0;
}

void Shuffle::PollStop() {
  if (fpStop != nullptr && fpStop->Poll() != 0) LocalFailure(kStopped);
}

int Shuffle::Round() {
  fMadeSinceRound = 0;
  std::vector<std::string> toEach(static_cast<std::size_t>(fSize));
  std::int64_t sent = 0;
  for (int d = 0; d < fSize; ++d) {
    if (d == fRank) continue;
    std::string& payload = toEach[static_cast<std::size_t>(d)];
    std::string& out = fOut[static_cast<std::size_t>(d)];
    const bool entries = fState <= kDone;
    payload.reserve(kRoundHeader + (entries ? out.size() : 0));
    Put<std::int32_t>(payload, fState);
    Put<std::int32_t>(payload, fOutView[static_cast<std::size_t>(d)]);
    if (entries && !out.empty()) {
      payload.append(out);
      const std::int32_t length =
          fTemplates[static_cast<std::size_t>(fOutView[static_cast<std::size_t>(d)])]
              ->GetRecordLength();
      const auto n = static_cast<std::int64_t>(out.size()) / length;
      fCounts.entriesTo[static_cast<std::size_t>(d)] += n;
      fCounts.entryBytesSent += static_cast<std::int64_t>(out.size());
    }
    out.clear();
    sent += static_cast<std::int64_t>(payload.size());
  }
  std::vector<std::string> fromEach;
  const int code =
      fGroup.AllToAll(CollectiveTag({fOptions.treeNumber, ShuffleOptions::kShuffleTagNode, kRound}),
                      toEach, fromEach);
  toEach.clear();
  if (code != 0 || static_cast<int>(fromEach.size()) != fSize) return VxTree_800::kCachingFailed;
  ++fCounts.rounds;
  fCounts.bytesSent += sent;
  fCounts.largestRoundSent = std::max(fCounts.largestRoundSent, sent);

  // The worst state of the round, the same on every rank: this rank's own
  // counts too.
  std::int32_t worst = fState;
  bool allDone = fState == kDone;
  std::int64_t received = 0;
  for (int s = 0; s < fSize; ++s) {
    if (s == fRank) continue;
    const std::string& payload = fromEach[static_cast<std::size_t>(s)];
    received += static_cast<std::int64_t>(payload.size());
    if (payload.size() < kRoundHeader) return VxTree_800::kCachingFailed;
    std::int32_t state = 0;
    std::int32_t view = 0;
    std::memcpy(&state, payload.data(), sizeof state);
    std::memcpy(&view, payload.data() + sizeof state, sizeof view);
    if (state < kMore || state > kFailed) return VxTree_800::kCachingFailed;
    worst = std::max(worst, state);
    allDone = allDone && state == kDone;
  }
  fCounts.bytesReceived += received;
  fCounts.largestRoundReceived = std::max(fCounts.largestRoundReceived, received);
  if (worst > kDone) return CodeOf(worst);

  for (int s = 0; s < fSize; ++s) {
    if (s == fRank) continue;
    const std::string& payload = fromEach[static_cast<std::size_t>(s)];
    const std::size_t bytes = payload.size() - kRoundHeader;
    if (bytes == 0) continue;
    std::int32_t view = 0;
    std::memcpy(&view, payload.data() + sizeof(std::int32_t), sizeof view);
    if (view < 0 || view >= static_cast<std::int32_t>(fViews.size())) {
      return VxTree_800::kCachingFailed;
    }
    const auto length =
        static_cast<std::size_t>(fTemplates[static_cast<std::size_t>(view)]->GetRecordLength());
    if (bytes % length != 0) return VxTree_800::kCachingFailed;
    const auto n = static_cast<std::int64_t>(bytes / length);
    fCounts.entriesFrom[static_cast<std::size_t>(s)] += n;
    fCounts.entryBytesReceived += static_cast<std::int64_t>(bytes);
    if (fState > kDone) continue;
    // The depot reads doubles: the bytes are copied out of the payload,
    // whose buffer need not be aligned for them.
    fIncoming.resize(bytes / sizeof(double));
    std::memcpy(fIncoming.data(), payload.data() + kRoundHeader, bytes);
    try {
      fDepots->Append(view, fIncoming.data(), n);
    } catch (...) {
      LocalFailure(kFailed);
    }
  }
  return allDone ? -1 : 0;
}

int Shuffle::Stream() {
  fOut.assign(static_cast<std::size_t>(fSize), std::string());
  fOutView.assign(static_cast<std::size_t>(fSize), 0);
  std::size_t longest = 0;
  for (const ViewTemplate* t : fTemplates) {
    longest = std::max(longest, static_cast<std::size_t>(t->GetRecordLength()));
  }
  const std::int64_t batch = std::max<std::int64_t>(fOptions.batchBytes, 1);
  fPeerBytes =
      std::max<std::size_t>(static_cast<std::size_t>(batch / std::max(fSize - 1, 1)), longest);
  // A round the stream must take part in now; its outcome.
  int code = 0;
  const auto round = [&]() {
    code = Round();
    return code == 0;
  };
  PollStop();
  for (std::size_t k = 0; k < fViews.size() && fState == kMore; ++k) {
    Observation entry(fTemplates[k]);
    const std::size_t length = static_cast<std::size_t>(entry.GetRecordLength());
    const auto view = static_cast<int>(k);
    for (std::int32_t load = 0; load < fRecords.count; ++load) {
      if (++fMadeSincePoll >= kPollEvery) {
        fMadeSincePoll = 0;
        if (CollectiveStopped()) return VxTree_800::kCachingFailed;
        PollStop();
        if (fState != kMore) break;
      }
      fpSource->FillObservation(fViews[k], RecordOf(load), fpSource->IdOf(load), entry);
      const int slice = fSplitters[k].SliceOf(entry);
      bool full = false;
      if (slice == fRank) {
        try {
          fDepots->Append(view, entry);
        } catch (...) {
          LocalFailure(kFailed);
          break;
        }
        ++fCounts.entriesTo[static_cast<std::size_t>(fRank)];
      } else {
        std::string& out = fOut[static_cast<std::size_t>(slice)];
        if (!out.empty() && fOutView[static_cast<std::size_t>(slice)] != view) {
          if (!round()) return code;
          if (fState != kMore) break;
        }
        fOutView[static_cast<std::size_t>(slice)] = view;
        out.append(entry.GetData(), length);
        full = out.size() + length > fPeerBytes;
      }
      // A round also after every batch of entries made, kept ones too, so
      // that a rank whose entries stay mostly at home does not hold up the
      // others' rounds until it has made them all.
      fMadeSinceRound += static_cast<std::int64_t>(length);
      if (fSize > 1 && (full || fMadeSinceRound >= batch)) {
        if (!round()) return code;
        if (fState != kMore) break;
      }
    }
  }
  if (fState == kMore) fState = kDone;
  if (fSize == 1) return CodeOf(fState);
  // Rounds until every rank is done; a rank that stopped or failed ends
  // them at once.
  do {
    PollStop();
  } while (round());
  return code < 0 ? 0 : code;
}

int Shuffle::Finish() {
  std::int32_t state = fState == kDone ? kMore : fState;
  for (int k = 0; k < fDepots->GetCount() && state == kMore; ++k) {
    if (CollectiveStopped()) return VxTree_800::kCachingFailed;
    if (fpStop != nullptr && fpStop->Poll() != 0) {
      state = kStopped;
      break;
    }
    try {
      fDepots->Sort(k);
    } catch (...) {
      state = kFailed;
    }
  }
  std::string mine;
  Put<std::int32_t>(mine, state);
  std::vector<std::string> all;
  if (fGroup.AllGather(
          CollectiveTag({fOptions.treeNumber, ShuffleOptions::kShuffleTagNode, kAgreement}), mine,
          all) != 0 ||
      static_cast<int>(all.size()) != fSize) {
    return VxTree_800::kCachingFailed;
  }
  fCounts.bytesSent += static_cast<std::int64_t>(mine.size()) * (fSize - 1);
  std::int32_t worst = kMore;
  for (int s = 0; s < fSize; ++s) {
    const std::string& payload = all[static_cast<std::size_t>(s)];
    if (s != fRank) fCounts.bytesReceived += static_cast<std::int64_t>(payload.size());
    Reader in(payload);
    const auto theirs = in.Get<std::int32_t>();
    if (!in.AtEnd() || theirs < kMore || theirs > kFailed) return VxTree_800::kCachingFailed;
    worst = std::max(worst, theirs);
  }
  if (worst != kMore) return CodeOf(worst);
  for (std::size_t k = 0; k < fViews.size(); ++k) {
    fCounts.sliceEntries[static_cast<std::size_t>(fViews[k])] =
        fDepots->GetEntryCount(static_cast<int>(k));
  }
  // Every rank's slices are sorted: they go to the root. A view refused
  // here fails this rank alone (the transport stops the others once it
  // reports the failure); the source owns what it took.
  try {
    for (std::size_t k = 0; k < fViews.size(); ++k) {
      fpSource->GiveSortedView(fViews[k], fDepots->Take(static_cast<int>(k)));
    }
  } catch (...) {
    return VxTree_800::kCachingFailed;
  }
  return 0;
}

int Shuffle::Run(tree_800::TreeAlgorithm& tree) {
  fCounts = ShuffleCounts();
  fCounts.entriesTo.assign(static_cast<std::size_t>(std::max(fSize, 1)), 0);
  fCounts.entriesFrom.assign(static_cast<std::size_t>(std::max(fSize, 1)), 0);
  if (fSize < 1 || fRank < 0 || fRank >= fSize || fGroup.Stopped()) {
    return VxTree_800::kCachingFailed;
  }
  const std::int32_t prepared = Prepare(tree);
  if (fpSource != nullptr) {
    fCounts.sliceEntries.assign(static_cast<std::size_t>(fpSource->GetViewCount()), 0);
  }
  const int agreed = Setup(prepared);
  if (agreed != 0) return agreed;
  try {
    fDepots.reset(new SliceDepots(fTemplates, fpSource->GetEnvironment()));
  } catch (...) {
    // Told to the others in the first round.
    LocalFailure(kFailed);
  }
  const int streamed = Stream();
  if (streamed != 0) return streamed;
  fCounts.entriesFrom[static_cast<std::size_t>(fRank)] =
      fCounts.entriesTo[static_cast<std::size_t>(fRank)];
  return Finish();
}

}  // namespace

int ShuffleToSlices(tree_800::TreeAlgorithm& tree, Collective& group, const RankRecords& records,
                    const ShuffleOptions& options, ShuffleCounts* counts) {
  ShuffleCounts own;
  ShuffleCounts& out = counts != nullptr ? *counts : own;
  try {
    Shuffle shuffle(group, records, options, out);
    return shuffle.Run(tree);
  } catch (const VxTree_800::VxStatus& status) {
    return status.GetCode() != 0 ? status.GetCode() : VxTree_800::kCachingFailed;
  } catch (...) {
    // Memory, or a view that could not be filled: this rank fails, and the
    // transport stops the others when it reports the failure.
    return VxTree_800::kCachingFailed;
  }
}

}  // namespace statcom_800
