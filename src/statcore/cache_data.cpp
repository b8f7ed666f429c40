/*
 * Turns the core settings into column lists (view templates) and builds the node data sources that
 * read through them. Build stores what the virtual MakeTemplates returns and hands that same list
 * to the training source; when the settings ask for cross-validation, it adds a second list and
 * source without the id column. Results go straight into the fields, so the destructor can also
 * release a build that stopped halfway.
 */
#include "statcore/cache_data.h"

#include <cstdint>
#include <memory>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/shared_codes.h"

namespace statcom_800 {

using dqg_800::NodeDataSource;
using dqg_800::ViewTemplate;

namespace {

using VxTree_800::kCrossValidation;

bool IsOrdered(const tree_800::VariableSettings* v) {
  return v->GetMeasurementLevel() != tree_800::Nominal;
}

}  // namespace

void DeleteTemplates(std::vector<ViewTemplate*>& templates) {
  for (ViewTemplate* t : templates) delete t;
  templates.clear();
}

CacheData::CacheData() : fpTrainSource(nullptr), fpCVSource(nullptr), fOwnsTrainSource(true) {}

CacheData::~CacheData() {
  // The sources point at the templates, so they go first.
  if (fOwnsTrainSource) delete fpTrainSource;
  fpTrainSource = nullptr;
  DeleteCVSource();
  DeleteTemplates(fTrainTemplates);
  DeleteTemplates(fCVTemplates);
}

// Take three predictors of which only the second is nominal, and no weights. Flags 2 give id,
// target, 2. Flags 4 with start 2 give id, target, 3, sorted at position 2; with start 1 they give
// null, because that variable is not ordered.
ViewTemplate* CacheData::MakeTemplate(const tree_800::CoreSettings& core, int flags, int start,
                                      int id) {
  const int n = core.GetPredictorCount();
  int first = 0;
  int last = n;
  if (flags & kOneOrderedVariable) {
    if (start < 0 || start >= n) return nullptr;
    first = start;
    last = start + 1;
  }
  std::vector<std::int32_t> codes;
  for (int i = first; i < last; ++i) {
    if (!(flags & kAllVariables)) {
      const bool ordered = IsOrdered(core.GetPredictor(i));
      if ((flags & kNominalVariables) && ordered) continue;
      if ((flags & kOneOrderedVariable) && !ordered) continue;
    }
    // The leading columns wait for the first accepted variable, so a list still empty after the
    // loop means that none qualified.
    if (codes.empty()) {
      if (!(flags & kNoIdColumn)) codes.push_back(ViewTemplate::kIdCode);
      codes.push_back(ViewTemplate::kTargetCode);
    }
    codes.push_back(i + 1);
  }
  if (codes.empty()) return nullptr;
  if (core.HasFrequencyWeight()) codes.push_back(ViewTemplate::kFrequencyWeightCode);
  if (core.HasCaseWeight()) codes.push_back(ViewTemplate::kCaseWeightCode);
  // Positions count from 0: id, target, then the variable. The 2 holds only while the id column is
  // present, so kOneOrderedVariable must not be combined with kNoIdColumn.
  const std::int32_t sortPosition = (flags & kOneOrderedVariable) ? 2 : -1;
  return new ViewTemplate(codes, sortPosition, id);
}

std::vector<ViewTemplate*> CacheData::MakeTemplates(const tree_800::AlgSettings& settings) {
  std::vector<ViewTemplate*> templates;
  // Without predictors this yields null and the returned list is empty.
  ViewTemplate* t = MakeTemplate(*settings.GetCoreSettings(), kAllVariables, 0, 0);
  if (t != nullptr) templates.push_back(t);
  return templates;
}

void CacheData::Build(const tree_800::AlgSettings& settings,
                      const VxTree_800::EnvironmentSettings& environment) {
  // A second build would orphan the first one's sources and files.
  if (!fTrainTemplates.empty() || fpTrainSource != nullptr || fpCVSource != nullptr) {
    throw CacheException("Data cache already built");
  }
  const tree_800::CoreSettings& core = *settings.GetCoreSettings();
  const int n = core.GetPredictorCount();
  const bool hasFrequencyWeight = core.HasFrequencyWeight();
  const bool hasCaseWeight = core.HasCaseWeight();

  // Held in the fields at once, so that a later failure releases them with
  // the cache.
  fTrainTemplates = MakeTemplates(settings);
  fpTrainSource =
      new NodeDataSource(fTrainTemplates, n, hasFrequencyWeight, hasCaseWeight, environment);
  fOwnsTrainSource = true;

  const tree_800::ValidationSpec* validation = settings.GetValidationSpec();
  if (validation != nullptr && validation->GetMethod() == kCrossValidation) {
    ViewTemplate* cv = MakeTemplate(core, kAllVariables | kNoIdColumn, 0, 0);
    if (cv != nullptr) fCVTemplates.push_back(cv);
    fpCVSource =
        new NodeDataSource(fCVTemplates, n, hasFrequencyWeight, hasCaseWeight, environment);
  }
}

// Resetting the pointer makes a repeated call harmless: the source can be dropped early and the
// destructor still calls this.
void CacheData::DeleteCVSource() {
  delete fpCVSource;
  fpCVSource = nullptr;
}

}  // namespace statcom_800
