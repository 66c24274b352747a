// Opening another knowledge base and ending the program. Both close the
// topics table, which discards an unposted row; what the user typed is
// posted first, and nothing is dropped without the user's word.
#include <QCloseEvent>
#include <QFileInfo>

#include "db_error.h"
#include "main_form.h"
#include "quillon_application.h"
#include "table_backend.h"

namespace app {

void TForm1::FileOpen1Execute() {
  const std::optional<QString> file = Dialogs().OpenFileName(this, OpenDialog);
  // Emptied in every case, also when the user cancels or the file fails to
  // open.
  struct TEmptyHistory {
    TForm1& Form;
    ~TEmptyHistory() { Form.ClearHistory(); }
  } emptyHistory{*this};
  if (!file || !tables_ || !PostPendingChanges()) return;
  const THistoryPause pause(*this);
  const QFileInfo chosen(*file);
  wwTable1->Close();
  tables_->SetLocation(*wwTable1, chosen.absolutePath() + QLatin1Char('/'), chosen.fileName());
  wwTable1->Open();
}

void TForm1::FileExit1Execute() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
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
bool TForm1::PostPendingChanges() {
  return PostOrDiscard(wwTable1.get(), QStringLiteral("the notes")) &&
         PostOrDiscard(tblBookmark.get(), QStringLiteral("the new bookmark"));
}

bool TForm1::PostOrDiscard(platform::TDataSet* table, const QString& what) {
  if (!table || !table->Active() || !platform::IsEditState(table->State())) return true;
  try {
    // The rule the table applies before it moves: a changed row is posted,
    // an unchanged one abandoned.
    table->CheckBrowseMode();
    return true;
  } catch (...) {
    platform::HandleApplicationException();
  }
  const ui::TMessageButton answer =
      Dialogs().MessageBox(this, ui::TMessageKind::mkConfirmation, QString::fromLatin1(kApplicationTitle),
                           QStringLiteral("Your changes to %1 could not be stored. Discard them?").arg(what),
                           ui::mbYes | ui::mbNo);
  if (answer != ui::mbYes) return false;
  table->CancelRecord();
  return true;
}

}  // namespace app
