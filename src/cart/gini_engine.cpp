#include "cart/gini_engine.h"

#include <cmath>

#include "cartree/alg_settings.h"
#include "cartree/status.h"
#include "foundation/tolerances.h"
#include "model/cost_imp.h"
#include "model/settings_queries.h"

namespace cart_800 {

GiniEngine::GiniEngine() : fUnitCosts(true) {}

GiniEngine::~GiniEngine() {}

int GiniEngine::Init(tree_800::AlgSettings& settings) {
  const int status = ClsEngine::Init(settings);
  if (status != VxTree_800::kSuccess) return status;
  const tree_800::Cost* cost = tree_800::CostOf(settings);
  const int n = ClassCount();
  // The costs in effect, laid out densely with one row per class; cells the
  // matrix does not reach are unit costs.
  std::vector<double> dense(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  bool inEffect = false;
  const auto* imp = dynamic_cast<const tree_800::CostImp*>(cost);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double c = i == j ? 0.0 : 1.0;
      if (imp != nullptr) {
        c = imp->GetMatrix(1).CellOrUnit(i, j);
      } else if (cost != nullptr && i < cost->GetSize() && j < cost->GetSize()) {
        c = cost->GetCost(i, j);
      }
      dense[static_cast<std::size_t>(i * n + j)] = c;
    }
  }
  if (imp != nullptr) inEffect = imp->IsUnit(1);
  SetCosts(dense.data(), inEffect);
  return VxTree_800::kSuccess;
}

bool GiniEngine::IsUnitCostMatrix(const double* costs, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i != j && !(std::fabs(costs[i * n + j] - 1.0) <= VxTree_800::kFineTolerance))
        return false;
    }
  }
  return true;
}

void GiniEngine::SetCosts(const double* costs, bool costsInEffect) {
  const int n = ClassCount();
  const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  fCosts.assign(cells, 0.0);
  fPairCost.assign(cells, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const std::size_t at = static_cast<std::size_t>(i * n + j);
      fCosts[at] = costs != nullptr ? costs[at] : (i == j ? 0.0 : 1.0);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      fPairCost[static_cast<std::size_t>(i * n + j)] =
          fCosts[static_cast<std::size_t>(i * n + j)] + fCosts[static_cast<std::size_t>(j * n + i)];
    }
  }
  fUnitCosts = costsInEffect || IsUnitCostMatrix(fCosts.data(), n);
}

double GiniEngine::Impurity(const double* p, int n, double total) const {
  if (!(total > 0.0)) return 0.0;
  const int stride = ClassCount();
  if (n > stride) n = stride;
  // Costs set for another class count cannot be indexed; they are never used.
  if (fUnitCosts ||
      fPairCost.size() != static_cast<std::size_t>(stride) * static_cast<std::size_t>(stride)) {
    double squares = 0.0;
    for (int j = 0; j < n; ++j) {
      const double q = p[j] / total;
      squares += q * q;
    }
    return 1.0 - squares;
  }
  const double* pair = fPairCost.data();
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double qi = p[i] / total;
    if (qi == 0.0) continue;
    const double* row = pair + i * stride;
    double inner = 0.0;
    for (int j = i + 1; j < n; ++j) inner += row[j] * (p[j] / total);
    sum += qi * inner;
  }
  return sum;
}

double GiniEngine::WeightedImpurity(const double* p, int n, double total) const {
  if (!(total > 0.0)) return 0.0;
  const int stride = ClassCount();
  if (n > stride) n = stride;
  // P G(p, P) has a single division in either form: the sum of squares (or of
  // cost-weighted products) is taken over the raw p_j and scaled once, instead
  // of dividing every p_j by P. The split search calls this twice per step.
  const double inverse = 1.0 / total;
  if (UnitCostsApply()) {
    double squares = 0.0;
    for (int j = 0; j < n; ++j) squares += p[j] * p[j];
    return total - squares * inverse;
  }
  const double* pair = fPairCost.data();
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double pi = p[i];
    if (pi == 0.0) continue;
    const double* row = pair + i * stride;
    double inner = 0.0;
    for (int j = i + 1; j < n; ++j) inner += row[j] * p[j];
    sum += pi * inner;
  }
  return sum * inverse;
}

void GiniEngine::PrepareNode(SplitState& state) const {
  ClsEngine::PrepareNode(state);
  state.fNodeImpurity = Impurity(state.fRightClassProb.data(), Classes(state), state.fNodeProb);
}

double GiniEngine::Improvement(const SplitState& state) const {
  // A side that holds (next to) nothing separates nothing; dividing by it would
  // only amplify rounding noise.
  if (HasEmptySide(state)) return 0.0;
  const int n = Classes(state);
  const double pL = state.fLeftProb;
  const double pR = state.fRightProb;
  double score = 0.0;
  if (UnitCostsApply()) {
    // pL G(L) + pR G(R) = pL + pR - (sL / pL + sR / pR), with s the sums of
    // squared class probabilities: one division for both sides.
    const double* left = state.fLeftClassProb.data();
    const double* right = state.fRightClassProb.data();
    double sL = 0.0;
    double sR = 0.0;
    for (int j = 0; j < n; ++j) {
      sL += left[j] * left[j];
      sR += right[j] * right[j];
    }
    score = state.fNodeProb * state.fNodeImpurity - (pL + pR) + (sL * pR + sR * pL) / (pL * pR);
  } else {
    score = state.fNodeProb * state.fNodeImpurity -
            WeightedImpurity(state.fLeftClassProb.data(), n, pL) -
            WeightedImpurity(state.fRightClassProb.data(), n, pR);
  }
  // With unit costs the decrease is never negative (the impurity is concave);
  // below zero is rounding, e.g. p - p * p / p for a pure side.
  return fUnitCosts && score < 0.0 ? 0.0 : score;
}

double GiniEngine::TallyImprovement(SplitState& state) const {
  if (!UnitCostsApply()) return ClsEngine::TallyImprovement(state);
  const int n = Classes(state);
  const double* factor = state.fFactor.data();
  const VxTree_800::ExactSum* leftWeight = state.fLeftWeight.data();
  const VxTree_800::ExactSum* nodeWeight = state.fNodeWeight.data();
  double pL = 0.0;
  double pR = 0.0;
  double sL = 0.0;
  double sR = 0.0;
  if (state.fExactAdds) {
    // Every tally a plain double: Read is the double, Difference one
    // subtraction.
    for (int j = 0; j < n; ++j) {
      const double f = factor[j];
      const double t = leftWeight[j].Plain();
      const double l = f * t;
      const double r = f * (nodeWeight[j].Plain() - t);
      pL += l;
      pR += r;
      sL += l * l;
      sR += r * r;
    }
  } else {
    for (int j = 0; j < n; ++j) {
      const double f = factor[j];
      const double l = f * leftWeight[j].Read();
      const double r = f * VxTree_800::ExactSum::Difference(nodeWeight[j], leftWeight[j]);
      pL += l;
      pR += r;
      sL += l * l;
      sR += r * r;
    }
  }
  if (std::fabs(pL) < VxTree_800::kTolerance || std::fabs(pR) < VxTree_800::kTolerance) return 0.0;
  const double score =
      state.fNodeProb * state.fNodeImpurity - (pL + pR) + (sL * pR + sR * pL) / (pL * pR);
  return fUnitCosts && score < 0.0 ? 0.0 : score;
}

}  // namespace cart_800
