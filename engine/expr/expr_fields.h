// The fields a filter condition may name, as the dataset it filters has them.
//
// Expressions know datasets only through this: a field looked up by name
// (its number, type and size), texts in the table's character set, and a
// constant of a condition read as a value of one of the field types, the way
// the dataset converts values (texts by its format settings). The dataset
// layer implements it over its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar {

// The types a condition can compare a field as; a field of any other type
// can only be tested for a value.
enum class TExprFieldType : uint8_t {
  eftString,
  eftSmallInt,
  eftInteger,  // integers and auto-increment fields
  eftWord,
  eftBoolean,
  eftFloat,  // floats and currency fields
  eftBCD,
  eftDate,
  eftTime,
  eftDateTime,
  eftOther,
};

struct TExprField {
  std::string Name;  // the dataset's spelling
  uint16_t FieldNo = 0;
  TExprFieldType Type = TExprFieldType::eftOther;
  int Size = 0;  // BCD: the decimals
  // A data or internally calculated field: one whose value the records hold.
  bool Stored = false;
};

// A constant of a condition: Null, a text or an integer as a filter text
// gives them (the truth words are 1 and 0), or a value a search brought,
// which only the fields that were given it can read.
struct TExprConstant {
  enum class TKind : uint8_t { evNull, evText, evInteger, evSupplied };
  TKind Kind = TKind::evNull;
  std::string Text;    // evText; for a field reference, the field's name
  int64_t Number = 0;  // evInteger: the value; evSupplied: its index

  static TExprConstant Null() { return {}; }
  static TExprConstant FromText(std::string text) { return {TKind::evText, std::move(text), 0}; }
  static TExprConstant FromInteger(int64_t value) { return {TKind::evInteger, {}, value}; }
  static TExprConstant Supplied(size_t index) { return {TKind::evSupplied, {}, static_cast<int64_t>(index)}; }
  bool IsNull() const { return Kind == TKind::evNull; }
};

// A date and time as records hold them.
struct TExprTimeStamp {
  int32_t Date = 0;  // day number
  int32_t Time = 0;  // milliseconds since midnight
};

class TExprFields {
 public:
  virtual ~TExprFields() = default;

  // The field named name, ignoring case; raises the dataset's
  // "Field '%s' not found" when there is none.
  virtual TExprField FieldNamed(std::string_view name) const = 0;
  // text as the table's records hold texts.
  virtual std::string ToNative(std::string_view text) const = 0;

  // value read as a field of each type reads it. A value that does not
  // convert raises the dataset's conversion error.
  virtual std::string ReadText(const TExprConstant& value) const = 0;
  virtual int64_t ReadInteger(const TExprConstant& value) const = 0;
  virtual bool ReadBoolean(const TExprConstant& value) const = 0;
  virtual double ReadFloat(const TExprConstant& value) const = 0;
  // In ten-thousandths.
  virtual int64_t ReadCurrency(const TExprConstant& value) const = 0;
  // type is eftDate, eftTime or eftDateTime; nothing when the value lies
  // outside what a record can hold.
  virtual std::optional<TExprTimeStamp> ReadTimeStamp(const TExprConstant& value, TExprFieldType type) const = 0;
};

}  // namespace kelmar
