/*
 * Copies the minimum child size out of the settings once, leaving the object inactive unless the
 * rule restricts small children and a stop rule exists.
 */
#include "cart/child_minimum.h"

#include "cartree/alg_settings.h"
#include "cartree/min_child_rule.h"
#include "cartree/node.h"
#include "cartree/stop_rule.h"

namespace cart_800 {

ChildMinimum::ChildMinimum(const tree_800::AlgSettings* settings, const tree_800::Node* root) {
  if (settings == nullptr) return;
  const tree_800::MinChildRule* rule = tree_800::GetMinChildRule(*settings);
  const tree_800::StopRule* stop = settings->GetStopRule();
  if (rule == nullptr || stop == nullptr || rule->GetMode() != tree_800::RestrictSmallChild) return;
  fMinCases = stop->GetMinChildCases();
  fMinPercent = stop->GetMinChildPercent();
  // With a null root the count stays 0, which switches the percentage test off and leaves the case
  // minimum alone.
  fRootCount = root != nullptr ? root->GetCount(0) : 0.0;
  // With no minimum there is nothing to restrict.
  fActive = fMinCases > 0.0 || (fMinPercent > 0.0 && fRootCount > 0.0);
}

}  // namespace cart_800
