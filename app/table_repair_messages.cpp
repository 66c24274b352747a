/*
 * Builds the message boxes around a table repair as plain request data; showing them is left to
 * the caller. RepairOffer words the question asked before a repair, and RepairReportMessage turns
 * the finished report into a box with a short text and full details. ReopensAfter reads the same
 * outcome to tell whether opening the table is worth trying.
 */
#include "table_repair_messages.h"

#include "quillon_application.h"

namespace app {

namespace {

using TOutcome = TTableRepairReport::TOutcome;

QString Text(const char* text) { return QString::fromUtf8(text); }

// An empty list yields no text at all, so its heading never stands alone.
QString Section(const char* heading, const QStringList& lines) {
  if (lines.isEmpty()) return {};
  return Text(heading) + QStringLiteral("\n  ") + lines.join(QStringLiteral("\n  ")) + QStringLiteral("\n\n");
}

QString FullReport(const TTableRepairReport& report) {
  // Trimming drops the blank line that ends the last section; a report with four empty lists gives
  // an empty text.
  return (Section(kProblemsFoundHeading, report.ProblemsFound) + Section(kCopiesHeading, report.Copies) +
          Section(kChangesHeading, report.Changes) + Section(kProblemsLeftHeading, report.ProblemsLeft))
      .trimmed();
}

// With 8 changes and a limit of 6, six are listed and the last line counts the remaining 2; with
// exactly 6 that line is left out.
QString ChangesShown(const QStringList& changes) {
  if (changes.isEmpty()) return {};
  QString text = QStringLiteral("\n\n") + Text(kChangesText);
  for (const QString& change : changes.mid(0, kChangesShown)) text += QStringLiteral("\n- ") + change;
  if (changes.size() > kChangesShown)
    text += QLatin1Char('\n') + Text(kMoreChangesText).arg(changes.size() - kChangesShown);
  return text;
}

}  // namespace

ui::TMessageRequest RepairOffer(TRepairedTable table, const QString& fileName, const QString& engineMessage) {
  ui::TMessageRequest offer;
  offer.Kind = ui::TMessageKind::mkWarning;
  offer.Caption = QString::fromLatin1(kApplicationTitle);
  const char* damaged = table == TRepairedTable::rtTopics ? kDamagedTopicsText : kDamagedBookmarksText;
  offer.Text = Text(damaged).arg(fileName) + QStringLiteral("\n\n") + Text(kRepairOfferText);
  offer.Details = Text(kEngineReportedText) + QLatin1Char('\n') + engineMessage;
  // The order fixes the answer's index: Repair is 0, Cancel is 1.
  offer.Buttons = {Text(kRepairButton), Text(kCancelButton)};
  return offer;
}

ui::TMessageRequest RepairReportMessage(const QString& fileName, const TTableRepairReport& report) {
  ui::TMessageRequest box;
  box.Caption = QString::fromLatin1(kApplicationTitle);
  box.Kind = ui::TMessageKind::mkInformation;
  switch (report.Outcome) {
    case TOutcome::roRepaired: box.Text = Text(kRepairedText).arg(fileName); break;
    case TOutcome::roDamageLeft:
      box.Kind = ui::TMessageKind::mkWarning;
      box.Text = Text(kDamageLeftText).arg(fileName);
      break;
    case TOutcome::roNothingDone: box.Text = Text(kNothingToRepairText).arg(fileName); break;
    case TOutcome::roRefused:
      box.Kind = ui::TMessageKind::mkError;
      // Both values go into one arg call, so a "%2" within the file name is not taken for the
      // place of the reason.
      box.Text = Text(kRefusedText).arg(fileName, report.Reason);
      break;
    case TOutcome::roStopped:
      box.Kind = ui::TMessageKind::mkError;
      box.Text = Text(kStoppedText).arg(fileName, report.Reason);
      break;
  }
  if (!report.Copies.isEmpty())
    box.Text += QStringLiteral("\n\n") + Text(kCopiesText).arg(report.Copies.join(QStringLiteral(", ")));
  box.Text += ChangesShown(report.Changes);
  box.Details = FullReport(report);
  return box;
}

// Damage that is left does not bar opening; a refused or stopped repair does.
bool ReopensAfter(const TTableRepairReport& report) {
  return report.Outcome == TOutcome::roRepaired || report.Outcome == TOutcome::roDamageLeft ||
         report.Outcome == TOutcome::roNothingDone;
}

}  // namespace app
