/*
 * Converts the value held in a TVariant to whichever type the caller asks for. Each conversion
 * switches on Type() and then reads the matching alternative of value_, so the two must agree or
 * std::get throws. Conversions that can fail go through an optional or a Try function, and every
 * failure ends in CastError, which names the type held and the type wanted. Null is never turned
 * into zero or empty text by the As methods; only VarToStr does that.
 */
#include "variant.h"

#include <cmath>
#include <limits>

#include "db_error.h"

namespace platform {

namespace {

// Halves go to the even neighbour under the default rounding mode: 2.5 gives 2, 3.5 gives 4. NaN
// and infinities give no value.
std::optional<int64_t> RoundToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double r = std::nearbyint(v);
  // The bounds are uneven because 2^63 is the first double too large for int64, while -2^63 still
  // fits. Casting a value outside them would be undefined.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(r);
}

// Stays in integers, so no digits are lost through a double. Division truncates toward zero and
// the remainder keeps the sign, hence one test per sign. With 10000 units to one, 2.5 is 25000:
// quotient 2 is even and stays; 3.5 has quotient 3, odd, and becomes 4; -3.5 becomes -4.
std::optional<int64_t> CurrencyToInt64(TCurrency c) {
  // Halves to even, as for doubles.
  int64_t q = c.Units / TCurrency::kScale;
  int64_t r = c.Units % TCurrency::kScale;
  if (r > TCurrency::kScale / 2 || (r == TCurrency::kScale / 2 && (q & 1))) ++q;
  if (r < -TCurrency::kScale / 2 || (r == -TCurrency::kScale / 2 && (q & 1))) --q;
  return q;
}

}  // namespace

// These names fill the first place of the cast message. The targets given to CastError are
// separate literals, so a renamed type must be changed in both.
const char* TVariant::TypeName() const {
  switch (Type()) {
    case TVarType::varNull: return "Null";
    case TVarType::varInteger: return "Int64";
    case TVarType::varDouble: return "Double";
    case TVarType::varCurrency: return "Currency";
    case TVarType::varString: return "String";
    case TVarType::varDate: return "Date";
    case TVarType::varBoolean: return "Boolean";
    case TVarType::varBytes: return "Array Byte";
    case TVarType::varArray: return "Array Variant";
  }
  return "Unknown";
}

// Always throws, which lets the conversions below end in this call without a return.
void TVariant::CastError(const char* target) const {
  throw EVariantTypeCastError(FormatText(SVarTypeCastError, {TypeName(), target}));
}

int64_t TVariant::AsInt64() const {
  std::optional<int64_t> r;
  switch (Type()) {
    case TVarType::varInteger: return std::get<int64_t>(value_);
    case TVarType::varDouble: r = RoundToInt64(std::get<double>(value_)); break;
    case TVarType::varDate: r = RoundToInt64(std::get<Date>(value_).value); break;
    case TVarType::varCurrency: r = CurrencyToInt64(std::get<TCurrency>(value_)); break;
    case TVarType::varBoolean: return std::get<bool>(value_) ? 1 : 0;
    case TVarType::varString: {
      const std::string& s = std::get<std::string>(value_);
      r = TryStrToInt64(s);
      // Whole numbers are parsed as integers first because a double keeps only 53 bits and would
      // alter long ones. Text such as "2.5" takes the second route and rounds to 2.
      if (!r)
        if (auto d = TryStrToFloat(s)) r = RoundToInt64(*d);
      break;
    }
    default: break;
  }
  if (!r) CastError("Int64");
  return *r;
}

int32_t TVariant::AsInteger() const {
  if (Type() == TVarType::varNull || Type() == TVarType::varBytes || Type() == TVarType::varArray) CastError("Integer");
  int64_t v;
  // Catches the failure and raises it again so that the message names Integer, the type the caller
  // asked for, and not Int64.
  try {
    v = AsInt64();
  } catch (const EVariantTypeCastError&) {
    CastError("Integer");
  }
  // A value such as 3000000000 passes AsInt64 but raises here instead of being cut to 32 bits.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) CastError("Integer");
  return static_cast<int32_t>(v);
}

// Integers beyond 2^53 in magnitude may lose their low digits here.
double TVariant::AsDouble() const {
  switch (Type()) {
    case TVarType::varInteger: return static_cast<double>(std::get<int64_t>(value_));
    case TVarType::varDouble: return std::get<double>(value_);
    case TVarType::varDate: return std::get<Date>(value_).value;
    case TVarType::varCurrency: return std::get<TCurrency>(value_).ToDouble();
    case TVarType::varBoolean: return std::get<bool>(value_) ? 1 : 0;
    case TVarType::varString:
      if (auto d = TryStrToFloat(std::get<std::string>(value_))) return *d;
      break;
    default: break;
  }
  CastError("Double");
}

