// Everything a host needs: the factory, the settings it fills, the tree model
// it reads, and the results.
#ifndef CARTREE_CARTREE_H
#define CARTREE_CARTREE_H

#include "cartree/array.h"
#include "cartree/export.h"
#include "cartree/gains.h"
#include "cartree/missing.h"
#include "cartree/priors.h"
#include "cartree/records.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"

#endif
