#include "splash.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace app {

TSplash* SplashWindow = nullptr;

TSplash::TSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Splash"));
  // The program ends with the main window, whether or not the splash is still up.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(376, 433);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(3);
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  layout->addWidget(panel);

  auto* title = new QLabel(QStringLiteral("Orba Quillon"), panel);
  title->setObjectName(QStringLiteral("Label1"));
  QFont titleFont(QStringLiteral("Arial Black"), 28);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  title->setFont(titleFont);
  title->setStyleSheet(QStringLiteral("color: blue"));
  title->move(51, 182);
  title->adjustSize();

  QFont small(QStringLiteral("Arial"), 10);
  small.setBold(true);
  auto* version = new QLabel(QStringLiteral("Version 0.5.6 beta"), panel);
  version->setObjectName(QStringLiteral("Label2"));
  version->setFont(small);
  version->setStyleSheet(QStringLiteral("color: blue"));
  version->adjustSize();
  version->move(8, height() - version->height() - 8);
  auto* date = new QLabel(QStringLiteral("2000-05-07"), panel);
  date->setObjectName(QStringLiteral("Label3"));
  date->setFont(small);
  date->setStyleSheet(QStringLiteral("color: blue"));
  date->setAlignment(Qt::AlignRight);
  date->adjustSize();
  date->move(width() - date->width() - 8, height() - date->height() - 8);

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

TSplash::~TSplash() {
  if (SplashWindow == this) SplashWindow = nullptr;
}

void TSplash::ShowNow() {
  show();
  raise();
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSplash::FormDeactivate() {
  if (closing_) return;
  closing_ = true;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  close();
  deleteLater();
  if (SplashWindow == this) SplashWindow = nullptr;
}

void TSplash::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) FormDeactivate();
}

}  // namespace app

