#include "dialog_provider.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace ui {

QString QtFileFilter(const QString& barFilter) {
  const QStringList parts = barFilter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')).trimmed();
    const QString bracketed = QLatin1Char('(') + patterns + QLatin1Char(')');
    filters << (description.endsWith(bracketed) ? description : description + QLatin1Char(' ') + bracketed);
  }
  return filters.join(QStringLiteral(";;"));
}

namespace {

QString CleanExt(QString ext) {
  if (ext.startsWith(QLatin1String("*.")))
    ext.remove(0, 2);
  else if (ext.startsWith(QLatin1Char('.')))
    ext.remove(0, 1);
  return ext;
}

std::optional<QString> RunFileDialog(QWidget* parent, const TFileDialogRequest& request, bool save) {
  QFileDialog dialog(parent, request.Title);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(QtFileFilter(request.Filter));
  const QString ext = CleanExt(request.DefaultExt);
  if (!ext.isEmpty()) dialog.setDefaultSuffix(ext);
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

std::optional<QString> TQtDialogProvider::OpenFileName(QWidget* parent, const TFileDialogRequest& request) {
  return RunFileDialog(parent, request, false);
}

std::optional<QString> TQtDialogProvider::SaveFileName(QWidget* parent, const TFileDialogRequest& request) {
  return RunFileDialog(parent, request, true);
}

std::optional<QFont> TQtDialogProvider::ChooseFont(QWidget* parent, const QFont& initial) {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, initial, parent);
  if (!ok) return std::nullopt;
  return font;
}

std::optional<QColor> TQtDialogProvider::ChooseColor(QWidget* parent, const QColor& initial) {
  const QColor color = QColorDialog::getColor(initial, parent);
  if (!color.isValid()) return std::nullopt;
  return color;
}

bool TQtDialogProvider::SetUpPrinter(QWidget* parent, QPrinter& printer) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

TMessageButton TQtDialogProvider::MessageBox(QWidget* parent, TMessageKind kind, const QString& caption,
                                             const QString& text, TMessageButtons buttons) {
  QMessageBox box(parent);
  switch (kind) {
    case TMessageKind::mkInformation: box.setIcon(QMessageBox::Information); break;
    case TMessageKind::mkWarning: box.setIcon(QMessageBox::Warning); break;
    case TMessageKind::mkError: box.setIcon(QMessageBox::Critical); break;
    case TMessageKind::mkConfirmation: box.setIcon(QMessageBox::Question); break;
  }
  box.setWindowTitle(caption);
  box.setText(text);
  QMessageBox::StandardButtons standard;
  if (buttons & mbOK) standard |= QMessageBox::Ok;
  if (buttons & mbCancel) standard |= QMessageBox::Cancel;
  if (buttons & mbYes) standard |= QMessageBox::Yes;
  if (buttons & mbNo) standard |= QMessageBox::No;
  if (!standard) standard = QMessageBox::Ok;
  box.setStandardButtons(standard);
  switch (box.exec()) {
    case QMessageBox::Yes: return mbYes;
    case QMessageBox::No: return mbNo;
    case QMessageBox::Cancel: return mbCancel;
    case QMessageBox::Ok: return mbOK;
    default: return (buttons & mbCancel) ? mbCancel : mbOK;
  }
}

QStringList TScriptedDialogProvider::Messages() const {
  QStringList texts;
  for (const TQuestion& q : questions_)
    if (q.Kind == TDialogKind::dkMessage) texts << q.Text;
  return texts;
}

void TScriptedDialogProvider::Clear() {
  questions_.clear();
  FileAnswers.clear();
  FontAnswers.clear();
  ColorAnswers.clear();
  PrintAnswers.clear();
  MessageAnswers.clear();
}

std::optional<QString> TScriptedDialogProvider::OpenFileName(QWidget*, const TFileDialogRequest& request) {
  questions_.push_back({TDialogKind::dkOpen, request, {}, {}, {}, 0, {}});
  return Next<std::optional<QString>>(FileAnswers, std::nullopt);
}

std::optional<QString> TScriptedDialogProvider::SaveFileName(QWidget*, const TFileDialogRequest& request) {
  questions_.push_back({TDialogKind::dkSave, request, {}, {}, {}, 0, {}});
  return Next<std::optional<QString>>(FileAnswers, std::nullopt);
}

std::optional<QFont> TScriptedDialogProvider::ChooseFont(QWidget*, const QFont& initial) {
  questions_.push_back({TDialogKind::dkFont, {}, {}, {}, {}, 0, initial});
  return Next<std::optional<QFont>>(FontAnswers, std::nullopt);
}

std::optional<QColor> TScriptedDialogProvider::ChooseColor(QWidget*, const QColor&) {
  questions_.push_back({TDialogKind::dkColor, {}, {}, {}, {}, 0, {}});
  return Next<std::optional<QColor>>(ColorAnswers, std::nullopt);
}

bool TScriptedDialogProvider::SetUpPrinter(QWidget*, QPrinter& printer) {
  questions_.push_back({TDialogKind::dkPrint, {}, {}, {}, {}, 0, {}});
  const bool confirmed = Next(PrintAnswers, false);
  if (confirmed && !PrintFileName.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(PrintFileName);
  }
  return confirmed;
}

TMessageButton TScriptedDialogProvider::MessageBox(QWidget*, TMessageKind kind, const QString& caption,
                                                   const QString& text, TMessageButtons buttons) {
  questions_.push_back({TDialogKind::dkMessage, {}, kind, caption, text, buttons, {}});
  return Next(MessageAnswers, (buttons & mbCancel) ? mbCancel : mbOK);
}

}  // namespace ui
