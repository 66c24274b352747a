/*
 * Builds the message where needed and throws it as EDatabaseError, so neither function returns.
 */
#include "database_error.h"

namespace quillon {

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args) {
  throw EDatabaseError(FormatText(format, args));
}

}  // namespace quillon
