// Everything a host needs: the factory, the settings it fills, the tree model
// it reads, the results, and the scorer.
#ifndef CARTREE_CARTREE_H
#define CARTREE_CARTREE_H

#include "cartree/alg_settings.h"
#include "cartree/array.h"
#include "cartree/category_search.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/export.h"
#include "cartree/factory.h"
#include "cartree/gains.h"
#include "cartree/importance.h"
#include "cartree/left_out.h"
#include "cartree/min_child_rule.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/scorer.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "cartree/summaries.h"
#include "cartree/temp_storage.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "cartree/version.h"

#endif
