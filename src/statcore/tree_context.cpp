/*
 * Destroys the owned settings out of line, where AlgSettings is a complete type to delete.
 */
#include "statcore/tree_context.h"

#include "cartree/alg_settings.h"

namespace statcom_800 {

TreeContext::~TreeContext() {
  delete fpSettings;
}

void TreeContext::SetSettings(tree_800::AlgSettings* settings) {
  if (settings != fpSettings) delete fpSettings;
  fpSettings = settings;
}

}  // namespace statcom_800
