/*
 * Raises conversion errors and silent aborts, and keeps one process-wide handler, guarded by a
 * mutex, for exceptions that must go no further.
 */
#include "db_error.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

void ConvertErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args) {
  throw EConvertError(FormatText(format, args));
}

void Abort() { throw EAbort(); }

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  Handler() = std::move(handler);
}

void HandleApplicationException() noexcept {
  // Copied under the lock and called after its release, so a handler may install another one
  // without deadlocking.
  TExceptionHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight the language calls
    // std::terminate.
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    try {
      if (handler)
        handler(e);
      else
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
      // A handler that fails has nowhere left to report to.
    }
  } catch (...) {
  }
}

}  // namespace platform
