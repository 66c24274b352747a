/*
 * Converts between the raw bytes of a record buffer and the typed values a program reads and
 * writes. A typed getter fetches the bytes through GetData and decodes them; a setter checks and
 * encodes its value, then hands the bytes to SetData, which passes them to the dataset. Blob
 * fields move their contents through streams the dataset opens instead. The text, number and
 * variant accessors are mostly built on one native accessor per field class, so range and format
 * rules sit in few places. Null travels as a false result from GetData and as a null pointer into
 * SetData.
 */
#include "fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dataset.h"
#include "db_error.h"

namespace platform {

namespace {

// Assembles the low byte first whatever the machine's byte order: bytes 34 12 with width 2 give
// 0x1234. The result is zero-extended, so callers with signed data must cast to the stored width
// themselves.
uint64_t LoadLE(const uint8_t* p, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Keeps the low width bytes and drops the rest. A negative number arrives in two's complement, so
// -2 with width 2 is stored as FE FF.
void StoreLE(uint8_t* p, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The bit pattern goes through a 64-bit integer, so stored doubles have the same byte order as
// stored integers; memcpy reinterprets the bits without breaking aliasing rules.
double LoadDouble(const uint8_t* p) {
  uint64_t bits = LoadLE(p, 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void StoreDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  StoreLE(p, bits, 8);
}

// Settings for fields that have no dataset. The static object lives on after the call, so
// TField::Settings can return a reference to it.
const TFormatSettings& DefaultSettings() {
  static const TFormatSettings settings;
  return settings;
}

[[noreturn]] void RangeError(const TField& field, double value, double min, double max) {
  DatabaseErrorFmt(SFieldRangeError, {value, field.DisplayName(), min, max});
}

}  // namespace

// ---- TField ----

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

TField::~TField() = default;

// The dataset's check comes before the assignment here and in the two setters below, so an
// exception from it leaves the field unchanged.
void TField::SetFieldName(std::string name) {
  if (dataset_) dataset_->CheckInactive();
  fieldName_ = std::move(name);
}

void TField::SetSize(int size) {
  if (dataset_) dataset_->CheckInactive();
  if (!ValidSize(size)) DatabaseError(SInvalidFieldSize);
  size_ = size;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_) dataset_->CheckInactive();
  kind_ = kind;
}

// Searches the dataset's list for this very object, so the result follows the current column order
// and is not stored. A field without a dataset gives -1.
int TField::Index() const {
  if (!dataset_) return -1;
  for (size_t i = 0; i < dataset_->fields_.size(); ++i)
    if (dataset_->fields_[i].get() == this) return static_cast<int>(i);
  return -1;
}

// Only fkCalculated is ruled out by kind; an fkInternalCalc field passes this test and then
// depends on its own read-only flag and the dataset.
bool TField::CanModify() const {
  return !readOnly_ && kind_ != TFieldKind::fkCalculated && dataset_ && dataset_->CanModify();
}

bool TField::IsIndexField() const { return dataset_ && dataset_->Active() && dataset_->IsIndexField(*this); }

bool TField::Active() const { return dataset_ && dataset_->Active(); }

const TFormatSettings& TField::Settings() const { return dataset_ ? dataset_->FormatSettings() : DefaultSettings(); }

// The flag passed to Translate is the direction: true for text on its way into the record, false
// on its way out. Without a dataset, or with transliteration off, the text passes unchanged.
std::string TField::TranslateIn(std::string text) const {
  return transliterate_ && dataset_ ? dataset_->Translate(text, true) : text;
}

std::string TField::TranslateOut(std::string text) const {
  if (transliterate_ && dataset_) return dataset_->Translate(text, false);
  return text;
}

std::string TField::TranslateOut(std::string_view text) const {
  if (transliterate_ && dataset_) return dataset_->Translate(text, false);
  return std::string(text);
}

// Returns false for null, and a null dest asks just that question without copying. A field that is
// not active also reads as null, which is why the getters below return 0, false or empty text
// instead of failing.
bool TField::GetData(void* dest) const {
  // While OnValidate runs, reads deliver the proposed value and not the record's, so the handler
  // can use the ordinary accessors to inspect what is about to be stored.
  if (validating_) {
    if (!validateValue_) return false;
    // Copies DataSize() bytes, so the pointer given to Validate must refer to a full field buffer,
    // not to a shorter value.
    if (dest) std::memcpy(dest, validateValue_, DataSize());
    return true;
  }
  if (!Active()) return false;
  return dataset_->GetFieldData(*this, dest);
}

// A null pointer stores null; other pointers must refer to a buffer in the field's storage format.
void TField::SetData(const void* value) {
  if (!dataset_) DatabaseError(SDataSetClosed);
  dataset_->SetFieldData(*this, value);
}

void TField::Validate(const void* value) {
  if (!OnValidate) return;
  // Restores the previous state on return and also when OnValidate throws to reject the value.
  // Saving the old pair instead of resetting it keeps a nested validation of the same field from
  // ending the outer one.
  struct Guard {
    TField& f;
    bool oldValidating;
    const void* oldValue;
    ~Guard() {
      f.validating_ = oldValidating;
      f.validateValue_ = oldValue;
    }
  } guard{*this, validating_, validateValue_};
  validating_ = true;
  validateValue_ = value;
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::AccessError(const char* typeName) const { DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName}); }

// The base accessors refuse the conversion with an error naming the field and the type asked for.
// A field class replaces those it supports.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(std::string_view) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
// Goes through AsFloat, so a class that can supply a float gets currency as well; a float that
// TryFloatToCurr cannot convert raises the access error.
TCurrency TField::AsCurrency() const {
  auto c = TryFloatToCurr(AsFloat());
  if (!c) AccessError("Currency");
  return *c;
}
void TField::SetAsCurrency(TCurrency value) { SetAsFloat(value.ToDouble()); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TVariant TField::AsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const TVariant&) { AccessError("Variant"); }

// Null is split off here, so the SetVarValue versions do not have to treat it when called this
// way.
void TField::SetAsVariant(const TVariant& value) {
  if (value.IsNull())
    Clear();
  else
    SetVarValue(value);
}

std::string TField::GetText(bool) const { return AsString(); }

TVariant TField::OldValue() const {
  if (!Active()) return TVariant();
  // In this temporary state the normal read path is used to fetch the old value, so every field
  // class gets OldValue from its own AsVariant.
  TDataSetState old = dataset_->SetTempState(TDataSetState::dsOldValue);
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    ~Restore() { ds.RestoreState(state); }
  } restore{*dataset_, old};
  // The result is built before the guard's destructor runs, so the read still happens in the
  // temporary state; the guard also restores the state if the read throws.
  return AsVariant();
}

TVariant TField::NewValue() const {
  if (!Active()) return TVariant();
  // Works as OldValue does, with dsNewValue as the state for the read.
  TDataSetState old = dataset_->SetTempState(TDataSetState::dsNewValue);
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    ~Restore() { ds.RestoreState(state); }
  } restore{*dataset_, old};
  return AsVariant();
}

