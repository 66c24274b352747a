// The root of the usage errors: every failure the data-access base and the
// engine raise with a message derives from EDatabaseError, so that code that
// shows such errors catches both with one handler. The data-access base
// names it platform::EDatabaseError.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "message_format.h"

namespace quillon {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  const char* Message() const noexcept { return what(); }
};

[[noreturn]] void DatabaseError(const std::string& message);
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args);

}  // namespace quillon
