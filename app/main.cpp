// The program: the splash window while the main window is made, then the
// event loop until the main window closes.
#if QUILLON_WITH_ENGINE
#include "kelmar_backend.h"
#endif
#include "main_form.h"
#include "quillon_application.h"
#include "splash.h"

int main(int argc, char** argv) {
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
  return application.exec();
}
