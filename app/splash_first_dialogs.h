// The application's dialogs: each one first hides and releases the splash
// window, so that no dialog at start-up runs under the splash or as its
// child (the splash releases itself when it loses the activation, and a
// child would go with it while it runs).
#pragma once

#include <functional>

#include "dialog_provider.h"

namespace app {

class TSplashFirstDialogs final : public ui::TDialogProvider {
 public:
  // inner: the provider that shows the dialogs, asked at each call.
  explicit TSplashFirstDialogs(std::function<ui::TDialogProvider&()> inner) : inner_(std::move(inner)) {}

  std::optional<QString> OpenFileName(QWidget* parent, const ui::TFileDialogRequest& request) override;
  std::optional<QString> SaveFileName(QWidget* parent, const ui::TFileDialogRequest& request) override;
  std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) override;
  std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) override;
  bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
  ui::TMessageButton MessageBox(QWidget* parent, ui::TMessageKind kind, const QString& caption, const QString& text,
                                ui::TMessageButtons buttons) override;
  int Ask(QWidget* parent, const ui::TMessageRequest& request) override;
  std::unique_ptr<ui::TProgressDialog> ShowProgress(QWidget* parent, const QString& caption,
                                                    const QString& text) override;

 private:
  std::function<ui::TDialogProvider&()> inner_;
};

}  // namespace app
