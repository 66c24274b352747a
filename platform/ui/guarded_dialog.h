// A modal dialog made on the heap and watched while it runs. Its parent may
// go while the dialog's event loop runs (the splash window closes and
// releases itself when a dialog takes the activation from it) and takes the
// dialog with it; a dialog on the stack would then be destroyed twice.
#pragma once

#include <QDialog>
#include <QPointer>

#include <optional>
#include <utility>

namespace ui {

template <class TDialog>
class TGuardedDialog {
 public:
  template <class... TArgs>
  explicit TGuardedDialog(TArgs&&... args) : dialog_(new TDialog(std::forward<TArgs>(args)...)) {}
  ~TGuardedDialog() { delete dialog_.data(); }
  TGuardedDialog(const TGuardedDialog&) = delete;
  TGuardedDialog& operator=(const TGuardedDialog&) = delete;

  TDialog* operator->() const { return dialog_.data(); }
  TDialog& operator*() const { return *dialog_; }

  // The dialog's result, or nothing when the dialog went while it ran.
  std::optional<int> Exec() {
    return Run([](TDialog& dialog) { return dialog.exec(); });
  }
  // The same with run in place of exec(), e.g. a test's stand-in for the user.
  template <class TRun>
  std::optional<int> Run(TRun&& run) {
    const int result = run(*dialog_);
    if (!dialog_) return std::nullopt;
    return result;
  }
  // Accepted and still there to be read.
  bool Accepted() { return Exec() == QDialog::Accepted; }

 private:
  QPointer<TDialog> dialog_;
};

}  // namespace ui
