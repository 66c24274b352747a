// The application object. An exception that leaves an event handler ends
// here: its message is shown in a box and the event loop goes on. The same
// handler serves platform::HandleApplicationException, so errors that the
// controls catch themselves are shown the same way. A silent abort shows
// nothing.
#pragma once

#include <QApplication>

#include <exception>

#include "dialog_provider.h"
#include "splash_first_dialogs.h"

// Makes the pictures of app/images reachable; the library's resources need
// their initialiser called by name. Calling it again does no harm.
void InitQuillonResources();

namespace app {

inline constexpr char kApplicationTitle[] = "Quillon";

class TQuillonApplication : public QApplication {
  Q_OBJECT

 public:
  TQuillonApplication(int& argc, char** argv);
  ~TQuillonApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Not owned; nullptr returns to the Qt dialogs.
  void SetDialogs(ui::TDialogProvider* dialogs) { dialogs_ = dialogs; }
  // The dialogs set, or the Qt dialogs; the splash window goes first.
  ui::TDialogProvider& Dialogs() { return splashFirst_; }

  void ShowException(const std::exception& error);

  static TQuillonApplication* Instance();

 private:
  ui::TQtDialogProvider qtDialogs_;
  ui::TDialogProvider* dialogs_ = nullptr;
  TSplashFirstDialogs splashFirst_{[this]() -> ui::TDialogProvider& { return dialogs_ ? *dialogs_ : qtDialogs_; }};
};

// The dialogs of the application object, or the Qt dialogs without one.
ui::TDialogProvider& ApplicationDialogs();

}  // namespace app
