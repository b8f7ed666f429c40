// Host-format records rebuilt from the cached observations of one node data
// view, so that a fold tree of cross-validation is fed through the same entry
// point a host uses. The view must hold every variable in core-settings
// order (the cross-validation view, or the root's first view).
//
// With a fold sampler, each observation is handed out with only its weight
// units that fall into the requested part of the fold (0 the training folds,
// 1 the held-out fold): an observation with none there is skipped, one with
// some carries their number as its frequency weight. The sampler is asked
// exactly once per observation, in view order, so a training pass and a
// held-out pass with samplers seeded alike divide every observation's units
// between them without overlap.
#ifndef CARTREE_STATCORE_REC_VIEW_ITERATOR_H
#define CARTREE_STATCORE_REC_VIEW_ITERATOR_H

#include <cstdint>

#include "cartree/records.h"

namespace dqg_800 {
class NodeDataViewIterator;
}

namespace statcom_800 {

class CVSampler;

class RecViewIterator : public VxTree_800::ARecordIterator {
 public:
  // source and sampler are not owned; sampler may be null (every observation
  // once, with its own weight). n: the number of predictors.
  RecViewIterator(dqg_800::NodeDataViewIterator* source, int n, bool hasFrequencyWeight,
                  bool hasCaseWeight, CVSampler* sampler, int part);
  RecViewIterator(const RecViewIterator&) = delete;
  RecViewIterator& operator=(const RecViewIterator&) = delete;
  ~RecViewIterator() override;

  int Next() override;
  // The record of the current observation, skipping forward past those with
  // no unit in the requested part; null at the end of the view. Asking again
  // before Next() answers the same record without drawing again.
  VxTree_800::TRecord<double>* Current() override;
  int Status() override;

 private:
  // Steps to the next observation with units in the part and fills the record.
  VxTree_800::TRecord<double>* Fill();

  dqg_800::NodeDataViewIterator* fpSource;
  VxTree_800::TRecord<double> fRecord;
  std::int32_t fPosition;
  CVSampler* fpSampler;
  std::int32_t fPart;
  bool fHasFrequencyWeight;
  bool fHasCaseWeight;
  std::int32_t fPredictorCount;
  // What Current() answered since the last Next(), when it was asked.
  bool fAnswered;
  VxTree_800::TRecord<double>* fpAnswer;
};

}  // namespace statcom_800

#endif
