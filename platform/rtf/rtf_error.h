// The one failure the RTF reader and writer report: input that is not RTF, or a
// document the writer cannot express.
#pragma once

#include <stdexcept>
#include <string>

namespace rtf {

class ERTFError : public std::runtime_error {
 public:
  explicit ERTFError(const std::string& Message) : std::runtime_error(Message) {}
};

}  // namespace rtf
