// Topic links and the history of visited topics: the Tutor editor's link
// handler, the Prior and Next walk and the recording of topics.
#include <QToolButton>

#include "db_error.h"
#include "fields.h"
#include "main_form.h"
#include "rich_edit.h"
#include "topic_link.h"

namespace app {

namespace {

// At 100 entries the oldest is removed before the new one is appended, so the last index stays at
// 99.
constexpr qsizetype kHistoryLimit = 100;

// A decimal integer, or the run-time library's conversion error.
int32_t TextToInteger(const QString& text) {
  bool ok = false;
  const int32_t value = text.toInt(&ok);
  if (!ok) platform::ConvertErrorFmt(platform::SInvalidInteger, {text.toStdString()});
  return value;
}

// The range check also covers an empty list, where index 0 raises the list error instead of
// reading past the end.
int32_t HistoryEntry(const QStringList& list, int32_t index) {
  if (index < 0 || index >= list.size()) platform::DatabaseErrorFmt(platform::SListIndexError, {index});
  return TextToInteger(list[index]);
}

}  // namespace

void TForm1::wwDBRichEdit3URLOpen(ui::TRichEdit&, const QString& link, bool&) {
  // Any other link, also one whose marker differs in letter case, goes to
  // the desktop's opener.
  const std::string_view marker = codec::kTopicLinkMarker;
  if (!link.startsWith(QLatin1String(marker.data(), static_cast<qsizetype>(marker.size())), Qt::CaseSensitive))
    return;
  // Tracking is off during the jump because actAdd records the new topic itself. It must be on
  // again before Abort, which leaves by exception.
  TrackHistory = false;
  LocateTopic(TextToInteger(link.mid(codec::kTopicLinkIdStart)));
  actAdd->trigger();
  TrackHistory = true;
  platform::Abort();
}

void TForm1::qvDBTreeView1Click() {
  if (!TrackHistory) TrackHistory = true;
}

void TForm1::LocateTopic(int32_t id) {
  if (wwTable1 && wwTable1->Active()) wwTable1->LocateValues("ID", platform::TVariant(id), platform::loPartialKey);
}

// The topic goes to the end even after steps back: with 5, 8, 9 and index 0, adding 12 gives 5, 8,
// 9, 12 and index 3, so Prior then leads to 9.
void TForm1::actAddExecute() {
  if (!tbtnLinkPrior->isEnabled()) tbtnLinkPrior->setEnabled(true);
  if (HistoryList->size() >= kHistoryLimit) HistoryList->removeFirst();
  const platform::TField* id = TopicField("ID");
  HistoryList->append(QString::number(id ? id->AsInteger() : 0));
  if (tbtnLinkNext->isEnabled()) tbtnLinkNext->setEnabled(false);
  HistoryIndex = static_cast<int32_t>(HistoryList->size()) - 1;
}

void TForm1::actPriorExecute() {
  if (!tbtnLinkNext->isEnabled()) tbtnLinkNext->setEnabled(true);
  // Walking the history must not count as a new visit, so tracking pauses around LocateTopic.
  TrackHistory = false;
  if (HistoryIndex > 0) --HistoryIndex;
  if (HistoryIndex == 0 && tbtnLinkPrior->isEnabled()) tbtnLinkPrior->setEnabled(false);
  LocateTopic(HistoryEntry(*HistoryList, HistoryIndex));
  TrackHistory = true;
}

void TForm1::actNextExecute() {
  TrackHistory = false;
  if (!tbtnLinkPrior->isEnabled()) tbtnLinkPrior->setEnabled(true);
  if (HistoryIndex < HistoryList->size() - 1) ++HistoryIndex;
  // With four entries, the step from index 2 to 3 reaches the end and disables Next.
  if (HistoryIndex == HistoryList->size() - 1 && tbtnLinkNext->isEnabled()) tbtnLinkNext->setEnabled(false);
  LocateTopic(HistoryEntry(*HistoryList, HistoryIndex));
  TrackHistory = true;
}

// The index and both buttons are reset with the list, since an old index would point outside it.
void TForm1::ClearHistory() {
  HistoryList->clear();
  HistoryIndex = 0;
  tbtnLinkPrior->setEnabled(false);
  tbtnLinkNext->setEnabled(false);
}

}  // namespace app
