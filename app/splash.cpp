/*
 * Builds the start-up window, shows it at once and takes it down as soon as something else needs
 * the user's attention. ShowNow paints it without waiting for the event loop. Losing activation
 * and ReleaseSplash, which clears the way for a dialog, both end in FormDeactivate. They share
 * SplashWindow, which becomes nullptr on dismissal or destruction, so later calls find nothing to
 * release.
 */
#include "splash.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "about_pictures.h"
#include "animated_picture.h"
#include "program_version.h"

namespace app {

// Not an owner: the window deletes itself through deleteLater, or its parent does.
TSplash* SplashWindow = nullptr;

namespace {

// Labels of the splash: white background, fixed size.
QLabel* FixedLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: blue; background: white"));
  label->adjustSize();
  // The size is frozen at what the text needs, so the constructor can place labels by their width
  // and height.
  label->setFixedSize(label->size());
  return label;
}

QLabel* Picture(const QPixmap& pixmap, QPoint at, QWidget* parent) {
  QLabel* label = PictureLabel(pixmap, parent);
  label->move(at);
  return label;
}

}  // namespace

TSplash::TSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Splash"));
  // The program ends with the main window, whether or not the splash is still up.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(376, 433);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("BackgroundPanel"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(3);
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  layout->addWidget(panel);

  // Centred across the window: (376 - 364) / 2 leaves 6 pixels on each side, the same as above it.
  Banner = Picture(BannerPicture(QSize(364, 173)), QPoint((width() - 364) / 2, 6), panel);
  Banner->setObjectName(QStringLiteral("Banner"));

  ProgramName = FixedLabel(QStringLiteral("Orba Quillon"), NameFont(28), panel);
  ProgramName->setObjectName(QStringLiteral("ProgramName"));
  ProgramName->move(51, 182);

  TablesImage = Picture(TablesPicture(QSize(200, 80)), QPoint(95, 260), panel);
  TablesImage->setObjectName(QStringLiteral("TablesImage"));

  Quill = new ui::TAnimatedPicture(panel);
  Quill->setObjectName(QStringLiteral("Quill"));
  Quill->SetFrames(QuillFrames(QSize(130, 75)));
  Quill->SetInterval(120);
  Quill->SetAnimating(true);
  Quill->setGeometry(141, 349, 130, 75);

  QFont small(QStringLiteral("Arial"), 10);
  small.setStyleHint(QFont::SansSerif);
  small.setBold(true);
  VersionLabel = FixedLabel(QStringLiteral("Version ") + QString::fromUtf8(kProgramVersion), small, panel);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
  VersionLabel->move(8, height() - VersionLabel->height() - 6);
  ReleaseDateLabel = FixedLabel(QString::fromUtf8(kReleaseDate), small, panel);
  ReleaseDateLabel->setObjectName(QStringLiteral("ReleaseDateLabel"));
  ReleaseDateLabel->setAlignment(Qt::AlignRight);
  ReleaseDateLabel->move(width() - ReleaseDateLabel->width() - 8, height() - ReleaseDateLabel->height() - 6);

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

TSplash::~TSplash() {
  // Another splash may have been registered since, and its pointer must stay.
  if (SplashWindow == this) SplashWindow = nullptr;
}

void TSplash::ShowNow() {
  show();
  raise();
  repaint();
  // Lets the window appear while holding back clicks and keys until later.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Closing can itself cause a loss of activation and lead back here, so closing_ is set before
// close(). All override cursors are dropped, not just one. Deletion is deferred because the call
// may come from the window's own changeEvent.
void TSplash::FormDeactivate() {
  if (closing_) return;
  closing_ = true;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  close();
  deleteLater();
  if (SplashWindow == this) SplashWindow = nullptr;
}

QWidget* ReleaseSplash(QWidget* dialogParent) {
  TSplash* splash = SplashWindow;
  if (!splash) return dialogParent;
  // A dialog whose parent is the splash or lies inside it would be destroyed along with it, so it
  // gets no parent.
  if (dialogParent && (dialogParent == splash || splash->isAncestorOf(dialogParent))) dialogParent = nullptr;
  splash->FormDeactivate();
  // Released now where the event loop allows it, else as soon as the
  // dialog's own loop runs; either way before the user can answer.
  QCoreApplication::sendPostedEvents(splash, QEvent::DeferredDelete);
  return dialogParent;
}

void TSplash::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A splash that is not visible is left alone, so activation changes before it is shown do not
  // dismiss it.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) FormDeactivate();
}

}  // namespace app
