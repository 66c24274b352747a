// Commands on a knowledge base as a whole: importing the topics of another
// knowledge base into the open one, and starting a new knowledge base.
#include <QElapsedTimer>
#include <QFileInfo>

#include "busy_cursor.h"
#include "db_error.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "engine_text.h"
#include "fields.h"
#include "main_window.h"
#include "quillon_application.h"
#include "status_panels.h"
#include "table_backend.h"

namespace app {

namespace {

constexpr char kNewFileFilter[] = "Rich Text Files (*.RTF)|*.RTF|Text Files (*.TXT)|*.TXT|Tessaly Files|*.db";
constexpr char kNewFileExt[] = "db";
constexpr int32_t kOrdinaryStatus = 1;
constexpr int32_t kNewStatus = 17;
// What an import changes in a topic that is already there; its ID, Notes and
// Code stay.
constexpr const char* kMergedFields[] = {"Parent", "Topic", "Content", "Example", "Sequence", "Modified", "Status"};

using platform::TDataSet;

// The import's progress in the status bar gauge. The gauge follows every
// percent; it is painted at once, in the middle of the work, only once the
// work has taken more than a moment. It returns to 0 however the work ends.
class TImportProgress {
 public:
  TImportProgress(ui::TStatusPanels& panels, int total) : panels_(panels), total_(total) { clock_.start(); }
  ~TImportProgress() { panels_.SetGaugePosition(kGaugePanel, 0); }
  TImportProgress(const TImportProgress&) = delete;
  TImportProgress& operator=(const TImportProgress&) = delete;

  void Step() {
    ++done_;
    const int percent = total_ > 0 ? static_cast<int>(static_cast<long long>(done_) * 100 / total_) : 100;
    if (percent == percent_) return;
    percent_ = percent;
    panels_.SetGaugePosition(kGaugePanel, percent);
    if (clock_.elapsed() > kMomentMs) panels_.Widget(kGaugePanel)->repaint();
  }

