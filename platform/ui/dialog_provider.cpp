/*
 * Shows the standard dialogs through Qt, and answers the same calls from queues when a test takes
 * the user's place. The Qt methods build a dialog in a TGuardedDialog, set it up, run it, and read
 * the choice after the result has shown that the dialog still exists. Progress differs: its dialog
 * stays up between calls while the caller works. The scripted methods first record the question,
 * then take the next answer from the matching queue or fall back to a default.
 */
#include "dialog_provider.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>

#include "guarded_dialog.h"

namespace ui {

QString QtFileFilter(const QString& barFilter) {
  const QStringList parts = barFilter.split(QLatin1Char('|'));
  QStringList filters;
  // Steps over whole pairs, so a description left without a pattern is dropped: "A|*.a|B" gives
  // just "A (*.a)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    // Qt separates the patterns of one filter by spaces: "*.rtf;*.txt" becomes "*.rtf *.txt".
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')).trimmed();
    const QString bracketed = QLatin1Char('(') + patterns + QLatin1Char(')');
    filters << (description.endsWith(bracketed) ? description : description + QLatin1Char(' ') + bracketed);
  }
  return filters.join(QStringLiteral(";;"));
}

namespace {

// Takes off one leading "*." or ".": "*.rtf" and ".rtf" both give "rtf", and "rtf" stays as it is.
QString CleanExt(QString ext) {
  if (ext.startsWith(QLatin1String("*.")))
    ext.remove(0, 2);
  else if (ext.startsWith(QLatin1Char('.')))
    ext.remove(0, 1);
  return ext;
}

std::optional<QString> RunFileDialog(QWidget* parent, const TFileDialogRequest& request, bool save) {
  TGuardedDialog<QFileDialog> dialog(parent, request.Title);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // ExistingFile accepts just a file that is there, while AnyFile also lets the user type the name
  // of a new one.
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setNameFilter(QtFileFilter(request.Filter));
  const QString ext = CleanExt(request.DefaultExt);
  // Qt appends this suffix to a name typed without one.
  if (!ext.isEmpty()) dialog->setDefaultSuffix(ext);
  if (!request.FileName.isEmpty()) dialog->selectFile(request.FileName);
  // The order matters: if the parent took the dialog with it, Accepted is false and the pointer
  // behind -> is null, so selectedFiles must not be reached.
  if (!dialog.Accepted() || dialog->selectedFiles().isEmpty()) return std::nullopt;
  return dialog->selectedFiles().front();
}

}  // namespace

std::optional<QString> TQtDialogProvider::OpenFileName(QWidget* parent, const TFileDialogRequest& request) {
  return RunFileDialog(parent, request, false);
}

std::optional<QString> TQtDialogProvider::SaveFileName(QWidget* parent, const TFileDialogRequest& request) {
  return RunFileDialog(parent, request, true);
}

// Qt's static getFont and getColor make their dialogs on the stack.
std::optional<QFont> TQtDialogProvider::ChooseFont(QWidget* parent, const QFont& initial) {
  TGuardedDialog<QFontDialog> dialog(initial, parent);
  if (!dialog.Accepted()) return std::nullopt;
  return dialog->selectedFont();
}

std::optional<QColor> TQtDialogProvider::ChooseColor(QWidget* parent, const QColor& initial) {
  TGuardedDialog<QColorDialog> dialog(initial, parent);
  if (!dialog.Accepted() || !dialog->selectedColor().isValid()) return std::nullopt;
  return dialog->selectedColor();
}

bool TQtDialogProvider::SetUpPrinter(QWidget* parent, QPrinter& printer) {
  // The dialog works on the caller's printer through the pointer, so there is nothing to copy back
  // after it is accepted.
  TGuardedDialog<QPrintDialog> dialog(&printer, parent);
  return dialog.Accepted();
}

namespace {

QMessageBox::Icon BoxIcon(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::mkInformation: return QMessageBox::Information;
    case TMessageKind::mkWarning: return QMessageBox::Warning;
    case TMessageKind::mkError: return QMessageBox::Critical;
    case TMessageKind::mkConfirmation: return QMessageBox::Question;
  }
  // Reached by a value outside the enumerators. With no default case, compilers can warn when a
  // new kind is not handled above.
  return QMessageBox::NoIcon;
}

