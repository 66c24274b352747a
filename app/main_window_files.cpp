// Opening another knowledge base and ending the program. Both close the
// topics table, which discards an unposted row; what the user typed is
// posted first, and nothing is dropped without the user's word.
#include <QCloseEvent>
#include <QFileInfo>

#include "db_error.h"
#include "main_window.h"
#include "quillon_application.h"
#include "table_backend.h"
#include "table_repair_messages.h"

namespace app {

void TMainWindow::FileOpenExecute() {
  const std::optional<QString> file = Dialogs().OpenFileName(this, OpenDialog);
  // Emptied in every case, also when the user cancels or the file fails to
  // open.
  struct TEmptyHistory {
    TMainWindow& Form;
    ~TEmptyHistory() { Form.ClearHistory(); }
  } emptyHistory{*this};
  if (!file || !tables_ || !PostPendingChanges()) return;
  const THistoryPause pause(*this);
  const QFileInfo chosen(*file);
  TopicsTable->Close();
  tables_->SetLocation(*TopicsTable, chosen.absolutePath() + QLatin1Char('/'), chosen.fileName());
  OpenRepairingDamage(*TopicsTable, TRepairedTable::rtTopics, chosen.fileName());
}

void TMainWindow::FileExitExecute() { close(); }

void TMainWindow::closeEvent(QCloseEvent* event) {
  bool mayClose = false;
  try {
    mayClose = PostPendingChanges();
  } catch (...) {
    platform::HandleApplicationException();
  }
  if (mayClose)
    event->accept();
  else
    event->ignore();
}

// A bookmark set just before is still being inserted until the bookmark
// table moves.
bool TMainWindow::PostPendingChanges() {
  return PostOrDiscard(TopicsTable.get(), QStringLiteral("the notes")) &&
         PostOrDiscard(BookmarkTable.get(), QStringLiteral("the new bookmark"));
}

bool TMainWindow::PostOrDiscard(platform::TDataSet* table, const QString& what) {
  if (!table || !table->Active() || !platform::IsEditState(table->State())) return true;
  try {
    // The rule the table applies before it moves: a changed row is posted,
    // an unchanged one abandoned.
    table->CheckBrowseMode();
    return true;
  } catch (...) {
    platform::HandleApplicationException();
  }
  const ui::TMessageButton answer = Dialogs().MessageBox(
      this, ui::TMessageKind::mkConfirmation, QString::fromLatin1(kApplicationTitle),
      QStringLiteral("Your changes to %1 could not be stored. Discard them?").arg(what), ui::mbYes | ui::mbNo);
  if (answer != ui::mbYes) return false;
  table->CancelRecord();
  return true;
}

}  // namespace app
