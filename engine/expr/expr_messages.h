// Message texts of the filter expressions. The dataset's own texts (a field
// that is missing, a value that does not convert) come from the fields the
// expression names (expr_fields.h).
#pragma once

namespace kelmar {

inline constexpr const char* SExprUnterminatedString = "Unterminated string constant";
inline constexpr const char* SExprUnterminatedName = "Unterminated field name";
inline constexpr const char* SExprInvalidChar = "Invalid filter expression character: '%s'";
inline constexpr const char* SExprNoRParen = "')' expected but %s found";
inline constexpr const char* SExprExpected = "Expression expected but %s found";
inline constexpr const char* SExprTermination = "Filter expression incorrectly terminated";
inline constexpr const char* SExprBadNullTest = "NULL only allowed with '=' and '<>'";
inline constexpr const char* SExprRangeError = "Constant out of range";
inline constexpr const char* SExprBadField = "Field '%s' cannot be used in a filter expression";
inline constexpr const char* SExprNotBoolean = "Field '%s' is not of type Boolean";
inline constexpr const char* SExprIncorrect = "Incorrectly formed filter expression";
// How a token appears in messages when there is none left.
inline constexpr const char* SExprNothing = "nothing";
// A compiled buffer that does not read back; only a fault in the engine makes one.
inline constexpr const char* SExprDamaged = "Compiled filter expression is damaged";

// The truth words of filter texts.
inline constexpr const char* SExprTrueWord = "True";
inline constexpr const char* SExprFalseWord = "False";

}  // namespace kelmar
