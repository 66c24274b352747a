/*
 * Builds a splash window from labels and pictures placed by hand, paints it at once and takes it
 * down when it loses activation. The constructor lays everything out; ShowNow brings the window up
 * before the event loop runs; changeEvent leads to FormDeactivate, which closes the window and has
 * it deleted later. SplashWindow is shared state, cleared by both FormDeactivate and the
 * destructor.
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

TSplash* SplashWindow = nullptr;

namespace {

// Labels of the splash: white background, fixed size.
QLabel* FixedLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: blue; background: white"));
  label->adjustSize();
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
  // The positions below are worked out from this size: Image1 is 364 wide, so its left edge is
  // (376 - 364) / 2 = 6, and the two bottom labels end 6 above the lower edge.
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

  Image1 = Picture(BannerPicture(QSize(364, 173)), QPoint((width() - 364) / 2, 6), panel);
  Image1->setObjectName(QStringLiteral("Image1"));

  Label1 = FixedLabel(QStringLiteral("Orba Quillon"), NameFont(28), panel);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(51, 182);

  Image2 = Picture(TablesPicture(QSize(200, 80)), QPoint(95, 260), panel);
  Image2->setObjectName(QStringLiteral("Image2"));

  Animated1 = new ui::TAnimatedPicture(panel);
  Animated1->setObjectName(QStringLiteral("Animated1"));
  Animated1->SetFrames(QuillFrames(QSize(130, 75)));
  Animated1->SetInterval(120);
  Animated1->SetAnimating(true);
  Animated1->setGeometry(141, 349, 130, 75);

  QFont small(QStringLiteral("Arial"), 10);
  small.setStyleHint(QFont::SansSerif);
  small.setBold(true);
  Label2 = FixedLabel(QStringLiteral("Version ") + QString::fromUtf8(kProgramVersion), small, panel);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->move(8, height() - Label2->height() - 6);
  Label3 = FixedLabel(QString::fromUtf8(kReleaseDate), small, panel);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setAlignment(Qt::AlignRight);
  Label3->move(width() - Label3->width() - 8, height() - Label3->height() - 6);

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

TSplash::~TSplash() {
  // Compares with its own address so that a pointer to another splash is left alone.
  if (SplashWindow == this) SplashWindow = nullptr;
}

void TSplash::ShowNow() {
  show();
  raise();
  // repaint draws without waiting for a paint event; processEvents then handles pending window
  // events, while clicks and keys stay queued.
  repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSplash::FormDeactivate() {
  if (closing_) return;
  // Set before close, because hiding the window can change the activation and lead back here
  // through changeEvent; the second call then returns at once.
  closing_ = true;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  close();
  // Deletion waits for the event loop, since changeEvent of this very object may still be running.
  deleteLater();
  if (SplashWindow == this) SplashWindow = nullptr;
}

void TSplash::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) FormDeactivate();
}

}  // namespace app
