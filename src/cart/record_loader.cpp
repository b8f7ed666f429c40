// The loading of the training records into the root: one pass over the
// host's iterator, a block of records at a time, each block's work shared
// out over the tree's workers (with one thread, done in turn on the calling
// thread). The loading is the root's first pass: the root walks every
// loaded observation (CartNode::Observe). Views given to the root's source
// (a worker's slices of the sorted views) hold their records already: they
// are not written, but their observations are walked as loaded. Records
// get the ids the source gives their load numbers: the load numbers
// themselves, or a worker's global ids.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cart/cart_node.h"
#include "cart/cart_tree_algorithm.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/left_out.h"
#include "cartree/status.h"
#include "cartree/variable_settings.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/settings_queries.h"
#include "statcore/cache_data.h"
#include "statcore/node_data_source.h"
#include "storage/observation.h"

namespace cart_800 {

using VxTree_800::VxStatus;

namespace {

// A weight a record can be counted with: a finite number from 0 up to the
// limit (NaN fails every comparison).
bool CountableWeight(double w) {
  return w >= 0.0 && w <= tree_800::kMaxRecordWeight;
}

// Whether a record can be cached at all (a target the tree can use and
// weights it can count), else the count of the cause that leaves it out.
std::int64_t* LeftOutCause(const VxTree_800::TRecord<double>& r, bool classification,
                           double targetMissing, int fw, int cw, tree_800::LeftOutRecords& left) {
  const double t = r.fpData[0];
  if (t == targetMissing) return &left.missingTarget;
  if (classification) {
    // A class is a code 0, 1, 2, ...: 2.5 is no class, nor is it class 2.
    if (!(t >= 0.0 && t <= ClassCountTable::kMaxClassCode) || t != std::floor(t)) {
      return &left.unusableTarget;
    }
  } else if (!(std::fabs(t) <= tree_800::kMaxTargetMagnitude)) {
    // Larger targets overflow the sums of squares the summaries form.
    return &left.unusableTarget;
  }
  if (fw >= 0 && fw < r.fSize && !CountableWeight(r.fpData[fw])) return &left.frequencyWeight;
  if (cw >= 0 && cw < r.fSize && !CountableWeight(r.fpData[cw])) return &left.caseWeight;
  return nullptr;
}

// Host records copied for the workers, kLoadBlock at a time.
constexpr int kLoadBlock = 8192;

struct RecordBlock {
  std::vector<double> values;
  int count = 0;
  // The iterator ended, or a record too short for the views did: loading
  // stops after this block (and fails for the short record).
  bool last = false;
  bool tooShort = false;
};

}  // namespace

bool CartTreeAlgorithm::PrepareRecord(const double* record, int size,
                                      std::vector<double>& out) const {
  if (fContext.fpSettings == nullptr || fpCache == nullptr || record == nullptr || size < 1) {
    return false;
  }
  const tree_800::CoreSettings& core = *fContext.fpSettings->GetCoreSettings();
  const int width = fpCache->GetTrainSource()->GetRequiredRecordSize();
  if (size < width) return false;
  VxTree_800::TRecord<double> wrapped;
  wrapped.fpData = const_cast<double*>(record);
  wrapped.fSize = size;
  tree_800::LeftOutRecords scratch;
  const int fw = tree_800::FrequencyWeightElement(core);
  if (LeftOutCause(wrapped, IsClassification(), core.GetTarget()->GetMissingValue(), fw,
                   tree_800::CaseWeightElement(core), scratch) != nullptr) {
    return false;
  }
  out.assign(record, record + width);
  if (fw >= 0 && fw < width) out[static_cast<std::size_t>(fw)] = std::floor(out[fw] + 0.5);
  return true;
}

bool CartTreeAlgorithm::Admits(const VxTree_800::TRecord<double>* record, const LoadPlan& plan) {
  if (record == nullptr || record->fpData == nullptr || record->fSize < 1) return false;
  std::int64_t* cause = LeftOutCause(*record, plan.classification, plan.targetMissing,
                                     plan.frequencyWeight, plan.caseWeight, fLeftOut);
  if (cause == nullptr) return true;
  ++*cause;
  return false;
}

int CartTreeAlgorithm::LoadRecords(CartNode& root, bool classification) {
  const tree_800::AlgSettings& settings = *fContext.fpSettings;
  const tree_800::CoreSettings& core = *settings.GetCoreSettings();
  dqg_800::NodeDataSource* source = root.GetDataSource();
  dqg_800::NodeDataSource* cv = fpCache->HasCVSource() ? fpCache->GetCVSource() : nullptr;
  LoadPlan plan;
  plan.classification = classification;
  plan.frequencyWeight = tree_800::FrequencyWeightElement(core);
  plan.caseWeight = tree_800::CaseWeightElement(core);
  plan.targetMissing = core.GetTarget()->GetMissingValue();
  plan.observed = tree_800::SurrogateLimitOf(settings) > 0 ? 1 : source->GetViewCount();

  int code = 0;
  fLeftOut = tree_800::LeftOutRecords();
  fRecordsRead = true;
  source->OpenForLoading();
  if (cv != nullptr) cv->OpenAll(true);
  try {
    LoadBlocks(root, plan);
  } catch (const VxStatus& status) {
    code = status.GetCode();
  }
  // A view whose last records cannot be flushed has lost them.
  if (source->CloseAfterLoading() != 0 && code == 0) code = VxTree_800::kCachingFailed;
  if (cv != nullptr && cv->CloseAll() != 0 && code == 0) code = VxTree_800::kCachingFailed;
  if (code != 0) return code;
  return fpTrain->Status() == VxTree_800::kIteratorInterrupted ? VxTree_800::kInterrupted
                                                               : VxTree_800::kSuccess;
}

void CartTreeAlgorithm::LoadBlocks(CartNode& root, const LoadPlan& plan) {
  dqg_800::NodeDataSource& source = *root.GetDataSource();
  dqg_800::NodeDataSource* cv = fpCache->HasCVSource() ? fpCache->GetCVSource() : nullptr;
  const int width =
      std::max(source.GetRequiredRecordSize(), cv == nullptr ? 1 : cv->GetRequiredRecordSize());
  const auto stride = static_cast<std::size_t>(width);
  const int views = source.GetViewCount();
  const int observed = std::min(plan.observed, views);
  const int fw = plan.frequencyWeight;
  // The root's pass fills observations of its own: the view writers fill theirs.
  std::vector<std::unique_ptr<dqg_800::Observation>> observations;
  for (int i = 0; i < observed; ++i) {
    observations.emplace_back(
        new dqg_800::Observation(source.GetTemplates()[static_cast<std::size_t>(i)]));
  }
  // The host's record stays as it is: the block holds a copy, with the
  // frequency weight rounded.
  const auto fill = [&](RecordBlock& b) {
    b.count = 0;
    b.values.resize(static_cast<std::size_t>(kLoadBlock) * stride);
    while (b.count < kLoadBlock) {
      if (fpTrain->Next() != 0) {
        b.last = true;
        return;
      }
      const VxTree_800::TRecord<double>* record = fpTrain->Current();
      if (!Admits(record, plan)) continue;
      if (record->fSize < width) {
        b.last = b.tooShort = true;
        return;
      }
      double* to = b.values.data() + static_cast<std::size_t>(b.count) * stride;
      std::memcpy(to, record->fpData, sizeof(double) * stride);
      if (fw >= 0) to[fw] = std::floor(to[fw] + 0.5);
      ++b.count;
    }
  };

  // The schedule of a block: the tasks of one loop of the workers, each
  // keeping the records' order. Views with files of their own are written
  // side by side: the root's pass writes the views it walks as it walks them,
  // another task adds the class counts, one task each writes the other views
  // and one loads the cross-validation source. Views that share a staging
  // file or a host's storage have one writer: one task does it all, record
  // by record, as one thread would. The calling thread reads the next block
  // from the host's iterator meanwhile: the monitor runs on it.
  enum TaskKind { kRootPass, kClassCounts, kView, kCrossValidation, kEverything };
  struct Task {
    TaskKind kind;
    int view;
  };
  std::vector<Task> schedule;
  if (source.ViewsWriteApart() && (cv == nullptr || cv->ViewsWriteApart())) {
    schedule.push_back({kRootPass, 0});
    if (plan.classification) schedule.push_back({kClassCounts, 0});
    for (int i = observed; i < views; ++i) {
      if (!source.IsGiven(i)) schedule.push_back({kView, i});
    }
    if (cv != nullptr) schedule.push_back({kCrossValidation, 0});
  } else {
    schedule.push_back({kEverything, 0});
  }
  VxTree_800::WorkerPool& workers = Workers();
  RecordBlock blocks[2];
  fill(blocks[0]);
  for (int current = 0;; current = 1 - current) {
    RecordBlock& b = blocks[current];
    RecordBlock& next = blocks[1 - current];
    bool readNext = b.last;
    if (b.count > 0) {
      const std::int32_t first = source.GetLoadedCount();
      const auto record = [&](int r) {
        return b.values.data() + static_cast<std::size_t>(r) * stride;
      };
      // The cross-validation source reads each record in place; the wrapper
      // owns nothing.
      const auto loadCv = [&](int r) {
        VxTree_800::TRecord<double> wrapped;
        wrapped.fSize = width;
        wrapped.fpData = record(r);
        cv->Load(wrapped);
      };
      const auto run = [&](const Task& task) {
        switch (task.kind) {
          case kRootPass:
            // Each observation is written before the walk, which may recode
            // a nominal value in place.
            for (int r = 0; r < b.count; ++r) {
              for (int i = 0; i < observed; ++i) {
                dqg_800::Observation& o = *observations[static_cast<std::size_t>(i)];
                source.FillObservation(i, record(r), source.IdOf(first + r), o);
                if (!source.IsGiven(i)) source.GetView(i)->Write(o);
                root.Observe(o, i);
              }
            }
            break;
          case kClassCounts:
            for (int r = 0; r < b.count; ++r) fCountTable.AddRecord(record(r));
            break;
          case kView:
            source.LoadView(task.view, record(0), width, b.count, first);
            break;
          case kCrossValidation:
            for (int r = 0; r < b.count; ++r) loadCv(r);
            break;
          case kEverything:
            for (int r = 0; r < b.count; ++r) {
              const std::vector<dqg_800::Observation*>& written =
                  source.LoadRecord(record(r), width, source.IdOf(first + r));
              for (int i = 0; i < observed; ++i)
                root.Observe(*written[static_cast<std::size_t>(i)], i);
              if (plan.classification) fCountTable.AddRecord(record(r));
              if (cv != nullptr) loadCv(r);
            }
            break;
        }
      };
      workers.ParallelFor(
          static_cast<int>(schedule.size()),
          [&](int k) { run(schedule[static_cast<std::size_t>(k)]); },
          [&](int) {
            if (!readNext) {
              readNext = true;
              fill(next);
            }
            return true;
          });
      source.AddLoaded(b.count);
    }
    if (b.tooShort) throw VxStatus(VxTree_800::kCachingFailed, false);
    if (b.last) return;
    if (!readNext) fill(next);
  }
}

}  // namespace cart_800