// ---- TStringField ----

TStringField::TStringField(int size) : TField(ftString, size) { SetTransliterate(true); }

std::string TStringField::AsString() const {
  // Texts of up to 255 characters (all the engine has) are read on the stack.
  char local[256];
  std::vector<char> large;
  // One byte more than the field's data, so after the memset a terminating zero remains even when
  // GetData fills all DataSize() bytes. With 255 data bytes the size is 256 and the local array
  // still suffices; 256 data bytes need the vector.
  const size_t size = DataSize() + 1;
  char* buf = local;
  if (size > sizeof local) {
    large.resize(size);
    buf = large.data();
  }
  std::memset(buf, 0, size);
  if (!GetData(buf)) return std::string();
  // The view ends at the first zero byte, so padding after the text is not returned, nor is
  // anything behind an embedded zero.
  return TranslateOut(std::string_view(buf));
}

// The text is cut to size_ before translation and capped again afterwards, since a translation may
// change the length. With size 5, "abcdefg" is stored as "abcde". Empty text is stored as a zeroed
// buffer, not passed on as null.
void TStringField::SetAsString(std::string_view value) {
  std::string text = TranslateIn(std::string(value.substr(0, static_cast<size_t>(size_))));
  std::vector<char> buf(DataSize(), 0);
  std::memcpy(buf.data(), text.data(), std::min(text.size(), static_cast<size_t>(size_)));
  SetData(buf.data());
}

