/*
 * Sends exceptions to a message box. The constructor registers a handler that calls ShowException,
 * and notify passes whatever leaves an event handler to that same handler. ShowException drops
 * silent aborts and shows the rest through the dialog provider set at that moment.
 */
#include "quillon_application.h"

#include <QStringDecoder>

#include "db_error.h"
#include "engine_text.h"

void InitQuillonResources() { Q_INIT_RESOURCE(images); }

namespace app {

TQuillonApplication::TQuillonApplication(int& argc, char** argv) : QApplication(argc, argv) {
  platform::SetApplicationExceptionHandler([this](const std::exception& e) { ShowException(e); });
}

// The handler captures this, so it is removed here; an exception after this point would otherwise
// call into a destroyed object.
TQuillonApplication::~TQuillonApplication() { platform::SetApplicationExceptionHandler(nullptr); }

TQuillonApplication* TQuillonApplication::Instance() {
  return qobject_cast<TQuillonApplication*>(QCoreApplication::instance());
}

ui::TDialogProvider& ApplicationDialogs() {
  if (TQuillonApplication* application = TQuillonApplication::Instance()) return application->Dialogs();
  static ui::TQtDialogProvider qtDialogs;
  return qtDialogs;
}

bool TQuillonApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    platform::HandleApplicationException();
    return false;
  }
}

namespace {

// Messages come from Qt and our code (UTF-8) and from the engine (single-byte).
QString MessageText(const char* message) {
  // Stateless makes a character cut off at the end count as an error too, so such text also goes
  // to the engine's decoder.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(message));
  return utf8.hasError() ? ui::DecodeEngineText(message) : text;
}

}  // namespace

void TQuillonApplication::ShowException(const std::exception& error) {
  if (dynamic_cast<const platform::EAbort*>(&error)) return;
  QWidget* parent = activeWindow();
  Dialogs().MessageBox(parent, ui::TMessageKind::mkError, QString::fromLatin1(kApplicationTitle),
                       MessageText(error.what()), ui::mbOK);
}

}  // namespace app
