#include "rank_growth.h"

#include <pybind11/stl.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "cart/distributed_growth.h"
#include "grow_binding.h"
#include "growth.h"
#include "model_object.h"

namespace py = pybind11;

namespace cartree_py {

namespace {

// Asks the growth to stop once the exchange was stopped on any rank.
class RankCallbacks : public GrowCallbacks {
 public:
  explicit RankCallbacks(const CommCollective& collective) : fCollective(collective) {}
  bool ShouldStop() override { return fCollective.Stopped(); }
  bool WantsProgress() const override { return false; }
  void OnProgress(int, double, double, int, int) override {}

 private:
  const CommCollective& fCollective;
};

// With the lock held: the exchange's own failure, else its stop.
[[noreturn]] void RaiseExchange(const CommCollective& collective) {
  collective.RaiseError();
  throw std::runtime_error("the growth was stopped: the exchange between the workers ended");
}

}  // namespace

py::dict GrowRank(CommCollective& collective, const py::dict& specDict, const py::list& columns,
                  const py::handle& target, const py::handle& frequencyWeight,
                  const py::handle& caseWeight,
                  const std::vector<std::pair<std::int32_t, std::int32_t>>& idRuns,
                  std::int64_t total, std::int64_t treeNumber) {
  const GrowSpec spec = SpecFromDict(specDict);
  const GrowData data = DataFromColumns(spec, columns, target, frequencyWeight, caseWeight);
  if (total < 0 || total > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error("the rows of all workers number from 0 to 2^31 - 1");
  }
  RankCallbacks callbacks(collective);
  GrowOutcome outcome;
  try {
    py::gil_scoped_release release;
    // The rank's records as the tree's iterator yields them, which the
    // shuffle sends to the slice holders.
    std::vector<double> values;
    statcom_800::RankRecords records;
    // (A rank whose rows all weigh 0 has no record, but still the width.)
    records.width = static_cast<int>(1 + data.predictors.size() +
                                     (data.frequencyWeight.data != nullptr ? 1 : 0) +
                                     (data.caseWeight.data != nullptr ? 1 : 0));
    {
      ColumnRecords rows(data, nullptr);
      while (rows.Next() == 0) {
        const VxTree_800::TRecord<double>* record = rows.Current();
        if (record->fSize != records.width) throw std::logic_error("a record of another width");
        values.insert(values.end(), record->fpData, record->fpData + record->fSize);
        ++records.count;
      }
    }
    records.values = values.data();
    records.total = total;
    for (const auto& run : idRuns) records.idRuns.push_back({run.first, run.second});
    outcome = Grow(spec, data, &callbacks,
                   [&](tree_800::TreeAlgorithm& tree, VxTree_800::VxStatus& grow,
                       VxTree_800::VxStatus& branch) {
                     // The root's growth and the branching, each with its own
                     // status, as the local sequence keeps them.
                     const VxTree_800::VxStatus status =
                         cart_800::GrowDistributed(tree, collective, records, treeNumber, &grow);
                     if (!grow.IsError()) branch = status;
                   });
  } catch (const ConstantTarget&) {
    throw py::value_error("the target takes a single value");
  } catch (const GrowStopped&) {
    RaiseExchange(collective);
  } catch (const DiskFailure& e) {
    // A failed exchange ends the growth as a failed file would.
    if (collective.Stopped()) RaiseExchange(collective);
    RaiseDiskFailure(e);
  } catch (const GrowError& e) {
    if (collective.Stopped()) RaiseExchange(collective);
    if (e.BadInput()) throw py::value_error(e.what());
    throw std::runtime_error(e.what());
  }
  return OutcomeDict(outcome, spec.classification, Model(outcome.model).State());
}

}  // namespace cartree_py
