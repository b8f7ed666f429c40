// Iterator over the codes of one nominal value set; it reads the set's code
// array in place, so the set must outlive it and stay unchanged meanwhile.
#ifndef CARTREE_MODEL_N_VALUE_SET_ITER_IMP_H
#define CARTREE_MODEL_N_VALUE_SET_ITER_IMP_H

#include <cstdint>

#include "cartree/array.h"
#include "cartree/value_sets.h"

namespace tree_800 {

class NValueSetIterImp : public NValueSetIter {
 public:
  explicit NValueSetIterImp(const VxTree_800::ArrayRW<std::int32_t>* codes);

  int GetValue() const override;
  bool Next() override;

 private:
  const VxTree_800::ArrayRW<std::int32_t>* fpCodes;
  std::int32_t fCursor;
  bool fStarted;
};

}  // namespace tree_800

#endif
