#include "block_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace kelmar {
namespace {

// Random inserts, assigns and erases over a pool of block offsets, the table
// checked against a map on every key of the pool.
void FollowAMap(std::mt19937& random, uint32_t blockSize, size_t poolSize, int steps, int checkEvery) {
  std::vector<uint32_t> pool(poolSize);
  for (uint32_t& offset : pool) offset = 512 + random() % 1000000 * blockSize;
  TBlockTable<uint32_t> table;
  std::map<uint32_t, uint32_t> expected;
  for (int step = 1; step <= steps; ++step) {
    const uint32_t at = pool[random() % pool.size()];
    switch (random() % 3) {
      case 0: ASSERT_EQ(table.Insert(at, step), expected.emplace(at, step).second); break;
      case 1:
        table.Assign(at, step);
        expected[at] = step;
        break;
      default:
        if (uint32_t* found = table.Find(at)) table.Erase(found);
        expected.erase(at);
    }
    if (step % checkEvery != 0) continue;
    ASSERT_EQ(table.Size(), expected.size());
    for (uint32_t offset : pool) {
      const uint32_t* found = table.Find(offset);
      const auto it = expected.find(offset);
      ASSERT_EQ(found != nullptr, it != expected.end()) << offset;
      if (found) {
        ASSERT_EQ(*found, it->second) << offset;
      }
    }
  }
}

TEST(BlockTableTest, FollowsAMapThroughInsertsAssignsAndErases) {
  std::mt19937 random(7);
  // Small tables, where runs of taken slots often wrap round the end and are
  // cut by erasing; then one that grows several times.
  for (int table = 0; table < 10000; ++table) {
    FollowAMap(random, table % 2 ? 512 : 8192, 10, 30, 1);
    if (testing::Test::HasFatalFailure()) return;
  }
  FollowAMap(random, 64, 3000, 30000, 3000);
}

TEST(BlockTableTest, OffsetZeroIsNeverAnEntry) {
  TBlockTable<uint32_t> table;
  EXPECT_FALSE(table.Insert(0, 1));
  table.Assign(0, 2);
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
}  // namespace kelmar
