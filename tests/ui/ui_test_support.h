// Shared by the tests of the Qt controls: one QApplication for the whole run
// on the offscreen platform, created on first use and never destroyed, so it
// outlives every widget and Qt's own globals.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace ui_test {

void EnsureApplication();

// Collects what reaches the application's exception handler while alive.
class TCaughtExceptions {
 public:
  TCaughtExceptions();
  ~TCaughtExceptions();
  TCaughtExceptions(const TCaughtExceptions&) = delete;
  TCaughtExceptions& operator=(const TCaughtExceptions&) = delete;

  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace ui_test
