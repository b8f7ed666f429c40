// The status record every public operation returns, and the status codes.
#ifndef CARTREE_STATUS_H
#define CARTREE_STATUS_H

#include <cstdint>

#include "cartree/export.h"

namespace VxTree_800 {

// Status codes. Numbers are part of the interface with the host.
enum StatusCode : std::int32_t {
  kSuccess = 0,
  kInterrupted = 1,
  kNoTree = 10001,
  kNotTestSampleValidation = 10002,
  kAlreadyDone = 10003,
  kInvalidArgument = 10004,
  kZeroTotalWeight = 10005,
  kCategoriesAdapted = 10006,
  kTooManyTargetCategories = 10007,
  kConstantTarget = 10008,
  kGainsCategoryOnRegression = 10009,
  kGainsValuesReplaced = 10010,
  kPredictorNotUsable = 10011,
  kGainsTestOptionCleared = 10012,
  kInvalidSplitRule = 10013,
  kStatisticsSampleMismatch = 10014,
  kNothingSplit = 10015,
  kNodeHasChildren = 10018,
  kNotCrossValidation = 10020,
  kNotCompletelyGrown = 10021,
  kTooFewCasesForFolds = 10022,
  kGainsNotTestSample = 10024,
  kNotChildrenOfOneParent = 10025,
  kGrowAfterInterrupt = 10027,
  kPriorsByCostsImpossible = 10028,
  kGrowAfterFailure = 10029,
  kTestSampleUnusable = 10030,
  kCachingFailed = 10031,
  kPriorsNormalised = 10033,
  kTooManyCategoriesInNode = 10034
};

// A plain value: code, severity (-1 error, 0 success, +1 warning) and six
// parameter slots the library never fills, so a host may use them freely.
class CARTREE_API VxStatus {
 public:
  VxStatus();
  VxStatus(int code, bool isWarning);

  int GetCode() const { return fCode; }
  bool IsError() const { return fSeverity < 0; }
  bool IsOK() const { return fSeverity == 0; }
  bool IsWarning() const { return fSeverity > 0; }
  std::int16_t GetSeverity() const { return fSeverity; }

  int GetIntParam(int i) const { return fIntParam[i]; }
  void SetIntParam(int i, int v) { fIntParam[i] = v; }
  double GetDblParam(int i) const { return fDblParam[i]; }
  void SetDblParam(int i, double v) { fDblParam[i] = v; }

  // A short English description of a code, for hosts that show it to a user.
  static const char* Describe(int code);

  std::int32_t fCode;
  std::int16_t fSeverity;
  std::int32_t fIntParam[3];
  double fDblParam[3];
};

}  // namespace VxTree_800

#endif
