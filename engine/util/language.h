// Language services: the format settings, collation table, case mapping and
// comparison that make a table follow its language driver.
//
// A language driver is a pair (language id, sort id) of Windows-style locale
// numbers stored in the table header. Language id 0 means no driver: fixed
// settings and plain byte behaviour on Windows-1252 texts. Any other pair
// selects an ICU locale and the single- or double-byte code page its texts
// are stored in; pairs the engine does not know are "not installed".
//
// Texts are byte strings in the driver's code page. A text ends at its first
// zero byte or at the end of the view, whichever comes first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kelmar {

// Conventions for converting dates, times and numbers to and from text. All
// texts are in the locale's code page. Date and time formats use the engine's
// pattern letters: d dd ddd dddd, M MM MMM MMMM, yy yyyy, h hh, mm, ss, AMPM;
// '/' and ':' in a format stand for the date and time separators, and text in
// single quotes is literal.
struct TFormatSettings {
  std::string CurrencyString;
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  uint8_t CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)".
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TFormatSettings&) const = default;
};

// Longest text UpperByLanguage and LowerByLanguage return.
inline constexpr size_t kMaxLanguageTextLength = 250;

// True for language id 0 and for every pair whose locale and code page are
// available; the data file raises 15878 for the others.
bool LanguageInstalled(int languageId, int sortId);

// The ICU locale and code page a pair maps to, e.g. "de_DE@collation=phonebook"
// and "windows-1252"; empty for language id 0 and for unknown pairs.
std::string LanguageLocaleName(int languageId, int sortId);
std::string LanguageCodePage(int languageId, int sortId);

// The settings of the pair's locale; the fixed settings for language id 0.
// A pair that is not installed raises 15878, as do the functions below.
TFormatSettings BuildFormatSettings(int languageId, int sortId);

// The process-wide settings that text conversions use. They start as the
// fixed settings of language id 0. Save and apply each run under FormatLock().
TFormatSettings SaveFormatSettings();
// Guards each save and each apply of the process-wide format settings.
std::recursive_mutex& FormatLock();
void ApplyFormatSettings(const TFormatSettings& settings);

// The process-wide settings themselves, for conversion code. Read them only
// while a TFormatSettingsScope is alive or while holding FormatLock().
const TFormatSettings& ProcessFormatSettings();

// Applies a table's settings for the guard's lifetime and restores the saved
// ones afterwards, also when the conversion in between throws. The format lock
// is held throughout, so another thread cannot swap the settings while this
// one converts with them; do not wait for another thread inside the scope.
class TFormatSettingsScope {
 public:
  explicit TFormatSettingsScope(const TFormatSettings& settings);
  TFormatSettingsScope(int languageId, int sortId);
  ~TFormatSettingsScope();
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

  const TFormatSettings& Saved() const { return saved_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  TFormatSettings saved_;
};

// Entry i is the byte value of rank i when all 256 byte values are sorted as
// one-character texts by the locale (case significant, ties by byte value);
// the identity for language id 0. Always a permutation.
std::array<uint8_t, 256> BuildCollationTable(int languageId, int sortId);

// -1, 0 or 1 for a below, equal to or above b. Length 0 compares the whole
// texts, otherwise their first `length` bytes. Language id 0: unsigned bytes,
// letters a-z upper-cased first when case is ignored; a shorter text counts
// as padded with zero bytes.
int CompareByLanguage(int languageId, int sortId, std::string_view a, bool ignoreCase, size_t length,
                      std::string_view b);

// Case mapping of at most kMaxLanguageTextLength bytes of text. Language id 0
// maps ASCII letters only. With a locale each character is mapped by the
// locale's rules; a character whose mapping cannot be stored in the code page
// in the same number of bytes stays as it was, so the text keeps its length.
std::string UpperByLanguage(int languageId, int sortId, std::string_view text);
std::string LowerByLanguage(int languageId, int sortId, std::string_view text);

// True when the pair's code page is a double-byte one, whose texts may hold
// full-width characters; false for single-byte code pages, language id 0 and
// pairs that are not installed.
bool LanguageHasWideForms(int languageId, int sortId);

// The text with every full-width character (letters, digits, signs,
// katakana, the ideographic space) replaced by its half-width form where the
// code page holds that form in no more bytes; index keys store texts so.
// Other characters stay, so the result is never longer than the text. The
// text itself for single-byte code pages and language id 0.
std::string HalfWidthByLanguage(int languageId, int sortId, std::string_view text);

}  // namespace kelmar