// Runs no event loop of its own, unlike the guarded dialogs: it is shown once and stays until this
// object is destroyed. The parent may delete the dialog earlier; the QPointer then turns null,
// SetPercent does nothing and the destructor deletes null.
class TQtProgressDialog final : public TProgressDialog {
 public:
  TQtProgressDialog(QWidget* parent, const QString& caption, const QString& text)
      : dialog_(new QProgressDialog(text, QString(), 0, 100, parent)) {
    dialog_->setWindowTitle(caption);
    dialog_->setWindowModality(Qt::ApplicationModal);
    // Qt otherwise holds the dialog back until the job has run for a while.
    dialog_->setMinimumDuration(0);
    // Without these two settings the dialog would reset and hide itself on reaching 100, before
    // its owner lets it go.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    dialog_->show();
    // Gives the dialog a chance to paint before the caller starts to keep this thread busy.
    QApplication::processEvents();
  }
  ~TQtProgressDialog() override { delete dialog_.data(); }
  // A modal progress dialog runs the pending events itself, so that it paints.
  void SetPercent(int percent) override {
    if (dialog_) dialog_->setValue(percent);
  }

 private:
  QPointer<QProgressDialog> dialog_;
};

}  // namespace

TMessageButton TQtDialogProvider::MessageBox(QWidget* parent, TMessageKind kind, const QString& caption,
                                             const QString& text, TMessageButtons buttons) {
  TGuardedDialog<QMessageBox> box(parent);
  box->setIcon(BoxIcon(kind));
  box->setWindowTitle(caption);
  box->setText(text);
  QMessageBox::StandardButtons standard;
  if (buttons & mbOK) standard |= QMessageBox::Ok;
  if (buttons & mbCancel) standard |= QMessageBox::Cancel;
  if (buttons & mbYes) standard |= QMessageBox::Yes;
  if (buttons & mbNo) standard |= QMessageBox::No;
  // No known bit was set, so the box gets an OK button.
  if (!standard) standard = QMessageBox::Ok;
  box->setStandardButtons(standard);
  // Exec gives nothing when the box was destroyed while it ran; NoButton then leads to the default
  // case, where buttons of mbOK | mbCancel answer mbCancel.
  switch (box.Exec().value_or(QMessageBox::NoButton)) {
    case QMessageBox::Yes: return mbYes;
    case QMessageBox::No: return mbNo;
    case QMessageBox::Cancel: return mbCancel;
    case QMessageBox::Ok: return mbOK;
    default: return (buttons & mbCancel) ? mbCancel : mbOK;
  }
}

int TQtDialogProvider::Ask(QWidget* parent, const TMessageRequest& request) {
  TGuardedDialog<QMessageBox> box(parent);
  box->setIcon(BoxIcon(request.Kind));
  box->setWindowTitle(request.Caption);
  box->setText(request.Text);
  if (!request.Details.isEmpty()) box->setDetailedText(request.Details);
  if (request.Buttons.isEmpty()) {
    box->setStandardButtons(QMessageBox::Ok);
    // The result is not needed: with a single button the index is 0 however the box ends.
    box.Exec();
    return 0;
  }
  // Buttons with their own captions have no standard button value for Exec to return, so the
  // pressed one is found by its pointer, and its place here is its index in request.Buttons.
  std::vector<QPushButton*> buttons;
  for (const QString& caption : request.Buttons) buttons.push_back(box->addButton(caption, QMessageBox::AcceptRole));
  // The early return above guarantees at least one button for front and back. With one caption,
  // both are the same button.
  box->setDefaultButton(buttons.front());
  box->setEscapeButton(buttons.back());
  const int last = static_cast<int>(buttons.size()) - 1;
  // If the box is gone, so are its buttons, and neither may be touched; the answer is the same as
  // for Escape. With three captions last is 2, and pressing the second button gives 1.
  if (!box.Exec()) return last;
  const auto pressed = std::find(buttons.begin(), buttons.end(), box->clickedButton());
  return pressed == buttons.end() ? last : static_cast<int>(pressed - buttons.begin());
}

std::unique_ptr<TProgressDialog> TQtDialogProvider::ShowProgress(QWidget* parent, const QString& caption,
                                                                 const QString& text) {
  return std::make_unique<TQtProgressDialog>(parent, caption, text);
}

// MessageBox and Ask both record dkMessage, so the texts of both appear here; a progress dialog's
// text does not.
QStringList TScriptedDialogProvider::Messages() const {
  QStringList texts;
  for (const TQuestion& q : questions_)
    if (q.Kind == TDialogKind::dkMessage) texts << q.Text;
  return texts;
}