// Null is tested first because it reads as empty text, which would otherwise go to the number
// parser. AsFloat and AsDateTime do the same.
int32_t TStringField::AsInteger() const {
  if (IsNull()) return 0;
  return StrToInt(AsString());
}

void TStringField::SetAsInteger(int32_t value) { SetAsString(IntToStr(value)); }

double TStringField::AsFloat() const {
  if (IsNull()) return 0;
  return StrToFloat(AsString(), Settings());
}

void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value, Settings())); }

TDateTime TStringField::AsDateTime() const {
  if (IsNull()) return 0;
  return StrToDateTime(AsString(), Settings());
}

void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value, Settings())); }

// Only the first character decides: "Yes", "true" and "1" are true, "on" and "10 x" are false and
// true. Null reads as empty text and so is false.
bool TStringField::AsBoolean() const {
  std::string s = AsString();
  return !s.empty() && std::string_view("TtYy1").find(s[0]) != std::string_view::npos;
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }

TVariant TStringField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsString());
}

void TStringField::SetVarValue(const TVariant& value) { SetAsString(value.AsString()); }

// ---- TIntegerField and kin ----

TIntegerField::TIntegerField()
    : TIntegerField(ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// The range given here is the type's own and applies as long as minValue_ and maxValue_ are both
// 0.
TIntegerField::TIntegerField(TFieldType type, int64_t rangeMin, int64_t rangeMax)
    : TField(type, 0), rangeMin_(rangeMin), rangeMax_(rangeMax) {}

// Smallint and Word take 2 bytes, Integer and AutoInc 4. WriteChecked and AsInteger must agree
// with these widths.
size_t TIntegerField::DataSize() const { return dataType_ == ftSmallint || dataType_ == ftWord ? 2 : 4; }

int32_t TIntegerField::AsInteger() const {
  uint8_t buf[4] = {};
  if (!GetData(buf)) return 0;
  switch (dataType_) {
    // The cast to the stored width restores the sign: bytes FF FF give -1 here and 65535 in the
    // Word case.
    case ftSmallint: return static_cast<int16_t>(LoadLE(buf, 2));
    case ftWord: return static_cast<uint16_t>(LoadLE(buf, 2));
    default: return static_cast<int32_t>(static_cast<uint32_t>(LoadLE(buf, 4)));
  }
}

// Range test on doubles for values that cannot be cast to int64_t. NaN is tested by name because
// it compares false with both bounds.
void TIntegerField::CheckRange(double value) const {
  int64_t lo = rangeMin_, hi = rangeMax_;
  // Both limits at 0 means none are set. With 0 and 10 the range becomes 0 to 10, replacing the
  // type's own range.
  if (minValue_ != 0 || maxValue_ != 0) lo = minValue_, hi = maxValue_;
  if (std::isnan(value) || value < static_cast<double>(lo) || value > static_cast<double>(hi))
    RangeError(*this, value, static_cast<double>(lo), static_cast<double>(hi));
}

// The integer setters all end here. The value stays 64 bits wide until the check is done, so 70000
// for a Word field raises a range error instead of being cut to 4464.
void TIntegerField::WriteChecked(int64_t value) {
  int64_t lo = rangeMin_, hi = rangeMax_;
  if (minValue_ != 0 || maxValue_ != 0) lo = minValue_, hi = maxValue_;
  if (value < lo || value > hi)
    RangeError(*this, static_cast<double>(value), static_cast<double>(lo), static_cast<double>(hi));
  uint8_t buf[4] = {};
  StoreLE(buf, static_cast<uint64_t>(value), DataSize());
  SetData(buf);
}

void TIntegerField::SetAsInteger(int32_t value) { WriteChecked(value); }

std::string TIntegerField::AsString() const { return IsNull() ? std::string() : IntToStr(AsInteger()); }

// Blank text stores null. Parsing in 64 bits separates two errors: "3000000000" in an Integer
// field is a number out of range, while "abc" is not a number at all.
void TIntegerField::SetAsString(std::string_view value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  auto v = TryStrToInt64(value);
  if (!v) ConvertErrorFmt(SInvalidInteger, {value});
  WriteChecked(*v);
}

double TIntegerField::AsFloat() const { return AsInteger(); }

void TIntegerField::SetAsFloat(double value) {
  // The rounded value is what gets stored, so it is what the range is checked on.
  double rounded = std::nearbyint(value);
  // Casting a double outside int64_t is undefined, so such values go to CheckRange, which raises
  // the error. The bounds lie just inside the 64-bit limits, and the negated comparison also
  // catches NaN.
  if (!(rounded >= -9.2e18 && rounded <= 9.2e18)) CheckRange(value);
  // With the default rounding mode halves go to the even neighbour, so 2.5 stores 2 and 3.5 stores
  // 4. In a Smallint field 32767.4 is accepted as 32767.
  WriteChecked(static_cast<int64_t>(rounded));
}

TVariant TIntegerField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsInteger());
}

