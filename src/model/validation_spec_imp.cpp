/*
 * Holds the validation choice, with setters that return false and change nothing when they refuse
 * a value.
 */
#include "model/validation_spec_imp.h"

namespace tree_800 {

ValidationSpecImp::ValidationSpecImp() : fSeed(2000000), fMethod(NoValidation), fFoldCount(10) {}

ValidationSpecImp::~ValidationSpecImp() {}

ValidationSpec* ValidationSpecImp::Clone() const {
  return new ValidationSpecImp(*this);
}

int ValidationSpecImp::GetMethod() const {
  return fMethod;
}

int ValidationSpecImp::GetFoldCount() const {
  return fFoldCount;
}

int ValidationSpecImp::GetSeed() const {
  return fSeed;
}

bool ValidationSpecImp::SetMethod(int method) {
  // NoValidation is only the starting state: once another method is set, this setter cannot
  // restore it.
  if (method != TestSample && method != CrossValidation) return false;
  fMethod = method;
  return true;
}

bool ValidationSpecImp::SetFoldCount(int folds) {
  // Two is the smallest count that leaves data to train on when one fold is held out.
  if (folds < 2) return false;
  fFoldCount = folds;
  return true;
}

bool ValidationSpecImp::SetSeed(int seed) {
  if (seed <= 0) return false;
  fSeed = seed;
  return true;
}

}  // namespace tree_800