 private:
  static constexpr qint64 kMomentMs = 250;
  ui::TStatusPanels& panels_;
  int total_;
  int done_ = 0;
  int percent_ = 0;
  QElapsedTimer clock_;
};

// Topics that arrived new with an earlier import become ordinary ones, so
// that afterwards only this import's new topics carry the marker.
void ClearNewMarkers(TDataSet& target, TImportProgress& progress) {
  for (target.MoveFirst(); !target.AtEnd(); target.MoveNext()) {
    platform::TField& status = target.FieldNamed("Status");
    if (status.AsInteger() == kNewStatus) {
      target.BeginEdit();
      status.SetAsInteger(kOrdinaryStatus);
      target.PostRecord();
    }
    progress.Step();
  }
}

// Every source row updates the topic of its ID or arrives as a new topic
// with all its fields. Each row is posted as soon as it is merged, so that
// merged counts exactly the rows stored.
void MergeSourceRows(TDataSet& target, TDataSet& source, TImportProgress& progress, int& merged) {
  for (source.MoveFirst(); !source.AtEnd(); source.MoveNext()) {
    const platform::TVariant id = source.FieldNamed("ID").AsVariant();
    if (target.LocateValues("id", id, platform::loPartialKey)) {
      target.BeginEdit();
      for (const char* name : kMergedFields) target.FieldNamed(name).SetAsVariant(source.FieldNamed(name).AsVariant());
    } else {
      target.BeginAppend();
      for (size_t i = 0; i < target.FieldCount(); ++i) {
        platform::TField& field = target.Fields(i);
        field.SetAsVariant(source.FieldNamed(field.FieldName()).AsVariant());
      }
    }
    target.PostRecord();
    ++merged;
    progress.Step();
  }
}

// The error, then how far the import came.
std::string ImportStoppedText(const std::string& error, const QString& source, bool merging, int merged, int total) {
  QString where =
      merging ? QStringLiteral("The import of %1 stopped at row %2 of %3; ").arg(source).arg(merged + 1).arg(total)
              : QStringLiteral("The import of %1 stopped while the new markers were cleared; ").arg(source);
  where += merged == 0   ? QStringLiteral("no row was merged.")
           : merged == 1 ? QStringLiteral("the row before it was merged.")
                         : QStringLiteral("the %1 rows before it were merged.").arg(merged);
  return error + '\n' + ui::EncodeEngineText(where);
}

}  // namespace

void TMainWindow::btnImportClick() {
  const std::optional<QString> file = Dialogs().OpenFileName(this, OpenDialog);
  if (!file || !tables_) return;
  ui::TBusyCursor busy;
  TopicsTable->CheckActive();
  // While the controls are suspended the Notes editor cannot hand over what
  // the user typed: it is posted now.
  if (!PostPendingChanges()) return;
  const QFileInfo info(*file);
  tables_->SetLocation(*ImportSourceTable, info.absolutePath() + QLatin1Char('/'), info.fileName());
  ImportSourceTable->Open();
  // The source closes however the import ends.
  struct TCloseSource {
    TDataSet& Source;
    ~TCloseSource() { Source.Close(); }
  } closeSource{*ImportSourceTable};

  const THistoryPause pause(*this);
  const int total = ImportSourceTable->RecordCount();
  TImportProgress progress(*StatusPanels, TopicsTable->RecordCount() + total);
  bool merging = false;
  int merged = 0;
  // However the import ends, the row that failed is dropped and the window
  // follows the table again.
  const auto resumeControls = [this] {
    if (platform::IsEditState(TopicsTable->State())) TopicsTable->CancelRecord();
    tables_->SetDurable(*TopicsTable, true);
    TopicsTable->ResumeControls();
  };
  TopicsTable->SuspendControls();
  // Row after row, each waiting for the disk, would make an import slow;
  // a crash still leaves every row that was posted.
  tables_->SetDurable(*TopicsTable, false);
  try {
    ClearNewMarkers(*TopicsTable, progress);
    merging = true;
    MergeSourceRows(*TopicsTable, *ImportSourceTable, progress, merged);
    ImportSourceTable->Close();
    TopicsTable->Close();
    TopicsTable->Open();
    TopicsTable->MoveFirst();
  } catch (const std::runtime_error& e) {
    resumeControls();
    if (!TopicsTable->Active()) throw;  // reopening failed: nothing was left half done
    // The rows merged so far stay.
    TopicTree->Rebuild();  // it heard nothing of the rows changed meanwhile
    platform::DatabaseError(ImportStoppedText(e.what(), info.fileName(), merging, merged, total));
  } catch (...) {
    resumeControls();
    throw;
  }
  tables_->SetDurable(*TopicsTable, true);
  TopicsTable->ResumeControls();
}

void TMainWindow::FileNewExecute() {
  const std::optional<QString> file =
      Dialogs().SaveFileName(this, {QString(), QLatin1String(kNewFileFilter), QLatin1String(kNewFileExt), {}});
  if (!file || !tables_) return;
  const QFileInfo info(*file);
  const QString folder = info.absolutePath() + QLatin1Char('/');
  const QString name = info.fileName();
  // The files made are name.DAT, .IDX and .BLB, which the dialog did not see:
  // creating over an existing knowledge base would empty it.
  if (tables_->TableExists(folder, name) &&
      Dialogs().MessageBox(
          this, ui::TMessageKind::mkConfirmation, QLatin1String(kApplicationTitle),
          QStringLiteral("%1.DAT already exists.\nDo you want to replace it?").arg(QFileInfo(name).completeBaseName()),
          ui::mbYes | ui::mbNo) != ui::mbYes)
    return;
  if (!PostPendingChanges()) return;
  ui::TBusyCursor busy;
  const THistoryPause pause(*this);  // New changes no history
  TopicsTable->Close();
  tables_->CreateTopicsTable(folder, name);
  tables_->SetLocation(*TopicsTable, folder, name);
  TopicsTable->Open();
  TopicsTable->BeginAppend();
  TopicsTable->FieldNamed("Parent").SetAsInteger(0);
  TopicsTable->FieldNamed("Topic").SetAsString(ui::EncodeEngineText(name));
  TopicsTable->FieldNamed("Status").SetAsInteger(kOrdinaryStatus);
  TopicsTable->FieldNamed("ID").SetAsInteger(1);
  // Stored at once: the tree shows no node for a row being inserted.
  TopicsTable->PostRecord();
}

}  // namespace app
