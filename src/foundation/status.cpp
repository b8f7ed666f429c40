/*
 * Builds status values and turns status codes into English text. A status starts with its three
 * integer and three floating-point parameters at zero, and its severity is derived from the code
 * when it is constructed. Describe works from the code alone, so its text carries neither severity
 * nor parameters.
 */
#include "cartree/status.h"

namespace VxTree_800 {

VxStatus::VxStatus() : fCode(0), fSeverity(0), fIntParam{0, 0, 0}, fDblParam{0.0, 0.0, 0.0} {}

// The code decides before the flag does: code 0 has severity 0 even with isWarning true, which
// equals a default status. A nonzero code has severity 1 as a warning and -1 as an error.
VxStatus::VxStatus(int code, bool isWarning)
    : fCode(code),
      fSeverity(static_cast<std::int16_t>(code == 0 ? 0 : (isWarning ? 1 : -1))),
      fIntParam{0, 0, 0},
      fDblParam{0.0, 0.0, 0.0} {}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed. The
// switch is over a plain int, so a new code added without a case here compiles and reads as
// unknown.
const char* VxStatus::Describe(int code) {
  switch (code) {
    case kSuccess:
      return "success";
    case kInterrupted:
      return "the run was interrupted";
    case kNoTree:
      return "no tree has been grown yet";
    case kNotTestSampleValidation:
      return "the validation method is not test sample";
    case kAlreadyDone:
      return "already done";
    case kInvalidArgument:
      return "invalid argument";
    case kZeroTotalWeight:
      return "the learning sample has zero total weight";
    case kCategoriesAdapted:
      // Adjacent literals join into one string; the space before the closing quote keeps the words
      // apart.
      return "the target categories found do not match the declared categories, priors or costs; "
             "the settings were adapted";
    case kTooManyTargetCategories:
      return "more than 1000 target categories";
    case kConstantTarget:
      return "the target is constant in the learning sample";
    case kGainsCategoryOnRegression:
      return "gains for a target category were requested on a regression tree";
    case kGainsValuesReplaced:
      return "the per-category gains values were replaced";
    case kPredictorNotUsable:
      return "the split rule names a predictor that cannot be used here";
    case kGainsTestOptionCleared:
      return "the test-sample-only gains option was cleared";
    case kInvalidSplitRule:
      return "the split rule is invalid for the node";
    case kStatisticsSampleMismatch:
      return "statistics requested for a sample other than the learning sample and the "
             "configured validation";
    case kNothingSplit:
      return "nothing could be split";
    case kNodeHasChildren:
      return "the node already has children";
    case kNotCrossValidation:
      return "the validation method is not cross-validation";
    case kNotCompletelyGrown:
      return "the tree is not a completely grown tree";
    case kTooFewCasesForFolds:
      return "the learning sample's total weight is smaller than the number of folds";
    case kGainsNotTestSample:
      return "test-sample gains requested without test-sample validation";
    case kNotChildrenOfOneParent:
      return "the nodes are not exactly the children of one parent";
    case kGrowAfterInterrupt:
      return "the previous growth was interrupted";
    case kPriorsByCostsImpossible:
      return "priors adjusted by costs cannot be formed";
    case kGrowAfterFailure:
      return "the previous growth failed";
    case kTestSampleUnusable:
      return "the test sample cannot be used";
    case kCachingFailed:
      return "caching the data failed";
    case kPriorsNormalised:
      return "the priors were normalised";
    case kTooManyCategoriesInNode:
      return "a categorical predictor had too many categories in a node and was not used there";
    // Keeps the result non-null for every int.
    default:
      return "unknown status code";
  }
}

}  // namespace VxTree_800
