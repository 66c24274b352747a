// The record cache on its own, against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "record_cache.h"

namespace kelmar {
namespace {

// Random reads, pins, changes and invalidations over a small cache, each step
// checked against a list in use order: which entry is replaced, the use order
// itself, and the look-up by number (whose table erases and reinserts numbers
// all the time).
TEST(RecordCacheModelTest, UseOrderReplacementAndLookUpFollowAPlainList) {
  constexpr size_t kCapacity = 8;
  constexpr uint32_t kNumbers = 30;
  TRecordCache cache;
  cache.Reset(4, kCapacity);
  std::vector<TRecord*> model;  // most recently used first
  auto toFront = [&](TRecord* entry) {
    model.erase(std::find(model.begin(), model.end(), entry));
    model.insert(model.begin(), entry);
  };
  uint64_t seed = 12345;
  auto next = [&](uint32_t below) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((seed >> 33) % below);
  };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t action = next(100);
    if (action < 80) {
      const uint32_t number = 1 + next(kNumbers);
      if (TRecord* cached = cache.Find(number)) {
        cache.MoveToFront(cached);
        toFront(cached);
      } else {
        TRecord* expected = nullptr;
        if (model.size() == kCapacity) {
          for (auto it = model.rbegin(); it != model.rend() && !expected; ++it)
            if (!(*it)->Changed && (*it)->Pins == 0 && !(*it)->InRun) expected = *it;
        }
        const bool full = model.size() == kCapacity;
        TRecord* taken = cache.TakeEntry();
        if (full) {
          ASSERT_EQ(taken, expected) << "step " << step;
        } else {
          ASSERT_NE(taken, nullptr);
          model.push_back(taken);
        }
        if (taken) {
          toFront(taken);
          EXPECT_EQ(taken->RecordNumber, 0u);
          EXPECT_FALSE(taken->Changed || taken->Pins > 0 || taken->InRun || taken->OnDisk);
          cache.Assign(taken, number);
        }
      }
    } else if (action < 88 && !model.empty()) {
      TRecord* entry = model[next(static_cast<uint32_t>(model.size()))];
      if (entry->Pins > 0)
        cache.Unpin(entry);
      else
        cache.Pin(entry);
    } else if (action < 96 && !model.empty()) {
      TRecord* entry = model[next(static_cast<uint32_t>(model.size()))];
      if (entry->Changed)
        entry->Changed = false;  // as a write of the buffer leaves it
      else
        cache.MarkChanged(entry);
    } else if (action < 99) {
      std::vector<TRecord*> expected;
      for (TRecord* entry : model)
        if (entry->RecordNumber != 0 && entry->Changed && entry->Pins == 0 && !entry->InRun) expected.push_back(entry);
      std::sort(expected.begin(), expected.end(),
                [](const TRecord* a, const TRecord* b) { return a->RecordNumber < b->RecordNumber; });
      const std::vector<TRecord*> writable = cache.CollectWritable();
      ASSERT_EQ(writable, expected) << "step " << step;
      for (TRecord* entry : writable) entry->Changed = false;
    } else {
      cache.InvalidateAll();
    }
    std::vector<const TRecord*> inOrder;
    for (const TRecord& entry : cache.Entries()) inOrder.push_back(&entry);
    ASSERT_EQ(inOrder, std::vector<const TRecord*>(model.begin(), model.end())) << "step " << step;
    for (uint32_t n = 1; n <= kNumbers; ++n) {
      const auto holder = std::find_if(model.begin(), model.end(), [&](TRecord* e) { return e->RecordNumber == n; });
      ASSERT_EQ(cache.Find(n), holder == model.end() ? nullptr : *holder) << "record " << n << ", step " << step;
    }
  }
}

TEST(RecordCacheModelTest, TrimFreesTheOldestCleanEntriesAndKeepsTheGivenOne) {
  TRecordCache cache;
  cache.Reset(4, 6);
  std::vector<TRecord*> byNumber(7);
  for (uint32_t n = 1; n <= 6; ++n) {
    byNumber[n] = cache.TakeEntry();
    cache.Assign(byNumber[n], n);
  }
  // Use order, newest first: 6 5 4 3 2 1. Record 1 is changed, 2 pinned,
  // 3 in a run, 4 the one to keep: of the three beyond capacity only 5 and 6
  // can go.
  cache.MarkChanged(byNumber[1]);
  cache.Pin(byNumber[2]);
  byNumber[3]->InRun = true;
  cache.Trim(3, byNumber[4]);
  EXPECT_EQ(cache.Size(), 4u) << "only what can go goes";
  EXPECT_EQ(cache.Capacity(), 3u);
  for (uint32_t n : {1u, 2u, 3u, 4u}) EXPECT_EQ(cache.Find(n), byNumber[n]) << n;
  EXPECT_EQ(cache.Find(5), nullptr);
  EXPECT_EQ(cache.Find(6), nullptr);
  std::vector<uint32_t> order;
  for (const TRecord& entry : cache.Entries()) order.push_back(entry.RecordNumber);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 2, 1}));
  byNumber[1]->Changed = false;
  cache.Trim(3, nullptr);
  order.clear();
  for (const TRecord& entry : cache.Entries()) order.push_back(entry.RecordNumber);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 2})) << "the oldest clean one, 1, goes";
}

}  // namespace
}  // namespace kelmar