void TIntegerField::SetVarValue(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::varInteger: WriteChecked(value.AsInt64()); return;
    case TVarType::varBoolean: WriteChecked(value.AsBoolean() ? 1 : 0); return;
    case TVarType::varDouble:
    case TVarType::varCurrency:
    case TVarType::varDate: SetAsFloat(value.AsDouble()); return;
    case TVarType::varString: {
      std::string s = value.AsString();
      // An integer parse comes first, so whole numbers do not pass through a double. Text such as
      // "12.6" falls to the float parse and is stored as 13; text that fails both ends in the cast
      // error below.
      if (auto i = TryStrToInt64(s)) {
        WriteChecked(*i);
        return;
      }
      if (auto d = TryStrToFloat(s)) {
        SetAsFloat(*d);
        return;
      }
      break;
    }
    default: break;
  }
  throw EVariantTypeCastError(FormatText(SVarTypeCastError, {value.TypeName(), "Integer"}));
}

TSmallintField::TSmallintField() : TIntegerField(ftSmallint, -32768, 32767) {}

TWordField::TWordField() : TIntegerField(ftWord, 0, 65535) {}

TAutoIncField::TAutoIncField()
    : TIntegerField(ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// ---- TBooleanField ----

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {}

// Stored as a two-byte word in which any nonzero value counts as true; SetAsBoolean writes 1 or 0.
bool TBooleanField::AsBoolean() const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  return LoadLE(buf, 2) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint8_t buf[2] = {};
  StoreLE(buf, value ? 1 : 0, 2);
  SetData(buf);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return std::string();
  return AsBoolean() ? trueText_ : falseText_;
}

// Accepts any leading part of either display word, ignoring case. The false word is tried first,
// so with "On;Off" the text "o" means false and "on" means true. Empty text stores null, which
// also keeps it from matching as a prefix of both words.
void TBooleanField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  auto prefixOf = [&](const std::string& word) {
    return value.size() <= word.size() && SameText(value, std::string_view(word).substr(0, value.size()));
  };
  if (prefixOf(falseText_))
    SetAsBoolean(false);
  else if (prefixOf(trueText_))
    SetAsBoolean(true);
  else
    DatabaseErrorFmt(SInvalidBoolValue, {value, DisplayName()});
}

TVariant TBooleanField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsBoolean());
}

void TBooleanField::SetVarValue(const TVariant& value) { SetAsBoolean(value.AsBoolean()); }

