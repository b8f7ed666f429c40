#include "model/n_value_set_iter_imp.h"

namespace tree_800 {

NValueSetIterImp::NValueSetIterImp(const VxTree_800::ArrayRW<std::int32_t>* codes)
    : fpCodes(codes), fCursor(0), fStarted(false) {}

int NValueSetIterImp::GetValue() const {
  if (!fStarted || fCursor >= fpCodes->GetSize()) return -1;
  return fpCodes->At(fCursor);
}

bool NValueSetIterImp::Next() {
  if (!fStarted) {
    fStarted = true;
  } else if (fCursor < fpCodes->GetSize()) {
    // The cursor stops one past the end, so that Next() stays false.
    ++fCursor;
  }
  return fCursor < fpCodes->GetSize();
}

}  // namespace tree_800
