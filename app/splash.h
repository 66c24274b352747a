// The splash window, on screen while the main window is being created. It
// goes away the first time it loses activation, or when the main window
// becomes active (a window manager need not activate the splash at all).
#pragma once

#include <QWidget>

class QLabel;

namespace ui {
class TAnimatedPicture;
}

namespace app {

class TSplash : public QWidget {
  Q_OBJECT

 public:
  explicit TSplash(QWidget* parent = nullptr);
  ~TSplash() override;

  // Shows the window and paints it at once, before the event loop runs.
  void ShowNow();
  // Restores the arrow cursor, closes and releases the window (after the
  // current event) and clears SplashWindow.
  void FormDeactivate();

  // Top to bottom: the banner, the program's name, the tables picture, the
  // writing quill, and the version and date in the bottom line.
  QLabel* Banner = nullptr;
  QLabel* ProgramName = nullptr;
  QLabel* TablesImage = nullptr;
  ui::TAnimatedPicture* Quill = nullptr;
  QLabel* VersionLabel = nullptr;
  QLabel* ReleaseDateLabel = nullptr;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  bool closing_ = false;
};

// The splash window while it exists.
extern TSplash* SplashWindow;

// Hides and releases the splash window, if up, before a dialog is shown;
// the dialog's parent, or nullptr when that was the splash or inside it.
QWidget* ReleaseSplash(QWidget* dialogParent);

}  // namespace app
