// The fold sampler of cross-validation: divides each learning record's
// weight units between the training folds and the held-out fold of one fold
// tree. Records are presented in one fixed order, once each.
#ifndef CARTREE_STATCORE_CV_SAMPLER_H
#define CARTREE_STATCORE_CV_SAMPLER_H

namespace statcom_800 {

class CVSampler {
 public:
  virtual ~CVSampler() {}
  // Draws a fold for every unit of `weight` of the record at `position` and
  // returns the units in the training folds (part 0) or in the held-out fold
  // (part 1).
  virtual double Assign(double weight, int position, int part) = 0;
  // The answer of an earlier Assign for the same record, when the sampler
  // keeps its assignments; 0 units in the training folds otherwise.
  virtual double Recall(double weight, int position, int part) = 0;
};

}  // namespace statcom_800

#endif
