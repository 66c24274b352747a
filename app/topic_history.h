// The topics the user visited, oldest first, and the walk through them with
// Prior and Next. Whether Prior and Next are offered is kept here as data:
// each step sets it by its own rule, which is not simply "not at an end"
// (adding after a step back appends at the end and leaves Prior as it was),
// and the window's buttons follow it.
#pragma once

#include <QStringList>

#include <cstdint>

namespace app {

class TTopicHistory {
 public:
  static constexpr qsizetype kLimit = 100;

  // Topic IDs as decimal text, oldest first; an ID may occur more than once.
  const QStringList& Entries() const { return entries_; }
  // The entry Prior or Next last moved to, or the last one added.
  int32_t Index() const { return index_; }
  bool PriorEnabled() const { return priorEnabled_; }
  bool NextEnabled() const { return nextEnabled_; }

  // Appends a topic, dropping the oldest entry at the limit; the entries
  // after the current one stay.
  void Add(int32_t topicId);
  // One entry back or forward, staying at the ends.
  void StepBack();
  void StepForward();
  // The topic of the current entry. Raises the run-time library's list
  // index error when there is none (an emptied history) and its conversion
  // error for an entry that is no integer.
  int32_t CurrentTopic() const;
  // No entries, index 0, neither Prior nor Next.
  void Clear();

 private:
  QStringList entries_;
  int32_t index_ = 0;
  bool priorEnabled_ = false;
  bool nextEnabled_ = false;
};

// A decimal integer, or the run-time library's conversion error.
int32_t TextToInteger(const QString& text);

}  // namespace app
