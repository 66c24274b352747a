// The engine error code an action raises: tests compare it with the code the
// engine must give, and errNone means the action went through.
#pragma once

#include <cstdint>
#include <functional>

#include "errors.h"

namespace kelmar {

inline uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKELMAREngineError& e) {
    return e.ErrorCode();
  }
  return errNone;
}

}  // namespace kelmar
