// The data cache: decides which views of the training data exist (the view
// templates), makes the root's node data source with one view per template
// and, for cross-validation, a second source holding a plain copy of every
// record. Subclasses choose the templates of their algorithm (MakeTemplates);
// this class lays every variable into one unsorted view.
//
// Ownership: the cache owns the templates of both sources and the
// cross-validation source. It owns the training source until
// ReleaseTrainSource(): the driver hands that source to the root node, which
// deletes it.
#ifndef CARTREE_STATCORE_CACHE_DATA_H
#define CARTREE_STATCORE_CACHE_DATA_H

#include <vector>

#include "statcore/node_data_source.h"
#include "storage/view_template.h"

namespace VxTree_800 {
class EnvironmentSettings;
}

namespace tree_800 {
class AlgSettings;
class CoreSettings;
}  // namespace tree_800

namespace statcom_800 {

class CacheData {
 public:
  // Flags of a template's column list; the sets in use are 1, 2, 4 and 9.
  enum TemplateFlags : int {
    kAllVariables = 1,        // every variable, whatever its level
    kNominalVariables = 2,    // the nominal variables only
    kOneOrderedVariable = 4,  // the start variable alone, when it is ordered; sorted by it
    kNoIdColumn = 8           // leave out the observation id
  };

  CacheData();
  CacheData(const CacheData&) = delete;
  CacheData& operator=(const CacheData&) = delete;
  virtual ~CacheData();

  // A new list of templates for the settings; the caller owns them.
  virtual std::vector<dqg_800::ViewTemplate*> MakeTemplates(const tree_800::AlgSettings& settings);

  // Makes the templates and the sources; called once (again: CacheException).
  // Every exception passes through (the driver reports it as 10031); what was
  // made so far is released with the cache.
  void Build(const tree_800::AlgSettings& settings,
             const VxTree_800::EnvironmentSettings& environment);

  dqg_800::NodeDataSource* GetTrainSource() const { return fpTrainSource; }
  dqg_800::NodeDataSource* GetCVSource() const { return fpCVSource; }
  bool HasCVSource() const { return fpCVSource != nullptr; }
  // The training source now belongs to someone else (the root node).
  void ReleaseTrainSource() { fOwnsTrainSource = false; }
  void DeleteCVSource();

  const std::vector<dqg_800::ViewTemplate*>& GetTrainTemplates() const { return fTrainTemplates; }
  const std::vector<dqg_800::ViewTemplate*>& GetCVTemplates() const { return fCVTemplates; }

  // The template of one flag set (start: the variable of set 4), or null when
  // no variable qualifies. Column order: id (unless set 8), target, the
  // accepted variables as codes i+1, then the frequency and case weights as
  // declared. Set 4 is sorted by the variable's column (position 2).
  static dqg_800::ViewTemplate* MakeTemplate(const tree_800::CoreSettings& core, int flags,
                                             int start, int id);

 private:
  dqg_800::NodeDataSource* fpTrainSource;
  dqg_800::NodeDataSource* fpCVSource;
  bool fOwnsTrainSource;
  std::vector<dqg_800::ViewTemplate*> fTrainTemplates;
  std::vector<dqg_800::ViewTemplate*> fCVTemplates;
};

// Deletes the templates of a list that is being given up.
void DeleteTemplates(std::vector<dqg_800::ViewTemplate*>& templates);

}  // namespace statcom_800

#endif
