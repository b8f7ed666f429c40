// The record layout of a node data view and the loops that scan a whole view
// a block of records at a time, in place: the fast forms of the walk of one
// observation (CartNode::Observe) for the views whose walk does little, as
// the view's walk (cart/view_walk.h) says. Each loop takes the same steps as
// the general walk, in the same order, without its per-record dispatch.
#ifndef CARTREE_CART_BLOCK_SCAN_H
#define CARTREE_CART_BLOCK_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "cart/branch_store.h"
#include "cart/predictor_feed.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {

// Where a view's records hold their weights, target and id, read from the
// template once per view.
struct RecordLayout {
  explicit RecordLayout(const dqg_800::ViewTemplate& t)
      : target(t.GetTargetPosition()),
        frequency(t.GetFrequencyWeightPosition()),
        caseWeight(t.GetCaseWeightPosition()),
        id(t.GetIdPosition()),
        columns(t.GetColumnCount()) {}
  // FW x CW, as the observation's own getters give them.
  double Weight(const double* r) const {
    return (frequency < 0 ? 1.0 : r[frequency]) * (caseWeight < 0 ? 1.0 : r[caseWeight]);
  }
  std::int32_t Id(const double* r) const { return id < 0 ? -1 : static_cast<std::int32_t>(r[id]); }
  std::int32_t target;
  std::int32_t frequency;
  std::int32_t caseWeight;
  std::int32_t id;
  std::int32_t columns;
};

// Calls f with the predictor kind as a compile-time constant, for the loops
// made for one kind.
template <typename F>
void WithKind(PredictorKind kind, F f) {
  using K = PredictorKind;
  switch (kind) {
    case K::kClsOrd:
      f(std::integral_constant<K, K::kClsOrd>());
      break;
    case K::kRegOrd:
      f(std::integral_constant<K, K::kRegOrd>());
      break;
    case K::kClsCat:
      f(std::integral_constant<K, K::kClsCat>());
      break;
    case K::kRegCat:
      f(std::integral_constant<K, K::kRegCat>());
      break;
  }
}

// How many records ahead a loop asks for the branch entry it will look up.
constexpr std::int32_t kPrefetchAhead = 8;

// Hands step(values, branch) every record of the view, read in place a block
// at a time, with the branch its id has in the branch store (-1 without one).
template <typename Step>
void ForEachRecord(dqg_800::NodeDataViewIterator& it, const RecordLayout& layout,
                   const BranchStore* branches, Step step) {
  const std::ptrdiff_t columns = layout.columns;
  std::int32_t count = 0;
  while (double* block = it.NextRecords(count)) {
    if (branches == nullptr) {
      for (std::int32_t i = 0; i < count; ++i) step(block + i * columns, -1);
      continue;
    }
    for (std::int32_t k = 0; k < std::min(count, kPrefetchAhead); ++k)
      branches->Prefetch(layout.Id(block + k * columns));
    for (std::int32_t i = 0; i < count; ++i) {
      double* values = block + i * columns;
      if (i + kPrefetchAhead < count)
        branches->Prefetch(layout.Id(values + kPrefetchAhead * columns));
      step(values, branches->Get(layout.Id(values)));
    }
  }
}

// Every record of a view fed to one predictor of kind K: the kind is fixed
// at compile time, so each record costs its value loads and the predictor's
// step. branches: the branch store to look records up in by id, or null for
// none.
template <PredictorKind K>
void FeedWholeView(dqg_800::NodeDataViewIterator& it, const PredictorFeed& f,
                   const BranchStore* branches) {
  const RecordLayout layout(*it.Current()->GetTemplate());
  CartPredictor& predictor = *f.predictor;
  const std::int32_t position = f.position;
  ForEachRecord(it, layout, branches, [&](double* values, int b) {
    FeedValue(predictor, K, values[position], values[layout.target], layout.Weight(values), b);
  });
}

// What a child does with a record its parent routes to it: write it to its
// view (if view is set) and feed it to the one predictor bound to the view
// (if predictor is set).
struct RouteTarget {
  dqg_800::NodeDataView* view = nullptr;
  CartPredictor* predictor = nullptr;
  std::int32_t position = 0;
};

// Every record of a view routed by its stored branch: fed to the parent's
// one predictor of the view (parentFeed, or none), then written and fed by
// the child of the branch (targets[fallback] for a record without one), in
// the order of the general walk. K: the kind of the children's predictor.
template <PredictorKind K>
void RouteWholeView(dqg_800::NodeDataViewIterator& it, const BranchStore& branches,
                    const PredictorFeed* parentFeed, const std::vector<RouteTarget>& targets,
                    int fallback) {
  const dqg_800::ViewTemplate& t = *it.Current()->GetTemplate();
  const RecordLayout layout(t);
  dqg_800::Observation record(&t);
  const int count = static_cast<int>(targets.size());
  ForEachRecord(it, layout, &branches, [&](double* values, int b) {
    const double target = values[layout.target];
    const double weight = layout.Weight(values);
    if (parentFeed != nullptr) {
      FeedValue(*parentFeed->predictor, parentFeed->kind, values[parentFeed->position], target,
                weight, b);
    }
    const RouteTarget& to = targets[static_cast<std::size_t>(b < 0 || b >= count ? fallback : b)];
    if (to.view != nullptr) {
      record.Borrow(reinterpret_cast<const char*>(values));
      to.view->Write(record);
    }
    if (to.predictor != nullptr)
      FeedValue(*to.predictor, K, values[to.position], target, weight, -1);
  });
}

}  // namespace cart_800

#endif