// "Yes;No" splits into "Yes" and "No". Without a semicolon the whole text becomes the true word
// and the false word is empty, so no text can then be entered for false.
void TBooleanField::SetDisplayValues(std::string_view values) {
  size_t semi = values.find(';');
  trueText_ = std::string(values.substr(0, semi));
  falseText_ = semi == std::string_view::npos ? std::string() : std::string(values.substr(semi + 1));
}

// ---- TFloatField ----

TFloatField::TFloatField() : TFloatField(ftFloat) {}

TFloatField::TFloatField(TFieldType type) : TField(type, 0) {}

double TFloatField::AsFloat() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  return LoadDouble(buf);
}

void TFloatField::SetAsFloat(double value) {
  // Limits apply once either is nonzero. NaN needs its own test because both comparisons are false
  // for it; without limits it is stored as it is.
  if ((minValue_ != 0 || maxValue_ != 0) && (std::isnan(value) || value < minValue_ || value > maxValue_))
    RangeError(*this, value, minValue_, maxValue_);
  uint8_t buf[8];
  StoreDouble(buf, value);
  SetData(buf);
}

int32_t TFloatField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  // Written as a negated in-range test so that NaN fails as well; the cast below would be
  // undefined for NaN or a value outside 32 bits.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    ConvertErrorFmt(SInvalidInteger, {FloatToStr(AsFloat(), Settings())});
  return static_cast<int32_t>(r);
}

TCurrency TFloatField::AsCurrency() const {
  auto c = TryFloatToCurr(AsFloat());
  if (!c) AccessError("Currency");
  return *c;
}

std::string TFloatField::AsString() const {
  if (IsNull()) return std::string();
  return FloatToStr(AsFloat(), Settings());
}

std::string TFloatField::GetText(bool display) const {
  if (IsNull()) return std::string();
  // Only display text of a currency field is fixed to CurrencyDecimals; text for editing keeps the
  // general float form, so it is not rounded to those decimals.
  if (display && dataType_ == ftCurrency) return FloatToStrFixed(AsFloat(), Settings().CurrencyDecimals, Settings());
  return AsString();
}

void TFloatField::SetAsString(std::string_view value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  SetAsFloat(StrToFloat(value, Settings()));
}

TVariant TFloatField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsFloat());
}

void TFloatField::SetVarValue(const TVariant& value) { SetAsFloat(value.AsDouble()); }

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) {}

// ---- TBCDField ----

TBCDField::TBCDField(int size) : TField(ftBCD, size) {}

// The eight bytes are a signed 64-bit count of currency units, TCurrency::kScale to the whole, so
// reading and writing as currency involves no floating point.
TCurrency TBCDField::AsCurrency() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return TCurrency{};
  return TCurrency{static_cast<int64_t>(LoadLE(buf, 8))};
}

void TBCDField::SetAsCurrency(TCurrency value) {
  uint8_t buf[8];
  StoreLE(buf, static_cast<uint64_t>(value.Units), 8);
  SetData(buf);
}

void TBCDField::SetAsFloat(double value) {
  auto c = TryFloatToCurr(value);
  // A failed conversion is reported as a range error, with limits computed as the 64-bit extremes
  // divided by the scale.
  if (!c)
    RangeError(*this, value, static_cast<double>(std::numeric_limits<int64_t>::min()) / TCurrency::kScale,
               static_cast<double>(std::numeric_limits<int64_t>::max()) / TCurrency::kScale);
  SetAsCurrency(*c);
}

// Rounds to a whole number as the float field does, but the error text is made from the exact
// currency value.
int32_t TBCDField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    ConvertErrorFmt(SInvalidInteger, {CurrToStr(AsCurrency(), Settings())});
  return static_cast<int32_t>(r);
}

void TBCDField::SetAsInteger(int32_t value) {
  // Widened before the multiplication, so scaling cannot overflow 32 bits.
  SetAsCurrency(TCurrency{static_cast<int64_t>(value) * TCurrency::kScale});
}

