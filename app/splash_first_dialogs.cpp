/*
 * Passes each dialog request on to the provider that inner_ returns, with a parent that
 * ReleaseSplash has vetted first. All the methods keep the same two steps in the same order, and
 * the provider's answer goes back to the caller unchanged. No state is kept between calls.
 */
#include "splash_first_dialogs.h"

#include "splash.h"

namespace app {

std::optional<QString> TSplashFirstDialogs::OpenFileName(QWidget* parent, const ui::TFileDialogRequest& request) {
  // The result has to replace the argument: a parent that was the splash, or lay inside it, comes
  // back as nullptr, and the old pointer would tie the dialog to a window being released.
  parent = ReleaseSplash(parent);
  return inner_().OpenFileName(parent, request);
}

std::optional<QString> TSplashFirstDialogs::SaveFileName(QWidget* parent, const ui::TFileDialogRequest& request) {
  parent = ReleaseSplash(parent);
  return inner_().SaveFileName(parent, request);
}

std::optional<QFont> TSplashFirstDialogs::ChooseFont(QWidget* parent, const QFont& initial) {
  parent = ReleaseSplash(parent);
  return inner_().ChooseFont(parent, initial);
}

std::optional<QColor> TSplashFirstDialogs::ChooseColor(QWidget* parent, const QColor& initial) {
  parent = ReleaseSplash(parent);
  return inner_().ChooseColor(parent, initial);
}

bool TSplashFirstDialogs::SetUpPrinter(QWidget* parent, QPrinter& printer) {
  parent = ReleaseSplash(parent);
  return inner_().SetUpPrinter(parent, printer);
}

ui::TMessageButton TSplashFirstDialogs::MessageBox(QWidget* parent, ui::TMessageKind kind, const QString& caption,
                                                   const QString& text, ui::TMessageButtons buttons) {
  parent = ReleaseSplash(parent);
  return inner_().MessageBox(parent, kind, caption, text, buttons);
}

int TSplashFirstDialogs::Ask(QWidget* parent, const ui::TMessageRequest& request) {
  parent = ReleaseSplash(parent);
  return inner_().Ask(parent, request);
}

std::unique_ptr<ui::TProgressDialog> TSplashFirstDialogs::ShowProgress(QWidget* parent, const QString& caption,
                                                                       const QString& text) {
  // The progress dialog outlives this call in the caller's hands, so its parent must not be a
  // window about to go.
  parent = ReleaseSplash(parent);
  return inner_().ShowProgress(parent, caption, text);
}

}  // namespace app
