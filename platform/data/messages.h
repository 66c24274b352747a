// Message texts of the data-access base, in one place; message_format.h has
// the formatter that fills them.
#pragma once

#include "message_format.h"

namespace platform {

// Datasets.
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
// Takes no argument, so unlike the field messages it cannot tell the user which dataset refused
// the write.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SInvalidBookmark = "Invalid bookmark";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";

// Fields.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
// Four arguments in the order of the text: the rejected value, the field name, then the low and
// high bound. Writing 40000 to a smallint field named Qty with no limits of its own reads "40000
// is not a valid value for field 'Qty'. The allowed range is -32768 to 32767".
inline constexpr const char* SFieldRangeError = "%g is not a valid value for field '%s'. The allowed range is %g to %g";
// Field name first, type name second. Both are strings, so swapped arguments would still compile
// and only the message would be wrong.
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// Three strings: the field, the type expected, the type found.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// For callers that know the field: the text comes first, then the field name. SInvalidBoolean
// below takes the text alone.
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
// The sizes allowed depend on the field class through ValidSize: a string field takes 1 to 8192,
// while an integer field accepts only 0.
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
// The position is passed as a signed 64-bit integer; TVariant::Element casts its size_t index
// before formatting.
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";

// Index definitions.
inline constexpr const char* SNoFieldIndexes = "No index for fields '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";

// Conversions (the run-time texts).
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidDate = "'%s' is not a valid date";
inline constexpr const char* SInvalidTime = "'%s' is not a valid time";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* STimeEncodeError = "Invalid argument to time encode";
// The type held comes first, then the type asked for.
inline constexpr const char* SVarTypeCastError = "Could not convert variant of type (%s) into type (%s)";

// Streams and aborts.
inline constexpr const char* SStreamReadError = "Stream read error";
inline constexpr const char* SStreamWriteError = "Stream write error";
inline constexpr const char* SSeekError = "Stream seek error";
inline constexpr const char* SOperationAborted = "Operation aborted";

using quillon::FormatText;
using quillon::TFormatArg;

}  // namespace platform
