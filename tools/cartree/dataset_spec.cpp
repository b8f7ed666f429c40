// The record spec of a data file, built once the first pass is done.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset_parts.h"
#include "labels.h"

namespace cartree_cli {
namespace detail {

// What the rows become, once the pass is done: labels get their codes now
// that all are known; the target keeps the classes of the rows used.
// `recoding` gets, by place in the record, the code of each provisional id.
std::shared_ptr<RecordSpec> MakeSpec(const DataOptions& options, Layout& layout,
                                     const std::vector<char>& targetIdUsed,
                                     std::vector<std::vector<double>>& recoding) {
  std::vector<Slot>& slots = layout.slots;
  const Slot* frequency = layout.frequency;
  const Slot* caseWeight = layout.caseWeight;
  auto built = std::make_shared<RecordSpec>();
  RecordSpec& spec = *built;
  spec.missingTexts = options.missingTexts;
  spec.delimiter = options.delimiter;
  spec.decimal = options.decimal;
  spec.maxFieldBytes = options.maxFieldBytes;
  if (frequency != nullptr) spec.frequencyWeight = frequency->name;
  if (caseWeight != nullptr) spec.caseWeight = caseWeight->name;
  for (Slot& s : slots) {
    if (s.position < 0) continue;
    LabelCoder& coder = s.seen.coder;
    bool coded = s.kind == Kind::Coded || (s.kind == Kind::Open && s.seen.labels > 0);
    if (s.kind == Kind::Open) s.level = s.seen.labels > 0 ? Level::Nominal : Level::Continuous;
    Column column;
    column.name = s.name;
    column.field = s.field;
    column.level = s.level;
    column.coded = coded;
    // Labels are moved, never copied: one may be as long as a field.
    std::vector<double>* codes = nullptr;
    if (coded) {
      coder.Finish(options.decimal);
      column.labels = coder.TakeLabels();
      codes = &recoding[static_cast<std::size_t>(s.position)];
      codes->resize(static_cast<std::size_t>(coder.Ids()));
      for (int id = 0; id < coder.Ids(); ++id) {
        (*codes)[static_cast<std::size_t>(id)] = coder.CodeOf(id);
      }
    }
    if (s.role == Role::Target) {
      // Classes seen only in rows that were left out are no classes of the
      // tree.
      if (coded) {
        std::vector<char> used(column.labels.size(), 0);
        for (std::size_t id = 0; id < targetIdUsed.size(); ++id) {
          if (targetIdUsed[id] != 0) {
            used[static_cast<std::size_t>(coder.CodeOf(static_cast<int>(id)))] = 1;
          }
        }
        std::vector<std::string> labels;
        std::vector<double> kept(used.size(), -1);
        for (std::size_t c = 0; c < used.size(); ++c) {
          if (used[c] == 0) continue;
          kept[c] = static_cast<double>(labels.size());
          labels.push_back(std::move(column.labels[c]));
        }
        column.labels = std::move(labels);
        // A used record's class is one of those kept.
        for (double& code : *codes) code = kept[static_cast<std::size_t>(code)];
      }
      spec.target = std::move(column);
    } else if (s.role == Role::Predictor) {
      spec.predictors.push_back(std::move(column));
    }
  }

  return built;
}

}  // namespace detail
}  // namespace cartree_cli
