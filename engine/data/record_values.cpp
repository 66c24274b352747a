// TDataFile: defaults of new records and the validity checks of posting.
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "field_text.h"
#include "language.h"

namespace kelmar {

namespace {

// The local date and time of one record's conversion, taken once so that
// DATE, TIME and NOW of one record agree.
struct TNow {
  int32_t Day = 0;           // day number
  int32_t Milliseconds = 0;  // since midnight
};

// Reads the clock once and splits that one instant into day and time, so the two halves cannot
// fall on different sides of midnight. The calendar part goes through localtime_r, and the
// milliseconds come from the same instant.
TNow LocalNow() {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  TNow result;
  result.Day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // tm_sec may be 60 in a leap second, so it is held at 59. The remainder is negative for a clock
  // set before 1970, and then counts as 0.
  result.Milliseconds = EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), millis < 0 ? 0 : millis);
  return result;
}

// Strips only the space character, not tabs or line ends. The result is a view into the caller's
// text, empty when the text is all blanks.
std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Only text is folded to upper case, and only a to z, so word must be given in capitals: " now "
// matches "NOW".
bool IsWord(std::string_view text, std::string_view word) {
  text = TrimBlanks(text);
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// The range is tested on 64 bits before the caller narrows the value: 70000 for a word field is
// refused here, where a bare cast would give 4464. Use value only when the answer is true.
bool IntegerIn(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  return TextToInteger(text, value) && value >= low && value <= high;
}

// The value a default, minimum or maximum text stands for in a field, or
// nothing when the text does not convert or the type takes none.
std::optional<TFieldValue> TextValue(const TFieldDescriptor& field, std::string_view text,
                                     const TFormatSettings& settings, const TNow& now) {
  int64_t whole = 0;
  switch (field.Type) {
    // Strings know no keywords: a default of DATE in a string field is those four letters.
    case etString: return TFieldValue::FromString(text);
    case etDate: {
      if (IsWord(text, "DATE")) return TFieldValue::FromDate(now.Day);
      int32_t day = 0;
      if (TextToDate(text, settings, day)) return TFieldValue::FromDate(day);
      return std::nullopt;
    }
    case etTime: {
      if (IsWord(text, "TIME")) return TFieldValue::FromTime(now.Milliseconds);
      int32_t ms = 0;
      if (TextToTime(text, settings, ms)) return TFieldValue::FromTime(ms);
      return std::nullopt;
    }
    case etTimeStamp: {
      if (IsWord(text, "NOW")) return TFieldValue::FromTimeStamp(EncodeTimeStamp(now.Day, now.Milliseconds));
      if (IsWord(text, "DATE")) return TFieldValue::FromTimeStamp(EncodeTimeStamp(now.Day, 0));
      // A time alone still needs a day to make a time stamp, so it is placed on the scale's origin
      // day, not on today.
      if (IsWord(text, "TIME"))
        return TFieldValue::FromTimeStamp(EncodeTimeStamp(kDateTimeScaleOrigin, now.Milliseconds));
      double stamp = 0;
      if (TextToDateTime(text, settings, stamp)) return TFieldValue::FromTimeStamp(stamp);
      return std::nullopt;
    }
    case etBoolean:
      if (IsWord(text, "TRUE")) return TFieldValue::FromBoolean(true);
      if (IsWord(text, "FALSE")) return TFieldValue::FromBoolean(false);
      return std::nullopt;
    case etSmallInt:
      if (IntegerIn(text, -32768, 32767, whole)) return TFieldValue::FromSmallInt(static_cast<int16_t>(whole));
      return std::nullopt;
    case etInteger:
      // An auto-increment value is the engine's to give.
      if (field.IsAutoInc()) return std::nullopt;
      if (IntegerIn(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), whole))
        return TFieldValue::FromInteger(static_cast<int32_t>(whole));
      return std::nullopt;
    case etWord:
      if (IntegerIn(text, 0, 65535, whole)) return TFieldValue::FromWord(static_cast<uint16_t>(whole));
      return std::nullopt;
    case etFloat: {
      double number = 0;
      if (TextToFloat(text, settings, number)) return TFieldValue::FromFloat(number);
      return std::nullopt;
    }
    case etBCD: {
      int64_t units = 0;
      if (TextToCurrency(text, settings, field.Scale, units)) return TFieldValue::FromBCD(units);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Compares instead of subtracting, so that far apart values, such as -2147483648 and 1, cannot
// overflow.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Zeroing comes first, so a field that gets no default stays null: its flag byte is 0, and
// ValidateRecord takes only 1 as a value. CopyRecord of the restructure starts each record here
// and sets converted values over the defaults.
void TDataFile::InitRecord(std::span<uint8_t> record) const {
  CheckRecordBuffer(record.size());
  std::fill(record.begin(), record.end(), 0);
  if (!hasDefaults_) return;
  // Must outlive the loop: settings is a reference, not a copy such as CopyRecord takes under
  // FormatLock.
  TFormatSettingsScope scope(header_.Get().LanguageId, header_.Get().SortId);
  const TFormatSettings& settings = ProcessFormatSettings();
  const TNow now = LocalNow();
  for (const TFieldDescriptor& field : fields_) {
    if (field.DefaultValue.empty() || !field.IsStored()) continue;
    std::optional<TFieldValue> value = TextValue(field, field.DefaultValue, settings, now);
    // A default that does not convert raises nothing; the field is left null.
    if (value) SetFieldValue(field.FieldNumber, value, false, record);
  }
}

void TDataFile::ValidateRecord(std::span<const uint8_t> record) const {
  if (!hasValidityChecks_) return;
  CheckRecordBuffer(record.size());
  TFormatSettingsScope scope(header_.Get().LanguageId, header_.Get().SortId);
  const TFormatSettings& settings = ProcessFormatSettings();
  const TNow now = LocalNow();
  for (const TFieldDescriptor& field : fields_) {
    if (!field.IsStored()) continue;
    // A stored field is one flag byte at Offset, then PhysicalSize bytes of value.
    const bool isNull = record[field.Offset] != 1;
    if (field.Required && isNull) FailField(errValueRequired, field.Name);
    if (field.MinValue.empty() && field.MaxValue.empty()) continue;
    // A null compares as its zeroed bytes: zero, or an empty text.
    std::vector<uint8_t> stored(field.PhysicalSize, 0);
    // Without this copy a null is checked as zero, even when the field is not required: a null
    // integer with minimum 1 compares as 0 and fails as below the minimum.
    if (!isNull) std::memcpy(stored.data(), record.data() + field.Offset + 1, field.PhysicalSize);
    const TFieldValue value{std::move(stored)};

    // -1, 0, 1 for the value below, at, above the bound; nothing when the
    // type has no bounds or the bound does not convert.
    auto compare = [&](const std::string& text) -> std::optional<int> {
      if (text.empty()) return std::nullopt;
      // Bounds are converted again for each record, so a maximum of DATE moves with the calendar:
      // tomorrow's date fails today and passes tomorrow.
      std::optional<TFieldValue> bound = TextValue(field, text, settings, now);
      if (!bound) return std::nullopt;
      switch (field.Type) {
        case etString:
          // The false asks for a comparison that respects case, in the table's own language and
          // sort order.
          return CompareByLanguage(header_.Get().LanguageId, header_.Get().SortId, value.AsString(), false, 0,
                                   bound->AsString());
        case etDate: return Order(value.AsDate(), bound->AsDate());
        case etTime: return Order(value.AsTime(), bound->AsTime());
        case etTimeStamp: return Order(value.AsTimeStamp(), bound->AsTimeStamp());
        case etSmallInt: return Order(value.AsSmallInt(), bound->AsSmallInt());
        case etInteger: return Order(value.AsInteger(), bound->AsInteger());
        case etWord: return Order(value.AsWord(), bound->AsWord());
        case etFloat: return Order(value.AsFloat(), bound->AsFloat());
        case etBCD: return Order(value.AsBCD(), bound->AsBCD());
        // Boolean bounds convert in TextValue but end here, so they limit nothing.
        default: return std::nullopt;
      }
    };
    std::optional<int> low = compare(field.MinValue);
    // Both bounds are inclusive: with minimum 10, the value 9 gives -1 and fails, while 10 gives 0
    // and passes.
    if (low && *low < 0) FailField(errBelowMinimum, field.Name);
    std::optional<int> high = compare(field.MaxValue);
    if (high && *high > 0) FailField(errAboveMaximum, field.Name);
  }
}

}  // namespace kelmar
