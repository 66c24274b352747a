// TVariant: one value of any of the kinds fields and searches pass around.
// Null is the absence of a value. Texts are single-byte strings and may hold
// any bytes; a byte value keeps binary data apart from text. An array holds
// one variant per element (several search values at once).
//
// Conversions follow the variant rules of the platform: a value converts when
// its kind or its text allows it, otherwise EVariantTypeCastError "Could not
// convert variant of type (%s) into type (%s)". Text reads and writes numbers
// and dates with the plain format settings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "convert.h"
#include "datetime.h"

namespace platform {

enum class TVarType { varNull, varInteger, varDouble, varCurrency, varString, varDate, varBoolean, varBytes, varArray };

class TVariant {
 public:
  TVariant() = default;  // Null
  TVariant(int v) : value_(static_cast<int64_t>(v)) {}
  TVariant(long v) : value_(static_cast<int64_t>(v)) {}
  TVariant(long long v) : value_(static_cast<int64_t>(v)) {}
  TVariant(unsigned v) : value_(static_cast<int64_t>(v)) {}
  TVariant(double v) : value_(v) {}
  TVariant(TCurrency v) : value_(v) {}
  TVariant(bool v) : value_(v) {}
  TVariant(const char* v) : value_(std::string(v)) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(std::string_view v) : value_(std::string(v)) {}
  TVariant(std::vector<uint8_t> v) : value_(Bytes{std::move(v)}) {}
  TVariant(std::vector<TVariant> v) : value_(Array{std::move(v)}) {}

  static TVariant Null() { return TVariant(); }
  static TVariant FromDateTime(TDateTime v) {
    TVariant r;
    r.value_ = Date{v};
    return r;
  }

  TVarType Type() const { return static_cast<TVarType>(value_.index()); }
  bool IsNull() const { return Type() == TVarType::varNull; }
  bool IsArray() const { return Type() == TVarType::varArray; }
  // The kind's name as conversion messages show it.
  const char* TypeName() const;

  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  TCurrency AsCurrency() const;
  std::string AsString() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::vector<uint8_t> AsBytes() const;

  // Elements of an array; a single value counts as an array of itself.
  size_t ElementCount() const;
  const TVariant& Element(size_t index) const;

  // Same kind and same value.
  bool operator==(const TVariant& other) const = default;

 private:
  struct Date {
    TDateTime value;
    bool operator==(const Date&) const = default;
  };
  struct Bytes {
    std::vector<uint8_t> value;
    bool operator==(const Bytes&) const = default;
  };
  struct Array {
    std::vector<TVariant> value;
    bool operator==(const Array&) const = default;
  };

  [[noreturn]] void CastError(const char* target) const;

  std::variant<std::monostate, int64_t, double, TCurrency, std::string, Date, bool, Bytes, Array> value_;
};

// The text of a value, empty for Null.
std::string VarToStr(const TVariant& value);

}  // namespace platform
