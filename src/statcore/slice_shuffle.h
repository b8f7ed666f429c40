// The one large exchange of a growth spread over several workers ("ranks"):
// before the growth, every entry (id, target, value, weights) of every sorted
// view of every rank's rows travels to the rank that holds its slice, where
// the slices are sorted by (value, id) and given to the tree's root, so that
// the ranks' slices, taken in rank order, are each view of all the rows
// sorted by (value, id).
//
// What a rank does, in order:
//   1. Sets the global ids of its rows on the root's source (the id runs),
//      which the loading then gives the row view.
//   2. Takes the sample of every sorted view (the records SliceSplitters::
//      InSample picks by global id) and all-gathers it, together with what
//      every rank must agree on (rank count, views and entry lengths, the
//      total, the ranges of its ids); every rank builds the same splitters.
//   3. Streams its entries, view after view, to their slice holders in
//      rounds of AllToAll: at most batchBytes of entries per round (each
//      peer's payload at most batchBytes / (size - 1), at least one entry),
//      so a rank holds about 2 x batchBytes in flight whatever the data.
//      Entries of its own slice go straight to its depot; a round also
//      comes after every batchBytes of entries made, kept ones included, so
//      that the ranks go at one pace, however many entries stay at home (a
//      rank waits in a round for the others' rounds). Every rank takes
//      part in every round, a rank whose entries are all sent with empty
//      payloads, until every rank says it is done; a payload carries the
//      entries of one view only, so a round also ends where a rank moves to
//      the next view. Received entries are appended to the slice depots as
//      they come.
//   4. Sorts its slices by (value, id) and, once every rank has said that its
//      slices are sorted, gives them to the root (GiveSortedView).
// The caller then grows the tree (its loading writes the row view from the
// same rows).
//
// The entries travel as the bytes of the library's own view records
// (doubles, native byte order), read back as they were written: every rank
// runs the same build of the library on the same kind of machine, which the
// host checks when the ranks meet.
//
// Failure. Whatever ends one rank's shuffle ends every rank's, with the same
// code, and leaves nothing given and no file of the slices:
//   10031 (kCachingFailed): the collective failed (a peer died, the fit was
//         aborted), a slice could not be written or sorted on some rank, or
//         a payload was malformed;
//   1 (kInterrupted): a stop was requested on some rank (the tree's
//         RequestStop or its interrupt poller, polled before the stream,
//         every few thousand entries, before each round once a rank's own
//         entries are all out, and before each sort), and no write failed;
//   10004 (kInvalidArgument): the ranks do not fit together: rows that are
//         not given (a null array, a record shorter than the views read),
//         ids outside [0, total) or not tiling it across the ranks, counts
//         that do not sum to the total, ranks of different views or entry
//         lengths, a tree whose root was loaded or given views already.
// A rank that fails on its own tells the others in the next round (or in
// the final agreement), so none waits for it; only a failure of the
// collective itself ends a rank at once, and then the collective has
// stopped every rank. A host that stops the collective as soon as one rank
// returns a failure (ThreadCollectiveGroup::Run does) may catch a peer
// still inside the exchange that told it: that peer ends with 10031. A rank
// without rows takes part like any other and holds its slice of every view.
#ifndef CARTREE_STATCORE_SLICE_SHUFFLE_H
#define CARTREE_STATCORE_SLICE_SHUFFLE_H

#include <cstdint>
#include <vector>

#include "statcore/collective.h"
#include "statcore/node_data_source.h"

namespace tree_800 {
class TreeAlgorithm;
}

namespace statcom_800 {

// One rank's records as its tree's loader keeps them: `count` records of
// `width` doubles each (at least the record width the views read), row
// after row, every one a record the loader admits, in the order the tree's
// iterator yields them. A frequency weight is rounded here as the loader
// rounds it. idRuns: the global ids (a run per partition, as
// NodeDataSource::SetIdRuns takes them; runs of empty partitions, which
// repeat the next run's first load number, may be listed); empty: the ids
// are the load numbers. total: the records of all ranks, at most 2^31 - 1.
struct RankRecords {
  const double* values = nullptr;
  std::int32_t count = 0;
  int width = 0;
  std::vector<dqg_800::NodeDataSource::IdRun> idRuns;
  std::int64_t total = 0;
};

struct ShuffleOptions {
  // The entries a rank sends in one round, all peers together.
  static constexpr std::int64_t kDefaultBatchBytes = std::int64_t{4} << 20;
  std::int64_t batchBytes = kDefaultBatchBytes;
  // The first part of the exchanges' tags, so that two trees on one
  // collective do not meet: CollectiveTag({treeNumber, kShuffleTagNode,
  // step}), whose node part no node number takes.
  std::int64_t treeNumber = 0;
  static constexpr std::int64_t kShuffleTagNode = -2;
};

// What one rank moved. Bytes count everything this rank handed to the
// collective for other ranks, or got from them: payloads with their headers,
// the gathered sample and the final agreement included (a gather's payload
// once per peer); the rank's own entries never travel.
struct ShuffleCounts {
  std::int64_t bytesSent = 0;
  std::int64_t bytesReceived = 0;
  // Entry bytes alone (entries x their record length), sent and received.
  std::int64_t entryBytesSent = 0;
  std::int64_t entryBytesReceived = 0;
  // Entries by destination and by source rank; this rank's own entry counts
  // those it kept for its own slices.
  std::vector<std::int64_t> entriesTo;
  std::vector<std::int64_t> entriesFrom;
  // AllToAll rounds taken part in: the same on every rank.
  std::int64_t rounds = 0;
  // The largest bytes of one round sent and received (headers included).
  std::int64_t largestRoundSent = 0;
  std::int64_t largestRoundReceived = 0;
  // Entries in this rank's slice of each sorted view, by view index of the
  // root's source (0 for views that are not sorted).
  std::vector<std::int64_t> sliceEntries;
};

// The shuffle of this rank; every rank of the collective calls it with the
// same options, its own records and a tree made by the factory over an
// iterator of these records, not grown yet. On success (0) every sorted view
// of the tree's root is this rank's slice, given, and the id runs are set:
// tree.Grow() then loads the row view. On failure nothing is given; the
// code is the same on every rank. counts: may be null.
int ShuffleToSlices(tree_800::TreeAlgorithm& tree, Collective& group, const RankRecords& records,
                    const ShuffleOptions& options, ShuffleCounts* counts);

}  // namespace statcom_800

#endif