std::string TBCDField::AsString() const {
  if (IsNull()) return std::string();
  return CurrToStr(AsCurrency(), Settings());
}

void TBCDField::SetAsString(std::string_view value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  // Parsed straight to currency without a detour through double, which could alter the last digits
  // of a large amount.
  SetAsCurrency(StrToCurr(value, Settings()));
}

TVariant TBCDField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsCurrency());
}

void TBCDField::SetVarValue(const TVariant& value) { SetAsCurrency(value.AsCurrency()); }

// ---- Date and time fields ----

TDateTimeField::TDateTimeField() : TDateTimeField(ftDateTime) {}

TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0) {}

// A date is a 4-byte day number, a time 4 bytes of milliseconds, and a date-time one 8-byte
// double. AsDateTime and SetAsDateTime branch on the same three forms.
size_t TDateTimeField::DataSize() const { return dataType_ == ftDateTime ? 8 : 4; }

TDateTime TDateTimeField::AsDateTime() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  switch (dataType_) {
    case ftDate: return TimeStampToDateTime({static_cast<int32_t>(LoadLE(buf, 4)), 0});
    // Milliseconds become a fraction of a day: 43200000 gives 0.5, noon.
    case ftTime: return static_cast<double>(static_cast<int32_t>(LoadLE(buf, 4))) / kMSecsPerDay;
    default: {
      // The double holds day number times milliseconds per day, plus the time. For 59926543200000
      // the quotient is 693594.25, so day is 693594 and ms is 21600000: 30 December 1899, 06:00,
      // returned as 0.25.
      double total = LoadDouble(buf);
      double day = std::floor(total / kMSecsPerDay);
      double ms = total - day * kMSecsPerDay;
      // Days run from 1 to 3652059, the last day of year 9999 when 1 January of year 1 is day 1.
      // The test must precede the cast to int32_t, and anything outside reads as 0 instead of
      // raising an error.
      if (!std::isfinite(day) || day < 1 || day > 3652059) return 0;
      return TimeStampToDateTime({static_cast<int32_t>(day), static_cast<int32_t>(ms)});
    }
  }
}

// Each type keeps its own part of the time stamp. For 1.25 that is day 693595 and 21600000 ms: a
// date field stores the first, a time field the second, a date-time field both combined.
void TDateTimeField::SetAsDateTime(TDateTime value) {
  auto ts = TryDateTimeToTimeStamp(value);
  if (!ts) ConvertErrorFmt(SInvalidDateTime, {FloatToStr(value, Settings())});
  uint8_t buf[8] = {};
  switch (dataType_) {
    case ftDate: StoreLE(buf, static_cast<uint32_t>(ts->Date), 4); break;
    case ftTime: StoreLE(buf, static_cast<uint32_t>(ts->Time), 4); break;
    // The day is made a double before multiplying, since the product is far beyond 32 bits.
    default: StoreDouble(buf, static_cast<double>(ts->Date) * kMSecsPerDay + ts->Time); break;
  }
  SetData(buf);
}

std::string TDateTimeField::GetText(bool display) const {
  if (IsNull()) return std::string();
  const TFormatSettings& s = Settings();
  std::string format;
  // The field's own display format is used for display only; editing text falls back to the
  // settings' format, so it stays in a form tied to the settings SetAsString parses with.
  if (display && !displayFormat_.empty())
    format = displayFormat_;
  else if (dataType_ == ftDate)
    format = s.ShortDateFormat;
  else if (dataType_ == ftTime)
    format = s.LongTimeFormat;
  else
    format = "c";
  return FormatDateTime(format, AsDateTime(), s);
}

void TDateTimeField::SetAsString(std::string_view value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  // The parser follows the field type, so a date field is read with the date rules alone and a
  // time field with the time rules.
  switch (dataType_) {
    case ftDate: SetAsDateTime(StrToDate(value, Settings())); break;
    case ftTime: SetAsDateTime(StrToTime(value, Settings())); break;
    default: SetAsDateTime(StrToDateTime(value, Settings())); break;
  }
}