// Empties the containers in place, so a progress object still alive keeps a valid reference to
// ProgressPercents and goes on adding to it.
void TScriptedDialogProvider::Clear() {
  questions_.clear();
  FileAnswers.clear();
  FontAnswers.clear();
  ColorAnswers.clear();
  PrintAnswers.clear();
  MessageAnswers.clear();
  AskAnswers.clear();
  ProgressPercents.clear();
}

std::optional<QString> TScriptedDialogProvider::OpenFileName(QWidget*, const TFileDialogRequest& request) {
  // The values follow the field order of TQuestion, here and in the methods below, so a field
  // inserted or moved there must be matched in each of these lists.
  questions_.push_back({TDialogKind::dkOpen, request, {}, {}, {}, 0, {}, {}, {}});
  // The type is spelled out because std::nullopt alone would not match the queue's element type. A
  // queued nullopt reads as a cancel, just as an empty queue does.
  return Next<std::optional<QString>>(FileAnswers, std::nullopt);
}

std::optional<QString> TScriptedDialogProvider::SaveFileName(QWidget*, const TFileDialogRequest& request) {
  questions_.push_back({TDialogKind::dkSave, request, {}, {}, {}, 0, {}, {}, {}});
  return Next<std::optional<QString>>(FileAnswers, std::nullopt);
}

std::optional<QFont> TScriptedDialogProvider::ChooseFont(QWidget*, const QFont& initial) {
  questions_.push_back({TDialogKind::dkFont, {}, {}, {}, {}, 0, initial, {}, {}});
  return Next<std::optional<QFont>>(FontAnswers, std::nullopt);
}

std::optional<QColor> TScriptedDialogProvider::ChooseColor(QWidget*, const QColor&) {
  // The initial colour is not recorded; TQuestion keeps an initial value for the font alone.
  questions_.push_back({TDialogKind::dkColor, {}, {}, {}, {}, 0, {}, {}, {}});
  return Next<std::optional<QColor>>(ColorAnswers, std::nullopt);
}

bool TScriptedDialogProvider::SetUpPrinter(QWidget*, QPrinter& printer) {
  questions_.push_back({TDialogKind::dkPrint, {}, {}, {}, {}, 0, {}, {}, {}});
  const bool confirmed = Next(PrintAnswers, false);
  // The printer is left untouched when the answer is a cancel or no file name is set.
  if (confirmed && !PrintFileName.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(PrintFileName);
  }
  return confirmed;
}

TMessageButton TScriptedDialogProvider::MessageBox(QWidget*, TMessageKind kind, const QString& caption,
                                                   const QString& text, TMessageButtons buttons) {
  questions_.push_back({TDialogKind::dkMessage, {}, kind, caption, text, buttons, {}, {}, {}});
  // A queued answer is returned as it is, without a check against buttons. With an empty queue,
  // mbOK | mbCancel answers mbCancel and mbYes | mbNo answers mbOK.
  return Next(MessageAnswers, (buttons & mbCancel) ? mbCancel : mbOK);
}

int TScriptedDialogProvider::Ask(QWidget*, const TMessageRequest& request) {
  questions_.push_back({TDialogKind::dkMessage,
                        {},
                        request.Kind,
                        request.Caption,
                        request.Text,
                        0,
                        {},
                        request.Details,
                        request.Buttons});
  // Without captions the size less one would be -1; max makes it 0, matching the single OK and
  // keeping the bounds of clamp in order.
  const int last = std::max(0, static_cast<int>(request.Buttons.size()) - 1);
  // With three captions last is 2, so a queued 5 answers 2 and a queued -1 answers 0.
  return std::clamp(Next(AskAnswers, last), 0, last);
}

namespace {

// Writes into the provider's own vector by reference, so the provider must outlive it. Successive
// progress dialogs add to the same vector with no mark between them.
class TScriptedProgress final : public TProgressDialog {
 public:
  explicit TScriptedProgress(std::vector<int>& percents) : percents_(percents) {}
  void SetPercent(int percent) override { percents_.push_back(percent); }

 private:
  std::vector<int>& percents_;
};

}  // namespace

std::unique_ptr<TProgressDialog> TScriptedDialogProvider::ShowProgress(QWidget*, const QString& caption,
                                                                       const QString& text) {
  questions_.push_back({TDialogKind::dkProgress, {}, {}, caption, text, 0, {}, {}, {}});
  return std::make_unique<TScriptedProgress>(ProgressPercents);
}

}  // namespace ui
