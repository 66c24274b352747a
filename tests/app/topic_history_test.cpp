// The history of visited topics without a window: the walk with Prior and
// Next and when each is offered.
#include <gtest/gtest.h>

#include <stdexcept>

#include "topic_history.h"

namespace {

using app::TTopicHistory;

// What a caller can see of a history at one moment. Index counts from 0 and is also 0 for an empty
// list, so it cannot tell an empty history from one standing at its first entry.
struct TState {
  QStringList Entries;
  int Index;
  bool Prior;
  bool Next;
};

void ExpectState(const TTopicHistory& history, const TState& expected) {
  EXPECT_EQ(history.Entries(), expected.Entries);
  EXPECT_EQ(history.Index(), expected.Index);
  EXPECT_EQ(history.PriorEnabled(), expected.Prior);
  EXPECT_EQ(history.NextEnabled(), expected.Next);
}

TEST(TopicHistoryTest, StepsMoveTheIndexAndSetPriorAndNext) {
  TTopicHistory history;
  ExpectState(history, {{}, 0, false, false});
  // Topic numbers are kept as text in the list, and CurrentTopic gives them back as integers.
  history.Add(11);
  history.Add(22);
  history.Add(33);
  ExpectState(history, {{"11", "22", "33"}, 2, true, false});
  history.StepBack();
  ExpectState(history, {{"11", "22", "33"}, 1, true, true});
  history.StepBack();
  EXPECT_EQ(history.CurrentTopic(), 11);
  ExpectState(history, {{"11", "22", "33"}, 0, false, true});
  history.StepBack();  // stays at the first entry
  ExpectState(history, {{"11", "22", "33"}, 0, false, true});
  history.StepForward();
  ExpectState(history, {{"11", "22", "33"}, 1, true, true});
  // Adding after a step back appends at the end; the later entries stay.
  history.Add(44);
  ExpectState(history, {{"11", "22", "33", "44"}, 3, true, false});
  history.StepForward();  // stays at the last entry
  EXPECT_EQ(history.CurrentTopic(), 44);
  ExpectState(history, {{"11", "22", "33", "44"}, 3, true, false});
}

TEST(TopicHistoryTest, ASingleEntryDisablesPriorThenNext) {
  TTopicHistory history;
  history.Add(7);
  history.StepBack();
  // Entries and index are the same here as after the step forward, yet the two buttons swap. Their
  // state therefore depends on the last step too and cannot be worked out from the index.
  ExpectState(history, {{"7"}, 0, false, true});
  history.StepForward();
  ExpectState(history, {{"7"}, 0, true, false});
}

TEST(TopicHistoryTest, KeepsTheLatestHundredEntries) {
  TTopicHistory history;
  for (int id = 1; id <= 101; ++id) history.Add(id);
  EXPECT_EQ(history.Entries().size(), TTopicHistory::kLimit);
  // Of the numbers 1 to 101 the oldest, 1, is dropped, so the list runs from 2 to 101.
  EXPECT_EQ(history.Entries().front(), "2");
  EXPECT_EQ(history.Index(), 99);
}

TEST(TopicHistoryTest, AnEmptiedHistoryHasNoCurrentTopic) {
  TTopicHistory history;
  history.Add(5);
  // The step back turns Next on, so the check after Clear shows that the button states are reset
  // along with the entries.
  history.StepBack();
  history.Clear();
  ExpectState(history, {{}, 0, false, false});
  try {
    // Index 0 is out of range in an empty list, so callers need an entry before they ask.
    history.CurrentTopic();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

}  // namespace
