#include "app_test_support.h"

#include "quillon_application.h"

namespace app_test {

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: it must outlive every widget and Qt's own globals.
  static app::TQuillonApplication* application = new app::TQuillonApplication(argc, argv);
  (void)application;
}

}  // namespace app_test

// fontconfig keeps its configuration until the process ends, which
// LeakSanitizer reports as a leak at exit.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
