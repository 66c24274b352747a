#include "ui_test_support.h"

#include <QApplication>

#include "db_error.h"

namespace ui_test {

void EnsureApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

TCaughtExceptions::TCaughtExceptions() {
  platform::SetApplicationExceptionHandler([this](const std::exception& e) { messages_.push_back(e.what()); });
}

TCaughtExceptions::~TCaughtExceptions() { platform::SetApplicationExceptionHandler(nullptr); }

}  // namespace ui_test

// fontconfig keeps its configuration until the process ends (Qt never
// finalises it), which LeakSanitizer reports as a leak at exit.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
