// The database error of the data-access base: every failure that reaches a
// dataset's user is one of these (or derived from it), carrying its message.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  const char* Message() const noexcept { return what(); }
};

}  // namespace platform
