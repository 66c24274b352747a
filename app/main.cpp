// The program: the splash window while the main window is made, then the
// event loop until the main window closes.
//
//   quillon                      the browser
//   quillon --screenshot FILE    the browser until the first topic is shown and
//                                painted, then a picture of its window in FILE,
//                                and beside it pictures of the splash window
//                                (FILE-splash.png) and of each About page
//                                (FILE-about-1.png, ...); nobody being there
//                                to answer, each message box is written to
//                                standard output and answered with Escape
#if QUILLON_WITH_ENGINE
#include "kelmar_backend.h"
#endif
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "about_box.h"
#include "main_window.h"
#include "marquee.h"
#include "program_version.h"
#include "quillon_application.h"
#include "splash.h"

namespace {

const char* ScreenshotFile(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--screenshot") == 0) return argv[i + 1];
  return nullptr;
}

bool SavePicture(QWidget& window, const QString& file) {
  const bool saved = window.grab().save(file, "PNG");
  std::printf(saved ? "Screenshot written to %s\n" : "Could not write the screenshot %s\n", qPrintable(file));
  return saved;
}

// Lets the event loop run for a while so that the windows lay out and paint.
void Settle(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The splash window and the About box's pages, beside the main window's picture.
bool SaveAboutPictures(const QString& mainFile, QWidget& owner) {
  QString base = mainFile;
  if (base.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) base.chop(4);
  bool saved = true;
  {
    // On the heap: the splash releases itself when it loses the activation.
    QPointer<app::TSplash> splash = new app::TSplash;
    splash->show();
    Settle(300);
    saved &= splash && SavePicture(*splash, base + QStringLiteral("-splash.png"));
    delete splash.data();
  }
  app::TAboutBox about(app::TQuillonApplication::Instance()->Dialogs(), &owner);
  about.show();
  for (int page = 0; page < about.Pages->count(); ++page) {
    about.Pages->setCurrentIndex(page);
    Settle(page == 2 ? 3000 : 300);
    const QString file = base + QStringLiteral("-about-%1.png").arg(page + 1);
    saved &= SavePicture(about, file);
    if (page == 2) {
      // And once the credits have scrolled through.
      about.Credits->SetInterval(1);
      about.Credits->SetStepSize(8);
      QElapsedTimer clock;
      clock.start();
      while (about.Credits->Active() && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
      Settle(100);
      saved &= SavePicture(about, base + QStringLiteral("-about-3-done.png"));
    }
  }
  return saved;
}

// The button Escape presses, else the first that answers (not Show Details).
QAbstractButton* EscapeAnswer(QMessageBox& box) {
  if (box.escapeButton()) return box.escapeButton();
  for (QAbstractButton* button : box.buttons())
    if (box.buttonRole(button) != QMessageBox::ActionRole) return button;
  return nullptr;
}

// Answers the message boxes of a run without a user, and says what they said.
void AnswerMessageBoxes(QObject& owner) {
  auto* timer = new QTimer(&owner);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    QAbstractButton* answer = EscapeAnswer(*box);
    std::printf("Message: %s\nAnswered: %s\n", qPrintable(box->text()),
                answer ? qPrintable(answer->text().remove(QLatin1Char('&'))) : "(closed)");
    std::fflush(stdout);
    if (answer)
      answer->click();
    else
      box->reject();
  });
  timer->start(200);
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = ScreenshotFile(argc, argv);
  app::TQuillonApplication application(argc, argv);
  if (screenshot) AnswerMessageBoxes(application);
  app::SplashWindow = new app::TSplash;
  app::SplashWindow->ShowNow();

  QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
  QApplication::setApplicationDisplayName(QString::fromLatin1(app::kApplicationTitle));
  QApplication::setApplicationVersion(QString::fromUtf8(app::kProgramVersion));

  app::TMainWindowSetup setup;
#if QUILLON_WITH_ENGINE
  app::TKelmarBackend tables;
  setup.Tables = &tables;
#endif
  app::TMainWindow mainWindow(setup);
  mainWindow.showMaximized();
  mainWindow.activateWindow();
  if (screenshot) {
    // The first topic is shown by FormShow; give the window time to lay out
    // and paint it before taking the picture.
    QTimer::singleShot(1500, &mainWindow, [&mainWindow, screenshot] {
      const QString file = QString::fromLocal8Bit(screenshot);
      bool saved = SavePicture(mainWindow, file);
      saved &= SaveAboutPictures(file, mainWindow);
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return application.exec();
}
