// One rank's share of a tree grown on several workers: the module's own
// growth (settings, records, the sequence after the growth, what it hands
// back), with the growth itself spread over the ranks of a collective.
#ifndef CARTREE_PY_RANK_GROWTH_H
#define CARTREE_PY_RANK_GROWTH_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "comm_collective.h"

namespace cartree_py {

// Grows this rank's share of the tree of every rank's rows. spec, columns,
// target and weights as the local `grow` takes them (the columns coded with
// the codes of the whole data); idRuns: (the number of the first row of a
// partition among this rank's kept rows, its global id), one per partition;
// total: the rows kept on all ranks. Every rank grows the whole tree; each
// returns what the local growth returns, the model as its pickled state.
// A failed exchange raises the comm's own exception; a stop of the
// exchange raises RuntimeError; the other failures as the local growth's.
pybind11::dict GrowRank(CommCollective& collective, const pybind11::dict& spec,
                        const pybind11::list& columns, const pybind11::handle& target,
                        const pybind11::handle& frequencyWeight, const pybind11::handle& caseWeight,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& idRuns,
                        std::int64_t total, std::int64_t treeNumber);

}  // namespace cartree_py

#endif