TCurrency TVariant::AsCurrency() const {
  std::optional<TCurrency> r;
  switch (Type()) {
    case TVarType::varCurrency: return std::get<TCurrency>(value_);
    case TVarType::varInteger: {
      int64_t v = std::get<int64_t>(value_);
      // Tested before multiplying, since signed overflow is undefined. With a scale of 10000 the
      // largest whole number accepted is 922337203685477; one more leaves r empty and raises.
      if (v <= std::numeric_limits<int64_t>::max() / TCurrency::kScale &&
          v >= std::numeric_limits<int64_t>::min() / TCurrency::kScale)
        r = TCurrency{v * TCurrency::kScale};
      break;
    }
    case TVarType::varDouble: r = TryFloatToCurr(std::get<double>(value_)); break;
    case TVarType::varDate: r = TryFloatToCurr(std::get<Date>(value_).value); break;
    case TVarType::varBoolean: r = TCurrency{std::get<bool>(value_) ? TCurrency::kScale : 0}; break;
    case TVarType::varString: r = TryStrToCurr(std::get<std::string>(value_)); break;
    default: break;
  }
  if (!r) CastError("Currency");
  return *r;
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case TVarType::varString: return std::get<std::string>(value_);
    case TVarType::varInteger: return IntToStr(std::get<int64_t>(value_));
    case TVarType::varDouble: return FloatToStr(std::get<double>(value_));
    case TVarType::varCurrency: return CurrToStr(std::get<TCurrency>(value_));
    case TVarType::varDate: return DateTimeToStr(std::get<Date>(value_).value);
    case TVarType::varBoolean: return std::get<bool>(value_) ? "True" : "False";
    // Bytes are copied unchanged, zero bytes included.
    case TVarType::varBytes: {
      const auto& b = std::get<Bytes>(value_).value;
      return std::string(b.begin(), b.end());
    }
    default: break;
  }
  CastError("String");
}

// Numbers are taken as the date value itself, unscaled. Booleans raise here, although AsDouble
// accepts them.
TDateTime TVariant::AsDateTime() const {
  switch (Type()) {
    case TVarType::varDate: return std::get<Date>(value_).value;
    case TVarType::varDouble: return std::get<double>(value_);
    case TVarType::varInteger: return static_cast<double>(std::get<int64_t>(value_));
    case TVarType::varCurrency: return std::get<TCurrency>(value_).ToDouble();
    case TVarType::varString:
      if (auto d = TryStrToDateTime(std::get<std::string>(value_))) return *d;
      break;
    default: break;
  }
  CastError("Date");
}

// Text is tried as a word first, ignoring case, then as a number: "0" is false, "2" is true, "yes"
// raises. Dates raise too.
bool TVariant::AsBoolean() const {
  switch (Type()) {
    case TVarType::varBoolean: return std::get<bool>(value_);
    case TVarType::varInteger: return std::get<int64_t>(value_) != 0;
    case TVarType::varDouble: return std::get<double>(value_) != 0;
    // Compares the units, so even 0.0001 counts as true.
    case TVarType::varCurrency: return std::get<TCurrency>(value_).Units != 0;
    case TVarType::varString: {
      const std::string& s = std::get<std::string>(value_);
      if (SameText(s, "True")) return true;
      if (SameText(s, "False")) return false;
      if (auto d = TryStrToFloat(s)) return *d != 0;
      break;
    }
    default: break;
  }
  CastError("Boolean");
}

// Only bytes and strings qualify; a number raises and is not given as its memory image.
std::vector<uint8_t> TVariant::AsBytes() const {
  if (Type() == TVarType::varBytes) return std::get<Bytes>(value_).value;
  if (Type() == TVarType::varString) {
    const std::string& s = std::get<std::string>(value_);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  CastError("Array Byte");
}

// A single value, Null included, counts as one element, so a loop over ElementCount and Element
// handles both shapes. An empty array gives 0.
size_t TVariant::ElementCount() const { return IsArray() ? std::get<Array>(value_).value.size() : 1; }

const TVariant& TVariant::Element(size_t index) const {
  if (!IsArray()) {
    if (index != 0) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
    // The result refers to this variant itself, so it must not outlive it.
    return *this;
  }
  const auto& elements = std::get<Array>(value_).value;
  if (index >= elements.size()) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
  return elements[index];
}

std::string VarToStr(const TVariant& value) { return value.IsNull() ? std::string() : value.AsString(); }

}  // namespace platform
