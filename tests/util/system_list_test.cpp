/*
 * Checks TSystemList, a growing array of untyped pointers: its capacity steps, its limits and
 * error texts, the editing calls and the sort. The tests store small integers as pointer values
 * through P and read them back through V, so nothing is ever dereferenced. Values copies a list
 * into a vector, which lets whole contents be compared in one step. The sort tests use std::sort
 * on such vectors as the reference.
 */
#include "system_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace kelmar {
namespace {

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

std::vector<intptr_t> Values(const TSystemList& list) {
  std::vector<intptr_t> values;
  for (int32_t i = 0; i < list.Count(); ++i) values.push_back(V(list.Get(i)));
  return values;
}

// Compares instead of subtracting, because a difference of two intptr_t values may not fit the int
// result.
int Ascending(void* a, void* b) { return V(a) < V(b) ? -1 : V(a) > V(b) ? 1 : 0; }

TEST(SystemListTest, GrowthSteps) {
  TSystemList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 200; ++i) {
    int32_t before = list.Capacity();
    list.Add(P(i));
    if (list.Capacity() != before) capacities.push_back(list.Capacity());
  }
  // The steps are 4 up to 12, then 16 up to 76, then a quarter of the capacity rounded down: 76 +
  // 19 = 95, 95 + 23 = 118, 183 + 45 = 228.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
}

TEST(SystemListTest, LimitsRaiseListErrors) {
  struct Case {
    std::function<void(TSystemList&)> action;
    const char* message;
  };
  // Each action runs on a list of three items, so 3 is the first bad index for Get, Put, Delete
  // and Move. Insert accepts 3, which appends, and fails from 4. A capacity of 2 is refused
  // because it lies below the count.
  const Case cases[] = {
      {[](TSystemList& l) { l.Get(3); }, "List index out of bounds (3)"},
      {[](TSystemList& l) { l.Get(-1); }, "List index out of bounds (-1)"},
      {[](TSystemList& l) { l.Put(3, nullptr); }, "List index out of bounds (3)"},
      {[](TSystemList& l) { l.Delete(3); }, "List index out of bounds (3)"},
      {[](TSystemList& l) { l.Insert(4, nullptr); }, "List index out of bounds (4)"},
      {[](TSystemList& l) { l.Move(0, 3); }, "List index out of bounds (3)"},
      {[](TSystemList& l) { l.Move(5, 0); }, "List index out of bounds (5)"},
      {[](TSystemList& l) { l.SetCount(-1); }, "List count out of bounds (-1)"},
      {[](TSystemList& l) { l.SetCount(262141); }, "List count out of bounds (262141)"},
      {[](TSystemList& l) { l.SetCapacity(262141); }, "List capacity out of bounds (262141)"},
      {[](TSystemList& l) { l.SetCapacity(2); }, "List capacity out of bounds (2)"},
      {[](TSystemList& l) {
         // Uses an empty list of its own, where the last index is 0 - 1 = -1.
         TSystemList().Last();
         (void)l;
       },
       "List index out of bounds (-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TSystemList list;
    for (int i = 0; i < 3; ++i) list.Add(P(i + 1));
    try {
      c.action(list);
      ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused call must leave the items as they were.
    EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3}));
  }
}

TEST(SystemListTest, FullListStopsAtTheLimit) {
  TSystemList list;
  list.SetCount(262130);
  EXPECT_EQ(list.Capacity(), 262130);
  // Ten items fill the list from 262130 to 262140. A normal growth step of a quarter would
  // overshoot, so the capacity has to stop at the limit.
  for (int i = 0; i < 10; ++i) list.Add(P(i));
  EXPECT_EQ(list.Capacity(), TSystemList::MaxListSize);
  EXPECT_EQ(list.Count(), TSystemList::MaxListSize);
  EXPECT_THROW(list.Add(nullptr), EListError);
  EXPECT_THROW(list.Insert(0, nullptr), EListError);
  EXPECT_EQ(list.Count(), TSystemList::MaxListSize);
  EXPECT_EQ(V(list.Last()), 9);
}

TEST(SystemListTest, InsertDeleteMoveLast) {
  TSystemList list;
  for (int i = 1; i <= 5; ++i) list.Add(P(i));
  list.Insert(0, P(10));
  list.Insert(6, P(11));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{10, 1, 2, 3, 4, 5, 11}));
  list.Delete(0);
  // The target index counts positions after the item is taken out: 1 leaves the front of 1, 2, 3,
  // 4, 5, 11 and ends up at index 3.
  list.Move(0, 3);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{2, 3, 4, 1, 5, 11}));
  list.Move(4, 1);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{2, 5, 3, 4, 1, 11}));
  EXPECT_EQ(V(list.Last()), 11);
  EXPECT_EQ(list.IndexOf(P(4)), 3);
  EXPECT_EQ(list.Remove(P(4)), 3);
  EXPECT_EQ(list.IndexOf(P(4)), -1);
  list.Put(0, P(7));
  EXPECT_EQ(V(list.Items()[0]), 7);
}

TEST(SystemListTest, SetCountZeroesNewSlots) {
  TSystemList list;
  for (int i = 1; i <= 6; ++i) list.Add(P(i));
  list.SetCount(2);
  // Growing again must not bring back the old 3, 4 and 5 that the shrink left behind.
  list.SetCount(5);
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 0, 0, 0}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(SystemListTest, SortOrdersLargeAndAwkwardInputs) {
  // The fixed seed gives the same shuffle in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::vector<intptr_t>> inputs;
  std::vector<intptr_t> v(100000);
  std::iota(v.begin(), v.end(), 1);
  inputs.push_back(v);                                // sorted
  inputs.emplace_back(v.rbegin(), v.rend());          // reversed
  inputs.push_back(std::vector<intptr_t>(50000, 3));  // all equal
  std::shuffle(v.begin(), v.end(), random);
  inputs.push_back(v);
  for (auto& x : v) x %= 5;  // few distinct keys
  inputs.push_back(v);
  inputs.push_back({2, 1});
  inputs.push_back({1});
  for (const auto& input : inputs) {
    TSystemList list;
    for (intptr_t x : input) list.Add(P(x));
    list.Sort(Ascending);
    auto expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Values(list), expected);
  }
}

TEST(SystemListTest, SortWithAnInconsistentComparisonKeepsEveryItem) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    TSystemList list;
    std::vector<intptr_t> input(1 + round * 37);
    std::iota(input.begin(), input.end(), 1);
    for (intptr_t x : input) list.Add(P(x));
    auto noise = [&random](void*, void*) { return int(random() % 3) - 1; };
    // A random answer leaves no defined order, so only the set of items is checked: sorted again,
    // the distinct values 1 to n must all be there once.
    list.Sort(noise);
    auto got = Values(list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, input);
    list.Sort([](void*, void*) { return -1; });  // everything "smaller", even than itself
    got = Values(list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, input);
  }
}

}  // namespace
}  // namespace kelmar
