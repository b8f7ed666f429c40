#include "statcore/node_data_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cartree/environment.h"
#include "foundation/scratch_dir.h"
#include "statcore/node_data_view_iterator.h"
#include "storage/dq_file.h"
#include "storage/observation.h"
#include "storage/storage_buffer.h"
#include "storage/view_template.h"

namespace dqg_800 {
namespace {

// Over a view kept in a DqFile, the iterator's observation reads records in
// place. Overwriting it must not reach the file's buffer, and the last
// record must stay readable once the data end and the view is closed.
TEST(NodeDataViewIteratorTest, ObservationsReadInPlaceStayTheReadersOwn) {
  cartree_test::ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  const ViewTemplate t({-1, 0, 1, 2}, 2, 1);
  NodeDataView view(new DqFile(&t, env), &t);
  const int n = 2 * StorageBuffer::kDefaultBytes / t.GetRecordLength() + 3;
  Observation o(&t);
  ASSERT_EQ(view.OpenWrite(), 0);
  for (int i = 0; i < n; ++i) {
    o.SetID(i);
    o.SetTarget(i % 3);
    o.SetPredictor(i * 0.25, 0);
    o.SetPredictor(-i, 1);
    view.Write(o);
  }
  ASSERT_EQ(view.Close(), 0);

  Observation other(&t);
  other.SetID(-7);
  std::unique_ptr<NodeDataViewIterator> it(view.NewIterator());
  int count = 0;
  while (it->Next() == 0) {
    Observation& current = *it->Current();
    ASSERT_EQ(current.GetID(), count);
    ASSERT_EQ(current.GetTarget(), count % 3);
    ASSERT_EQ(current.GetPredictor(0), count * 0.25);
    ASSERT_EQ(current.GetPredictor(1), -count);
    const Observation copy(current);
    EXPECT_EQ(copy.GetID(), count);
    if (count % 1000 == 0) {
      current = other;  // lands in the observation's own values
      EXPECT_FALSE(current.IsBorrowing());
      EXPECT_EQ(current.GetID(), -7);
    }
    ++count;
  }
  EXPECT_EQ(count, n);
  view.Close();
  EXPECT_FALSE(it->Current()->IsBorrowing());
  EXPECT_EQ(it->Current()->GetID(), n - 1);
  EXPECT_EQ(it->Current()->GetPredictor(1), -(n - 1));
}

}  // namespace
}  // namespace dqg_800
