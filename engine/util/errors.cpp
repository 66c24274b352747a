/*
 * Turns a 16-bit engine code and the names involved into an exception whose text a user can read.
 * RaiseEngineError stores the code and names in one process-wide context, then throws; the
 * exception's constructor reads that same context back through GetEngineErrorMessage, which picks
 * the catalogue sentence and splices the names in. The context therefore has to be filled before
 * the exception object is built. It stays filled after the throw, so GetLastEngineError and
 * GetLastErrorName can still answer for the last recorded error until the next raise or an
 * explicit ClearErrorContext.
 */
#include "errors.h"

namespace kelmar {

namespace {

// Upper bound, in bytes, on each name stored in the context. It is separate from the message limit
// below: a stored name may be longer than the part of it that survives in a message.
constexpr size_t kMaxNameLength = 255;
// Applies to the catalogue text with its names, not to the prefix and number that the exception
// puts in front, so the full exception text can be longer than this.
constexpr size_t kMaxMessageLength = 127;
constexpr const char* kMessagePrefix = "KELMAR Engine Error # ";

// Names within the limit, including an empty one, come through whole, since substr from position 0
// cannot throw. The result is an owned copy, which the context needs because the caller's view may
// not outlive the raise.
std::string CutName(std::string_view text) { return std::string(text.substr(0, kMaxNameLength)); }

// The catalogue text with the context's names spliced in, before the cut.
std::string CatalogueText(uint16_t code, const TErrorContext& context) {
  // Short aliases for the splicing below. They are references into the caller's context, so
  // nothing is copied until a sentence is put together. A name that was not supplied is an empty
  // string and simply leaves a gap in the sentence.
  const std::string& F = context.FileName;
  const std::string& N = context.FieldName;
  const std::string& I = context.IndexName;
  const std::string& X = context.ExtraText;
  // Codes without a case of their own, errNone among them, end in the default sentence, so a new
  // code needs a line here before it gets a text of its own.
  switch (code) {
    case errBeginningOfFile: return "Beginning of file encountered in data file " + F;
    case errEndOfFile: return "End of file encountered in data file " + F;
    case errKeyNotFound: return "Key not found in index " + I + " of data file " + F;
    case errRecordNotFound: return "Record not found in data file " + F;
    case errEndOfBlob: return "End of blob data in data file " + F + " reached prematurely";
    case errHeaderCorrupt: return "Header information corrupt in data file " + F;
    case errRecordBuffersCorrupt: return "Data record buffers corrupt in data file " + F;
    case errBlobBuffersCorrupt: return "BLOB block buffers corrupt in data file " + F;
    case errIndexBuffersCorrupt: return "Index page buffers corrupt in data file " + F;
    case errReadFile: return "Error reading from data file " + F;
    case errWriteFile: return "Error writing to data file " + F;
    case errDeleteFile: return "Cannot delete data file " + F;
    case errHeaderAccess: return "Error accessing file header information for data file " + F;
    case errMaxRecordSize: return "Maximum record size exceeded in data file " + F;
    case errDataFileFull: return "The data file " + F + " is full and cannot contain any more data";
    case errTooManyFilters: return "Too many filters defined for data file " + F;
    case errIndexLimits:
      return "Maximum or minimum limits on number of indexes or fields in an index exceeded "
             "in data file " +
             F;
    case errFieldLimits:
      return "Maximum or minimum limits on number of fields or field size exceeded in data file " + F;
    case errTooManyBlobs: return "Too many blobs opened in data file " + F;
    case errBlobFieldsOrBlockSize:
      return "Too many blob fields or invalid blob block size specified for data file " + F;
    case errDuplicateKey: return "Duplicate key found in index " + I + " of data file " + F;
    case errBelowMinimum:
      return "The value for the field " + N + " in data file " + F + " is below the minimum allowable value";
    case errAboveMaximum:
      return "The value for the field " + N + " in data file " + F + " is above the maximum allowable value";
    case errValueRequired: return "A value must be provided for the field " + N + " in data file " + F;
    case errInvalidField: return "Invalid field number or name " + N + " specified for data file " + F;
    case errPrimaryIndexExists:
      return "A primary index is already defined for data file " + F + " and cannot be added again";
    case errInvalidBlobOffset: return "Invalid blob offset into data file " + F + " specified";
    case errInvalidFieldDefinition:
      return "Invalid field definition specified for the field " + N + " in data file " + F;
    case errInvalidValidityCheck:
      return "Invalid default, min or max validity check, or expression specified for " + N + " in data file " + F;
    case errSecondaryIndexNameMissing: return "The secondary index name is missing or not specified for data file " + F;
    // No blank before "is invalid": the catalogue text is shared as it stands.
    case errInvalidPassword: return "Password provided for data file " + F + "is invalid";
    case errInvalidSecondaryIndexName: return "Invalid secondary index name " + I + " specified for data file " + F;
    case errInvalidIndexFieldNumber:
      return "Invalid field number " + N + " specified in index " + I + " for data file " + F;
    case errInvalidKeySize: return "Invalid key size specified in index " + I + " for data file " + F;
    case errSecondaryIndexExists: return "The secondary index " + I + " already exists for data file " + F;
    case errInvalidBlobLength: return "Invalid blob length in data file " + F;
    case errInvalidBlobHandle: return "Invalid blob handle for data file " + F + " specified";
    case errFileInUse: return "Data file " + F + " is already in use";
    case errInvalidFieldName: return "Invalid or duplicate field name " + N + " specified for data file " + F;
    case errInvalidFilterHandle: return "Invalid filter handle specified for data file " + F;
    case errInvalidFilterExpression: return "Invalid filter expression specified for data file " + F;
    case errPrimaryIndexRemove: return "The primary index cannot be removed from data file " + F;
    case errTableLocked: return "The data file " + F + " is already locked by another user";
    case errCannotUnlock: return "Cannot unlock data file or record in data file " + F;
    case errLockFailure: return "General lock failure with data file " + F;
    case errMustBeExclusive: return "Data file " + F + " must be opened exclusively";
    case errRecordLocked: return "Record in data file " + F + " is in use by another user";
    case errPasswordRequired: return "Insufficient rights to data file " + F + ", a password is required";
    case errInvalidBlobField: return "Invalid blob field " + N + " specified for data file " + F;
    // Uses no name on purpose of its position in the flow: RaiseEngineError leaves the context
    // alone for this code, so any name found there would belong to an earlier error.
    case errNotInitialized: return "KELMAR engine not initialized";
    case errInvalidPath: return "Invalid path or file name for data file " + F;
    case errTooManyFiles: return "Too many files open while attempting to open data file " + F;
    case errAccessDenied: return "Access denied to data file " + F;
    case errInvalidHandle: return "Invalid file handle for data file " + F;
    case errOutOfMemory: return "There is insufficient operating system memory available for the current operation";
    case errInvalidMemoryFileLength: return "Invalid length for in-memory data file " + F;
    case errInvalidDrive: return "Access denied to logical operating system device for data file " + F;
    case errFileMoved: return "Data file " + F + " has been moved";
    case errUnknownOSError:
      return "An unknown operating system error #" + std::to_string(context.OSError) + " occurred with data file " + F;
    case errSQL: return "SQL - " + X;
    case errWrongVersion: return "Data file " + F + " is not the correct version";
    case errInvalidIndexFieldType: return "Invalid field type specified for index " + I + " in data file " + F;
    case errLanguageDriver: return "The language driver for data file " + F + " is not available or installed";
    default: return "Unknown error occurred with data file " + F;
  }
}

}  // namespace

// The context is built on the first call, which makes it usable from code that runs before main.
// Callers get the one shared object, so what they write is seen by the next message built.
TErrorContext& ErrorContext() {
  static TErrorContext context;
  return context;
}

// The message is built from the context as it is at this moment, and later changes to the context
// do not alter it. Throwing this class directly, without RaiseEngineError, would splice in
// whatever names the previous error left.
EKELMAREngineError::EKELMAREngineError(uint16_t code) : EKELMAREngineError(code, GetEngineErrorMessage(code)) {}

// The same text is kept in two forms: the base class gets it with prefix and number, while the
// single entry in errors_ holds the bare catalogue text beside its code. Code 9729 thus reads
// "KELMAR Engine Error # 9729 Duplicate key found..." in one and starts at "Duplicate" in the
// other.
EKELMAREngineError::EKELMAREngineError(uint16_t code, const std::string& text)
    : quillon::EDatabaseError(kMessagePrefix + std::to_string(code) + " " + text),
      code_(code),
      errors_{TKELMARError{code, text}} {}

void RaiseEngineError(uint16_t code, std::string_view fileName, std::string_view fieldName, std::string_view indexName,
                      std::string_view extraText) {
  if (code != errNotInitialized) {
    // Clearing first keeps a name of an earlier error out of this message when the caller passes
    // fewer names. It also means the arguments must not be views into the context's own strings,
    // because those are emptied before the arguments are read.
    ClearErrorContext();
    TErrorContext& context = ErrorContext();
    context.Code = code;
    context.FileName = CutName(fileName);
    context.FieldName = CutName(fieldName);
    context.IndexName = CutName(indexName);
    context.ExtraText = CutName(extraText);
  }
  // Must come after the names are stored, as the constructor called here reads them from the
  // context.
  throw EKELMAREngineError(code);
}

// Pairs the given code with the names now in the context; it does not check that they belong
// together. Called for a code that a routine returned instead of raising, it uses the names of the
// last recorded error.
std::string GetEngineErrorMessage(uint16_t code) {
  std::string text = CatalogueText(code, ErrorContext());
  // The cut falls on the finished sentence, so long names push out whatever follows them. "Error
  // reading from data file " takes 29 characters, which leaves 98 for the file name.
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

// Gives 0 after ClearErrorContext. Raising errNotInitialized does not change the answer, because
// that code is not recorded.
uint16_t GetLastEngineError() { return ErrorContext().Code; }

std::string GetLastErrorName(int kind) {
  const TErrorContext& context = ErrorContext();
  switch (kind) {
    case 0: return context.FieldName;
    case 1: return context.FileName;
    case 2: return context.IndexName;
    default: return {};
  }
}

// Resets the numbers and the texts together, so that no field can describe a different error than
// the others.
void ClearErrorContext() {
  TErrorContext& context = ErrorContext();
  context.Code = 0;
  context.OSError = 0;
  context.FieldName.clear();
  context.FileName.clear();
  context.ExtraText.clear();
  context.IndexName.clear();
}

}  // namespace kelmar
