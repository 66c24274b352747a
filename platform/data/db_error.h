// Exceptions of the data-access base.
//
// EDatabaseError: every usage failure of a dataset, field or definition list,
// carrying its message; the engine's own exception derives from it (both
// take it from database_error.h, below either of them).
// EConvertError: a text or number that does not convert to the type asked for.
// EVariantTypeCastError: a variant that cannot become the type asked for.
// EAbort: a silent abort; handlers that show errors skip it.
//
// The application's exception handler is where errors go that must not
// escape (a handler that fails while a scan runs, a stream closed in a
// destructor): the application installs one that shows the message.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database_error.h"
#include "messages.h"

namespace platform {

using quillon::EDatabaseError;

class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

class EVariantTypeCastError : public std::runtime_error {
 public:
  explicit EVariantTypeCastError(const std::string& message) : std::runtime_error(message) {}
};

// Not a std::runtime_error on purpose: code that reports runtime errors to
// the user lets a silent abort pass.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return SOperationAborted; }
};

using quillon::DatabaseError;
using quillon::DatabaseErrorFmt;
[[noreturn]] void ConvertErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args);
[[noreturn]] void Abort();

// Receives an exception that must not propagate. Without an installed handler
// the message goes to standard error; EAbort is dropped either way.
using TExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
// Call from inside a catch block: hands the exception being handled to the
// application's handler and never throws.
void HandleApplicationException() noexcept;

}  // namespace platform
