// The program: the splash window while the main window is made, then the
// event loop until the main window closes.
//
//   quillon                      the browser
//   quillon --screenshot FILE    the browser until the first topic is shown and
//                                painted, then a picture of its window in FILE
#if QUILLON_WITH_ENGINE
#include "kelmar_backend.h"
#endif
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "main_form.h"
#include "quillon_application.h"
#include "splash.h"

namespace {

const char* ScreenshotFile(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--screenshot") == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = ScreenshotFile(argc, argv);
  app::TQuillonApplication application(argc, argv);
  app::SplashWindow = new app::TSplash;
  app::SplashWindow->ShowNow();

  QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
  QApplication::setApplicationDisplayName(QString::fromLatin1(app::kApplicationTitle));

  app::TForm1Setup setup;
#if QUILLON_WITH_ENGINE
  app::TKelmarBackend tables;
  setup.Tables = &tables;
#endif
  app::TForm1 Form1(setup);
  Form1.showMaximized();
  Form1.activateWindow();
  if (screenshot) {
    // The first topic is shown by FormShow; give the window time to lay out
    // and paint it before taking the picture.
    QTimer::singleShot(1500, &Form1, [&Form1, screenshot] {
      bool saved = Form1.grab().save(QString::fromLocal8Bit(screenshot), "PNG");
      std::printf(saved ? "Screenshot of the main window written to %s\n"
                        : "Could not write the screenshot %s\n",
                  screenshot);
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return application.exec();
}
