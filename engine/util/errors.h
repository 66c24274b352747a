// Engine errors: 16-bit codes, the message catalogue and the error context.
//
// A routine that fails fills the error context with the names involved and
// raises EKELMAREngineError; the exception's text is built from the catalogue
// with those names spliced in. Navigation and BLOB routines return codes
// instead, which use the same catalogue when raised later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database_error.h"

namespace kelmar {

// Codes the engine raises or returns, by name.
enum : uint16_t {
  errNone = 0,
  errBeginningOfFile = 8705,
  errEndOfFile = 8706,
  errKeyNotFound = 8708,
  errRecordNotFound = 8710,
  errEndOfBlob = 8711,
  errHeaderCorrupt = 8961,
  errRecordBuffersCorrupt = 8962,
  errBlobBuffersCorrupt = 8963,
  errIndexBuffersCorrupt = 8965,
  errReadFile = 9217,
  errWriteFile = 9218,
  errDeleteFile = 9220,
  errHeaderAccess = 9221,
  errMaxRecordSize = 9477,
  errDataFileFull = 9479,
  errTooManyFilters = 9482,
  errIndexLimits = 9487,
  errFieldLimits = 9492,
  errTooManyBlobs = 9494,
  errBlobFieldsOrBlockSize = 9498,
  errDuplicateKey = 9729,
  errBelowMinimum = 9730,
  errAboveMaximum = 9731,
  errValueRequired = 9732,
  errInvalidField = 9985,
  errPrimaryIndexExists = 9993,
  errInvalidBlobOffset = 9998,
  errInvalidFieldDefinition = 10000,
  errInvalidValidityCheck = 10006,
  errSecondaryIndexNameMissing = 10010,
  errInvalidPassword = 10015,
  errInvalidSecondaryIndexName = 10022,
  errInvalidIndexFieldNumber = 10023,
  errInvalidKeySize = 10026,
  errSecondaryIndexExists = 10027,
  errInvalidBlobLength = 10029,
  errInvalidBlobHandle = 10030,
  errFileInUse = 10031,
  errInvalidFieldName = 10038,
  errInvalidFilterHandle = 10050,
  errInvalidFilterExpression = 10051,
  errPrimaryIndexRemove = 10055,
  errTableLocked = 10241,
  errCannotUnlock = 10242,
  errLockFailure = 10249,
  errMustBeExclusive = 10253,
  errRecordLocked = 10258,
  errPasswordRequired = 10498,
  errInvalidBlobField = 10753,
  errNotInitialized = 10758,
  errInvalidPath = 11010,
  errTooManyFiles = 11012,
  errAccessDenied = 11013,
  errInvalidHandle = 11014,
  errOutOfMemory = 11016,
  errInvalidMemoryFileLength = 11017,
  errInvalidDrive = 11023,
  errFileMoved = 11025,
  errUnknownOSError = 11047,
  errSQL = 11949,
  errWrongVersion = 12035,
  errInvalidIndexFieldType = 12292,
  errLanguageDriver = 15878,
};

// Names kept for the message of the error last raised. One per process: two
// threads raising at once may mix their names.
struct TErrorContext {
  uint16_t Code = 0;
  uint16_t OSError = 0;  // last system error number seen by MapOSError
  std::string FieldName;
  std::string FileName;
  std::string ExtraText;  // used only by 11949
  std::string IndexName;
};

// The process-wide error context.
TErrorContext& ErrorContext();

struct TKELMARError {
  int32_t Code = 0;
  std::string Message;
};

// "KELMAR Engine Error # " + code + " " + catalogue text.
class EKELMAREngineError : public quillon::EDatabaseError {
 public:
  explicit EKELMAREngineError(uint16_t code);
  uint16_t ErrorCode() const { return code_; }
  const std::vector<TKELMARError>& Errors() const { return errors_; }

 private:
  EKELMAREngineError(uint16_t code, const std::string& text);
  uint16_t code_;
  std::vector<TKELMARError> errors_;
};

// Clears the context, stores code and names, raises. 10758 leaves the context
// untouched: the session may not exist yet.
[[noreturn]] void RaiseEngineError(uint16_t code, std::string_view fileName = {}, std::string_view fieldName = {},
                                   std::string_view indexName = {}, std::string_view extraText = {});

// Catalogue text for code with the context's names spliced in, at most 127 characters.
std::string GetEngineErrorMessage(uint16_t code);

uint16_t GetLastEngineError();

// 0 field name, 1 file name, 2 index name; empty for any other kind.
std::string GetLastErrorName(int kind);

void ClearErrorContext();

}  // namespace kelmar
