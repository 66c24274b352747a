// A damaged table is repaired from the window, so that nobody has to run
// kbtool for it.
#include "busy_cursor.h"
#include "db_error.h"
#include "engine_text.h"
#include "main_window.h"
#include "table_backend.h"
#include "table_repair_messages.h"

namespace app {

// Returning normally means the table is open. An error that is no repairable damage goes on to the
// caller unchanged.
void TMainWindow::OpenRepairingDamage(platform::TDataSet& table, TRepairedTable which, const QString& fileName) {
  QString engineMessage;
  try {
    table.Open();
    return;
  } catch (const std::exception& e) {
    if (!tables_ || !tables_->IsRepairableDamage(table, e)) throw;
    // Copied now, because the exception is gone once the handler ends.
    engineMessage = ui::DecodeEngineText(e.what());
  }
  // Answer 0 accepts the repair.
  if (Dialogs().Ask(this, RepairOffer(which, fileName, engineMessage)) != 0) platform::Abort();

  TTableRepairReport report;
  {
    // The inner block removes the progress window and the busy cursor before the report is shown.
    ui::TBusyCursor busy;
    const std::unique_ptr<ui::TProgressDialog> progress = Dialogs().ShowProgress(
        this, QString::fromUtf8(kRepairingCaption), QString::fromUtf8(kRepairingText).arg(fileName));
    report = tables_->RepairTable(table, [&progress](int percent) { progress->SetPercent(percent); });
  }
  Dialogs().Ask(this, RepairReportMessage(fileName, report));
  if (!ReopensAfter(report)) platform::Abort();
  // Not guarded: a second failure reaches the caller without another offer.
  table.Open();
}

}  // namespace app