TVariant TDateTimeField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant::FromDateTime(AsDateTime());
}

void TDateTimeField::SetVarValue(const TVariant& value) { SetAsDateTime(value.AsDateTime()); }

TDateField::TDateField() : TDateTimeField(ftDate) {}

TTimeField::TTimeField() : TDateTimeField(ftTime) {}

// ---- Binary fields ----

TBinaryField::TBinaryField(TFieldType type, int size) : TField(type, size) {}

std::vector<uint8_t> TBinaryField::AsBytes() const {
  std::vector<uint8_t> buf(DataSize(), 0);
  if (!GetData(buf.data())) return {};
  if (dataType_ == ftVarBytes) {
    // The stored length is capped at size_, so a damaged length word cannot carry the copy beyond
    // the field's data.
    size_t n = std::min<size_t>(LoadLE(buf.data(), 2), static_cast<size_t>(size_));
    return std::vector<uint8_t>(buf.begin() + 2, buf.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  }
  return buf;
}

// Input longer than size_ is cut and shorter input padded with zeros. With size 4, the bytes AA BB
// CC are stored as AA BB CC 00 in a Bytes field and as 03 00 AA BB CC 00 in a VarBytes field. Only
// the latter gets its original length back on reading.
void TBinaryField::SetAsBytes(const std::vector<uint8_t>& value) {
  std::vector<uint8_t> buf(DataSize(), 0);
  size_t n = std::min(value.size(), static_cast<size_t>(size_));
  if (dataType_ == ftVarBytes) {
    StoreLE(buf.data(), n, 2);
    std::copy_n(value.begin(), n, buf.begin() + 2);
  } else {
    std::copy_n(value.begin(), n, buf.begin());
  }
  SetData(buf.data());
}

// One character per byte, zeros included and without translation, unlike the string field.
std::string TBinaryField::AsString() const {
  auto b = AsBytes();
  return std::string(b.begin(), b.end());
}

void TBinaryField::SetAsString(std::string_view value) { SetAsBytes(std::vector<uint8_t>(value.begin(), value.end())); }

TVariant TBinaryField::AsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(AsBytes());
}

void TBinaryField::SetVarValue(const TVariant& value) { SetAsBytes(value.AsBytes()); }

TBytesField::TBytesField(int size) : TBinaryField(ftBytes, size) {}

TVarBytesField::TVarBytesField(int size) : TBinaryField(ftVarBytes, size) {}

// ---- BLOB fields ----

TBlobField::TBlobField(TFieldType blobType) : TField(IsBlobType(blobType) ? blobType : ftBlob, 0) {
  // Text is translated by default in memo kinds only; other blobs hold bytes that a translation
  // would corrupt.
  SetTransliterate(IsMemoKind());
}

// Allows a change within the blob types only, since the object's class stays the same and must
// still fit the data.
void TBlobField::SetBlobType(TFieldType type) {
  if (DataSet()) DataSet()->CheckInactive();
  if (!IsBlobType(type))
    DatabaseErrorFmt(SFieldTypeMismatch, {DisplayName(), FieldTypeName(dataType_), FieldTypeName(type)});
  dataType_ = type;
}

std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode mode) {
  if (!DataSet()) DatabaseError(SDataSetClosed);
  return DataSet()->CreateBlobStream(*this, mode);
}

std::vector<uint8_t> TBlobField::AsBytes() const {
  if (!Active()) return {};
  // OpenStream is not const because it can also open for writing; the cast is used here with
  // bmRead only.
  auto stream = const_cast<TBlobField*>(this)->OpenStream(TBlobStreamMode::bmRead);
  return stream->ReadAll();
}

void TBlobField::SetAsBytes(std::span<const uint8_t> value) {
  // The stream is destroyed at the end of the function, so the write is complete only after this
  // call returns, not after WriteBuffer.
  auto stream = OpenStream(TBlobStreamMode::bmWrite);
  stream->WriteBuffer(value.data(), value.size());
}

