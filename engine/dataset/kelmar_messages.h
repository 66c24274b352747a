// Message texts of the dataset layer, and the one helper that turns an
// engine result code into an exception.
//
// Usage errors of sessions, databases and tables are EDatabaseError with the
// texts below (or the platform's own texts); engine codes always become
// EKELMAREngineError, whose message comes from the engine's catalogue.
#pragma once

#include <cstdint>

#include "errors.h"

namespace kelmar {

inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session.";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists.";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* STableNameMissing = "Missing table name.";
inline constexpr const char* SHandleError = "Error creating table handle.";

// The version the session, database and table objects report.
inline constexpr const char* kEngineVersion = "1.21";

// Nothing for 0; otherwise raises EKELMAREngineError for code, whose text
// takes the names the failing routine left in the error context.
void CheckEngineResult(uint16_t code);

}  // namespace kelmar
