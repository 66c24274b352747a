/*
 * Keeps a bounded list of visited topics and a position in it. Add moves the position to the
 * newest entry, the steps move it by one, and CurrentTopic turns the entry there back into a
 * number.
 */
#include "topic_history.h"

#include "db_error.h"

namespace app {

int32_t TextToInteger(const QString& text) {
  bool ok = false;
  const int32_t value = text.toInt(&ok);
  if (!ok) platform::ConvertErrorFmt(platform::SInvalidInteger, {text.toStdString()});
  return value;
}

void TTopicHistory::Add(int32_t topicId) {
  priorEnabled_ = true;
  // At 100 entries the oldest goes first, so the size stays 100 and index_ becomes 99.
  if (entries_.size() >= kLimit) entries_.removeFirst();
  entries_.append(QString::number(topicId));
  nextEnabled_ = false;
  index_ = static_cast<int32_t>(entries_.size()) - 1;
}

void TTopicHistory::StepBack() {
  nextEnabled_ = true;
  if (index_ > 0) --index_;
  if (index_ == 0) priorEnabled_ = false;
}

void TTopicHistory::StepForward() {
  priorEnabled_ = true;
  if (index_ < entries_.size() - 1) ++index_;
  if (index_ == entries_.size() - 1) nextEnabled_ = false;
}

int32_t TTopicHistory::CurrentTopic() const {
  if (index_ < 0 || index_ >= entries_.size()) platform::DatabaseErrorFmt(platform::SListIndexError, {index_});
  return TextToInteger(entries_[index_]);
}

void TTopicHistory::Clear() {
  entries_.clear();
  index_ = 0;
  priorEnabled_ = false;
  nextEnabled_ = false;
}

}  // namespace app
