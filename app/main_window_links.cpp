// Topic links and the history of visited topics: the Tutor editor's link
// handler, the Prior and Next walk and the recording of topics. The history
// itself is TTopicHistory; the buttons show what it offers.
#include <QToolButton>

#include "db_error.h"
#include "fields.h"
#include "main_window.h"
#include "rich_edit.h"
#include "topic_link.h"

namespace app {

void TMainWindow::TutorEditorURLOpen(ui::TRichEdit&, const QString& link, bool&) {
  // Any other link, also one whose marker differs in letter case, goes to
  // the desktop's opener.
  const std::string_view marker = codec::kTopicLinkMarker;
  if (!link.startsWith(QLatin1String(marker.data(), static_cast<qsizetype>(marker.size())), Qt::CaseSensitive)) return;
  TrackHistory = false;
  LocateTopic(TextToInteger(link.mid(codec::kTopicLinkIdStart)));
  actAddExecute();
  TrackHistory = true;
  platform::Abort();
}

void TMainWindow::TopicTreeClick() {
  if (!TrackHistory) TrackHistory = true;
}

void TMainWindow::LocateTopic(int32_t id) {
  if (TopicsTable && TopicsTable->Active())
    TopicsTable->LocateValues("ID", platform::TVariant(id), platform::loPartialKey);
}

void TMainWindow::ShowHistoryButtons() {
  tbtnLinkPrior->setEnabled(History.PriorEnabled());
  tbtnLinkNext->setEnabled(History.NextEnabled());
}

void TMainWindow::actAddExecute() {
  const platform::TField* id = TopicField("ID");
  History.Add(id ? id->AsInteger() : 0);
  ShowHistoryButtons();
}

// A failing locate leaves the step made and TrackHistory off.
void TMainWindow::actPriorExecute() {
  TrackHistory = false;
  History.StepBack();
  ShowHistoryButtons();
  LocateTopic(History.CurrentTopic());
  TrackHistory = true;
}

void TMainWindow::actNextExecute() {
  TrackHistory = false;
  History.StepForward();
  ShowHistoryButtons();
  LocateTopic(History.CurrentTopic());
  TrackHistory = true;
}

void TMainWindow::ClearHistory() {
  History.Clear();
  ShowHistoryButtons();
}

}  // namespace app