void TBlobField::LoadFromStream(TStream& source) {
  auto stream = OpenStream(TBlobStreamMode::bmWrite);
  stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& dest) const {
  if (!Active()) return;
  auto stream = const_cast<TBlobField*>(this)->OpenStream(TBlobStreamMode::bmRead);
  dest.CopyFrom(*stream, 0);
}

uint64_t TBlobField::BlobSize() const {
  if (!Active()) return 0;
  auto stream = const_cast<TBlobField*>(this)->OpenStream(TBlobStreamMode::bmRead);
  return stream->Size();
}

bool TBlobField::IsNull() const { return !GetData(nullptr); }

// Opens a write stream and drops it at once with nothing written. This relies on bmWrite starting
// from empty contents.
void TBlobField::Clear() { OpenStream(TBlobStreamMode::bmWrite); }

std::string TBlobField::AsString() const {
  auto b = AsBytes();
  std::string s(b.begin(), b.end());
  // Memo kinds are translated as a whole after loading, other blobs returned byte for byte.
  // SetAsString mirrors this on the way in, so both must keep the same condition.
  return IsMemoKind() ? TranslateOut(std::move(s)) : s;
}

void TBlobField::SetAsString(std::string_view value) {
  std::string s(value);
  if (IsMemoKind()) s = TranslateIn(std::move(s));
  SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TVariant TBlobField::AsVariant() const {
  if (IsNull()) return TVariant();
  if (IsMemoKind()) return TVariant(AsString());
  return TVariant(AsBytes());
}

void TBlobField::SetVarValue(const TVariant& value) {
  // Bytes are stored untouched even in a memo; every other variant type goes through text and so
  // through a memo's translation.
  if (value.Type() == TVarType::varBytes) {
    auto b = value.AsBytes();
    SetAsBytes(b);
  } else {
    SetAsString(value.AsString());
  }
}

// Display text is a placeholder, not the contents, and its case shows whether there is data: a
// memo gives "(Memo)" when null and "(MEMO)" when filled.
std::string TBlobField::GetText(bool display) const {
  if (!display) return AsString();
  std::string name = std::string("(") + FieldTypeName(dataType_) + ")";
  return IsNull() ? name : UpperCase(name);
}

TMemoField::TMemoField() : TBlobField(ftMemo) {}

TGraphicField::TGraphicField() : TBlobField(ftGraphic) {}

// ---- Field factory ----

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size) {
  // Types without a field class, such as ftLargeint or ftCursor, give nullptr, so the caller must
  // test the result. Text and byte types replace a size of 0 or less with a default; BCD receives
  // its size unchanged.
  switch (type) {
    case ftString: return std::make_unique<TStringField>(size > 0 ? size : 20);
    case ftSmallint: return std::make_unique<TSmallintField>();
    case ftInteger: return std::make_unique<TIntegerField>();
    case ftWord: return std::make_unique<TWordField>();
    case ftAutoInc: return std::make_unique<TAutoIncField>();
    case ftBoolean: return std::make_unique<TBooleanField>();
    case ftFloat: return std::make_unique<TFloatField>();
    case ftCurrency: return std::make_unique<TCurrencyField>();
    case ftBCD: return std::make_unique<TBCDField>(size);
    case ftDate: return std::make_unique<TDateField>();
    case ftTime: return std::make_unique<TTimeField>();
    case ftDateTime: return std::make_unique<TDateTimeField>();
    case ftBytes: return std::make_unique<TBytesField>(size > 0 ? size : 16);
    case ftVarBytes: return std::make_unique<TVarBytesField>(size > 0 ? size : 16);
    case ftMemo: return std::make_unique<TMemoField>();
    case ftGraphic: return std::make_unique<TGraphicField>();
    // These types share the general blob class, which keeps the exact type passed in; only Memo
    // and Graphic have classes of their own.
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return std::make_unique<TBlobField>(type);
    default: return nullptr;
  }
}

}  // namespace platform
