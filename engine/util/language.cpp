/*
 * Gives text comparison, case mapping, narrowing, collation tables and date, time and number
 * formats for a language id and sort id. Id 0 is answered by fixed byte-wise code; other ids are
 * looked up in a driver table and served by a TLocaleServices object, which wraps ICU converters
 * and collators for one locale and code page. FindServices opens such an object on first use and
 * keeps it for the life of the process, and its public methods serialise work through its own
 * mutex. Apart from that, one process-wide set of format settings exists, which
 * TFormatSettingsScope swaps in and restores under FormatLock.
 */
#include "language.h"

#include <unicode/coll.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors.h"

namespace kelmar {

namespace {

// ---------------------------------------------------------------------------
// The drivers the engine knows. Sort ids follow the platform's numbering: 0 is
// each language's default order.

struct TLanguageDriver {
  // Language id 0 has no row; the public functions handle it before they look here.
  int LanguageId;
  int SortId;
  // An ICU locale name, which may carry a collation keyword to select a sort order other than the
  // locale's usual one.
  const char* Locale;
  // The ICU converter name. It decides how the bytes of a text are read and whether the driver
  // works with one byte per character.
  const char* CodePage;
};

// Rows are matched on both ids, with no fall back to sort id 0: 0x0407 with sort 1 finds the
// phonebook order, while 0x0409 with sort 1 finds nothing. The pairs must stay unique, as the
// first match wins. Row addresses serve as registry keys, so the table needs static storage.
constexpr TLanguageDriver kLanguageDrivers[] = {
    {0x0409, 0, "en_US", "windows-1252"},
    {0x0809, 0, "en_GB", "windows-1252"},
    {0x0C09, 0, "en_AU", "windows-1252"},
    {0x1009, 0, "en_CA", "windows-1252"},
    {0x0407, 0, "de_DE", "windows-1252"},
    {0x0407, 1, "de_DE@collation=phonebook", "windows-1252"},
    {0x0807, 0, "de_CH", "windows-1252"},
    {0x0C07, 0, "de_AT", "windows-1252"},
    {0x040C, 0, "fr_FR", "windows-1252"},
    {0x080C, 0, "fr_BE", "windows-1252"},
    {0x0C0C, 0, "fr_CA", "windows-1252"},
    {0x100C, 0, "fr_CH", "windows-1252"},
    {0x040A, 0, "es_ES@collation=traditional", "windows-1252"},
    {0x0C0A, 0, "es_ES", "windows-1252"},
    {0x080A, 0, "es_MX", "windows-1252"},
    {0x0410, 0, "it_IT", "windows-1252"},
    {0x0413, 0, "nl_NL", "windows-1252"},
    {0x0813, 0, "nl_BE", "windows-1252"},
    {0x0416, 0, "pt_BR", "windows-1252"},
    {0x0816, 0, "pt_PT", "windows-1252"},
    {0x041D, 0, "sv_SE", "windows-1252"},
    {0x0406, 0, "da_DK", "windows-1252"},
    {0x0414, 0, "nb_NO", "windows-1252"},
    {0x0814, 0, "nn_NO", "windows-1252"},
    {0x040B, 0, "fi_FI", "windows-1252"},
    {0x040F, 0, "is_IS", "windows-1252"},
    {0x0415, 0, "pl_PL", "windows-1250"},
    {0x0405, 0, "cs_CZ", "windows-1250"},
    {0x041B, 0, "sk_SK", "windows-1250"},
    {0x040E, 0, "hu_HU", "windows-1250"},
    {0x0424, 0, "sl_SI", "windows-1250"},
    {0x041A, 0, "hr_HR", "windows-1250"},
    {0x0418, 0, "ro_RO", "windows-1250"},
    {0x0419, 0, "ru_RU", "windows-1251"},
    {0x0422, 0, "uk_UA", "windows-1251"},
    {0x0402, 0, "bg_BG", "windows-1251"},
    {0x0408, 0, "el_GR", "windows-1253"},
    {0x041F, 0, "tr_TR", "windows-1254"},
    {0x040D, 0, "he_IL", "windows-1255"},
    {0x0401, 0, "ar_SA", "windows-1256"},
    {0x0411, 0, "ja_JP", "windows-932"},
    {0x0804, 0, "zh_CN", "windows-936"},
    {0x0804, 2, "zh_CN@collation=stroke", "windows-936"},
    {0x0404, 0, "zh_TW", "windows-950"},
    {0x0404, 3, "zh_TW@collation=zhuyin", "windows-950"},
    {0x0412, 0, "ko_KR", "windows-949"},
};

// The pointer refers to the static table and stays valid for the whole run; null means that the
// pair is unknown.
const TLanguageDriver* FindDriver(int languageId, int sortId) {
  for (const TLanguageDriver& driver : kLanguageDrivers) {
    if (driver.LanguageId == languageId && driver.SortId == sortId) return &driver;
  }
  return nullptr;
}

// Raised for a driver that is missing as well as for ICU failures while converting or comparing.
// It passes no names, so the names in the error context are blank afterwards.
[[noreturn]] void RaiseNotInstalled() { RaiseEngineError(errLanguageDriver); }

// ---------------------------------------------------------------------------
// Fixed behaviour of language id 0.

TFormatSettings FixedFormatSettings() {
  // Serves language id 0 directly and is also the starting point for each real locale: whatever
  // ICU cannot supply, or the code page cannot hold, keeps the value set here.
  TFormatSettings s;
  s.CurrencyString = "$";
  // Format codes are positions in the tables of CurrencyFormats: positive 0 is "$1" and negative 0
  // is "($1)".
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return s;
}

// A text ends at its first zero byte.
std::string_view TextOf(std::string_view view) {
  const size_t end = view.find('\0');
  return end == std::string_view::npos ? view : view.substr(0, end);
}

// Works on unsigned bytes and leaves everything outside a to z alone, so bytes from 0x80 up never
// change whatever code page they come from.
uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }
uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// Orders texts by unsigned byte value, with a length of 0 meaning no limit. For "ab" and "abc" the
// span is 4; index 2 compares 0 with 'c' and gives -1, so a prefix sorts before the longer text.
int CompareBytes(std::string_view a, bool ignoreCase, size_t length, std::string_view b) {
  a = TextOf(a);
  b = TextOf(b);
  // Past both ends every position holds zero on both sides, so one position
  // beyond the longer text decides everything the given length could.
  size_t span = std::max(a.size(), b.size()) + 1;
  if (length != 0) span = std::min(span, length);
  for (size_t i = 0; i < span; ++i) {
    uint8_t ca = i < a.size() ? uint8_t(a[i]) : 0;
    uint8_t cb = i < b.size() ? uint8_t(b[i]) : 0;
    if (ignoreCase) {
      // Folding to upper case, not lower, affects where signs sort: '_' is 95, so it comes after a
      // folded 'a' (65) but before an unfolded one (97).
      ca = AsciiUpper(ca);
      cb = AsciiUpper(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// The result can be shorter than the input, because it ends at the first zero byte or at
// kMaxLanguageTextLength, whichever comes first.
std::string MapBytes(std::string_view text, bool upper) {
  std::string out(TextOf(text).substr(0, kMaxLanguageTextLength));
  for (char& c : out) c = char(upper ? AsciiUpper(uint8_t(c)) : AsciiLower(uint8_t(c)));
  return out;
}

// ---------------------------------------------------------------------------
// ICU helpers.

struct TConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// Two tests, so that no-break and narrow spaces count as blanks like an ordinary space. The
// pattern code depends on this, because locale patterns often use those.
bool IsBlank(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR; }
bool IsFormatMark(UChar32 c) { return u_charType(c) == U_FORMAT_CHAR; }
bool IsAsciiLetter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Engine pattern built from an ICU date pattern. Literal runs stay as they are
// unless they hold letters or non-ASCII characters, which are quoted so that
// they cannot be read as pattern letters (trail bytes of double-byte code
// pages may be ASCII letters).
class TDatePatternBuilder {
 public:
  // With widenYear set, a two-letter year field comes out as "yyyy" instead of "yy".
  explicit TDatePatternBuilder(bool widenYear) : widenYear_(widenYear) {}

  // Splits the pattern into quoted text, runs of one repeated letter, and other characters. "d.
  // MMMM y" becomes the pieces d, ". ", MMMM, " " and yyyy. Quote characters themselves never
  // reach a literal, which Result relies on when it adds quotes of its own.
  void Parse(const icu::UnicodeString& pattern) {
    const int32_t n = pattern.length();
    int32_t i = 0;
    while (i < n) {
      const UChar c = pattern[i];
      if (c == u'\'') {
        ++i;
        if (i < n && pattern[i] == u'\'') {  // an escaped quote: nothing to show it with
          ++i;
          continue;
        }
        while (i < n) {
          if (pattern[i] == u'\'') {
            // A doubled quote inside quoted text stands for a quote character and does not end the
            // run. It is dropped, and reading goes on in the quoted text.
            if (i + 1 < n && pattern[i + 1] == u'\'') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          AddLiteral(pattern[i++]);
        }
        continue;
      }
      if (IsAsciiLetter(c)) {
        int32_t count = 0;
        // Only the same letter extends a run, so "MMdd" gives two fields: M with count 2 and d
        // with count 2.
        while (i < n && pattern[i] == c) {
          ++i;
          ++count;
        }
        AddField(char(c), count);
        continue;
      }
      AddLiteral(c);
      ++i;
    }
  }

  // The first separator between two fields, if any.
  std::optional<UChar> FirstSeparator() const {
    // Literals and fields alternate, so leaving out the first and last piece leaves just literals
    // that stand between two fields. Writing the test as i + 1 < size, not i < size - 1, keeps an
    // empty list from wrapping around.
    for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
      if (pieces_[i].Field) continue;
      for (int32_t k = 0; k < pieces_[i].Literal.length(); ++k) {
        const UChar c = pieces_[i].Literal[k];
        // Blanks and letters are passed over: ". " yields the dot, and a word such as " de "
        // yields nothing, so the search moves to the next literal.
        if (!IsBlank(c) && !IsAsciiLetter(c)) return c;
      }
    }
    return std::nullopt;
  }

  // The engine pattern as Unicode; literals still need conversion by the caller.
  icu::UnicodeString Result() const {
    // Tidying is done on a copy, so the collected pieces stay as parsed and Result may be called
    // again.
    std::vector<TPiece> pieces = pieces_;
    // Dropped fields leave their surrounding blanks behind; tidy them up.
    for (TPiece& piece : pieces) {
      if (piece.Field) continue;
      icu::UnicodeString tidy;
      bool lastBlank = false;
      for (int32_t k = 0; k < piece.Literal.length(); ++k) {
        const UChar c = piece.Literal[k];
        const bool blank = IsBlank(c);
        // A run of blanks of whatever kind shrinks to one plain space. This also keeps a no-break
        // space from making its literal non-ASCII and forcing quotes around it.
        if (!(blank && lastBlank)) tidy += blank ? UChar(u' ') : c;
        lastBlank = blank;
      }
      piece.Literal = tidy;
    }
    // Only the outer ends are trimmed, where a blank separates nothing. For "G y" the era is
    // dropped and " " is left in front of yyyy; the result is "yyyy".
    if (!pieces.empty() && !pieces.front().Field) {
      icu::UnicodeString& s = pieces.front().Literal;
      while (s.length() > 0 && s[0] == u' ') s.remove(0, 1);
    }
    if (!pieces.empty() && !pieces.back().Field) {
      icu::UnicodeString& s = pieces.back().Literal;
      while (s.length() > 0 && s[s.length() - 1] == u' ') s.truncate(s.length() - 1);
    }
    icu::UnicodeString out;
    for (const TPiece& piece : pieces) {
      if (piece.Field) {
        // Engine holds nothing but ASCII pattern letters, which is what the invariant conversion
        // requires.
        out += icu::UnicodeString(piece.Engine.c_str(), int32_t(piece.Engine.size()), US_INV);
        continue;
      }
      // The whole literal is quoted if one of its characters needs it, blanks included: d, " de ",
      // MMMM becomes d' de 'MMMM. No escaping is needed, as literals contain no quote character.
      bool quote = false;
      for (int32_t k = 0; k < piece.Literal.length(); ++k) {
        const UChar c = piece.Literal[k];
        if (IsAsciiLetter(c) || c >= 0x80) quote = true;
      }
      if (quote) out += u'\'';
      out += piece.Literal;
      if (quote) out += u'\'';
    }
    return out;
  }

 private:
  // Field selects which of the two texts counts: Engine for a field, Literal otherwise.
  struct TPiece {
    bool Field = false;
    std::string Engine;
    icu::UnicodeString Literal;
  };

  void AddLiteral(UChar c) {
    if (IsFormatMark(c)) return;  // bidi marks carry no text
    // Characters that follow one another join the same literal. This keeps literals and fields
    // alternating, also when a field between two literals has been dropped.
    if (pieces_.empty() || pieces_.back().Field) pieces_.push_back(TPiece{});
    pieces_.back().Literal += c;
  }

  // Translates one run of ICU letters into the engine's letters; an empty result means that the
  // field is left out. Standalone forms (L, c) are treated like the forms used inside a date.
  void AddField(char letter, int count) {
    std::string engine;
    switch (letter) {
      case 'd': engine = count >= 2 ? "dd" : "d"; break;
      case 'E': engine = count == 4 ? "dddd" : "ddd"; break;
      case 'c':
      case 'e':  // one or two letters are the day's number in the week
        if (count >= 3) engine = count == 4 ? "dddd" : "ddd";
        break;
      case 'M':
      // Counts other than 1, 2 and 4 take the short month name, so the one-letter form MMMMM
      // becomes MMM.
      case 'L': engine = count == 1 ? "M" : count == 2 ? "MM" : count == 4 ? "MMMM" : "MMM"; break;
      case 'y':
      case 'Y':
      // A single y means the full year to ICU and so becomes "yyyy"; only an exact count of 2 can
      // give a short year.
      case 'u': engine = (count == 2 && !widenYear_) ? "yy" : "yyyy"; break;
      default:  // eras, day periods and the like have no engine letter
        break;
    }
    if (engine.empty()) return;
    // Two fields in a row would merge into one longer letter run.
    if (!pieces_.empty() && pieces_.back().Field) {
      // "yyyyMMdd" thus comes out as "yyyy MM dd". The blank is pushed as a literal piece, so the
      // alternation of fields and literals holds here too.
      TPiece blank;
      blank.Literal = u" ";
      pieces_.push_back(blank);
    }
    TPiece piece;
    piece.Field = true;
    piece.Engine = engine;
    pieces_.push_back(piece);
  }

  bool widenYear_;
  std::vector<TPiece> pieces_;
};

// The hour field of an ICU time pattern and the character after it.
struct TTimePattern {
  // False when the pattern has no hour field; the other members then keep their defaults and say
  // nothing about the locale.
  bool Found = false;
  bool LeadingZero = false;
  bool TwentyFourHour = false;
  // Empty when the hour is followed by a blank, a letter, quoted text or the end of the pattern.
  std::optional<UChar> Separator;
};

// Looks at the first unquoted hour field and stops there. "HH:mm" gives a leading zero, a 24-hour
// clock and ':'; "h:mm a" gives no leading zero, a 12-hour clock and ':'.
TTimePattern ParseTimePattern(const icu::UnicodeString& pattern) {
  TTimePattern result;
  const int32_t n = pattern.length();
  bool quoted = false;
  for (int32_t i = 0; i < n; ++i) {
    const UChar c = pattern[i];
    if (c == u'\'') {
      // A doubled quote flips the flag twice and so leaves it as it was, which is right both
      // inside and outside quoted text.
      quoted = !quoted;
      continue;
    }
    if (quoted || !(c == u'h' || c == u'H' || c == u'k' || c == u'K')) continue;
    int32_t count = 0;
    while (i < n && pattern[i] == c) {
      ++i;
      ++count;
    }
    result.Found = true;
    result.LeadingZero = count >= 2;
    // H and k count through the whole day, h and K through half of it; the caller adds the AM/PM
    // mark on this basis.
    result.TwentyFourHour = c == u'H' || c == u'k';
    while (i < n && IsFormatMark(pattern[i])) ++i;
    if (i < n && !IsAsciiLetter(pattern[i]) && !IsBlank(pattern[i]) && pattern[i] != u'\'') {
      result.Separator = pattern[i];
    }
    break;
  }
  return result;
}

// A currency pattern reduced to the shape of the engine's currency formats:
// '$' for the symbol, '1' for the number, ' ', '-', '(' and ')'.
std::string CurrencyShape(const icu::UnicodeString& pattern) {
  // Built so that patterns differing only in digits or grouping compare equal: "¤#,##0.00" becomes
  // "$1" and "#,##0.00 ¤" becomes "1 $". Outer blanks are trimmed at the end, since the shapes it
  // is compared with have none.
  std::string shape;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const UChar c = pattern[i];
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || IsFormatMark(c)) continue;
    char piece = 0;
    // U+00A4 is the placeholder that ICU patterns use for the currency symbol.
    if (c == 0x00A4) {
      piece = '$';
    } else if (c == u'#' || c == u'0' || c == u',' || c == u'.' || c == u'@' || (c >= u'1' && c <= u'9')) {
      piece = '1';
    } else if (IsBlank(c)) {
      piece = ' ';
    } else if (c == u'-' || c == u'(' || c == u')') {
      piece = char(c);
    }
    // Characters with no part in the shape are skipped, so they cannot prevent a match.
    if (piece == 0) continue;
    // The eight characters of "#,##0.00" fold into a single '1', and a repeated currency
    // placeholder into one '$'. Signs and brackets are not folded.
    if (!shape.empty() && shape.back() == piece && (piece == '$' || piece == '1' || piece == ' ')) {
      continue;
    }
    shape += piece;
  }
  while (!shape.empty() && shape.front() == ' ') shape.erase(shape.begin());
  while (!shape.empty() && shape.back() == ' ') shape.pop_back();
  return shape;
}

void CurrencyFormats(const icu::UnicodeString& pattern, uint8_t& positive, uint8_t& negative) {
  // In this table and the next, the position of a shape is the format code that gets stored, so
  // the order must not change.
  static constexpr const char* kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static constexpr const char* kNegative[] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)", "-1$",  "1-$",   "1$-",
                                              "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  // Indexed by the positive code. For positive 3, "1 $", it gives 8, which is "-1 $" in the table
  // above.
  static constexpr uint8_t kPlainNegative[] = {1, 5, 9, 8};  // "-" before the positive shape

  // A semicolon separates an explicit negative pattern from the positive one.
  // "¤#,##0.00;(¤#,##0.00)" yields positive 0 and negative 0, while the first half alone would
  // yield negative 1.
  const int32_t split = pattern.indexOf(u';');
  const icu::UnicodeString positivePart = split < 0 ? pattern : icu::UnicodeString(pattern, 0, split);
  const std::string positiveShape = CurrencyShape(positivePart);
  positive = 0;
  for (uint8_t k = 0; k < 4; ++k) {
    if (positiveShape == kPositive[k]) positive = k;
  }
  // Set before the negative part is examined, so it remains in force when there is no such part or
  // its shape is not in the table. An unknown positive shape counts as code 0.
  negative = kPlainNegative[positive];
  if (split < 0) return;
  const std::string negativeShape = CurrencyShape(icu::UnicodeString(pattern, split + 1));
  for (uint8_t k = 0; k < 16; ++k) {
    if (negativeShape == kNegative[k]) negative = k;
  }
}

// ---------------------------------------------------------------------------
// One installed driver: its locale, code page, collators and cached results.
// ICU collators and converters are not shared between threads, so every use
// goes through the driver's mutex.

class TLocaleServices {
 public:
  // Hands out an object only once Open has succeeded, so other code never sees a half-opened one.
  // Construction goes through new because the constructor is private.
  static std::unique_ptr<TLocaleServices> Create(const TLanguageDriver& driver) {
    auto services = std::unique_ptr<TLocaleServices>(new TLocaleServices(driver));
    if (!services->Open()) return nullptr;
    return services;
  }

  // The length limits bytes of the code page, not characters, and is applied before conversion; 0
  // compares the whole texts. Unlike the byte comparison for id 0, ignoring case here still
  // follows the locale's order.
  int Compare(std::string_view a, bool ignoreCase, size_t length, std::string_view b) {
    a = TextOf(a);
    b = TextOf(b);
    if (length != 0) {
      a = a.substr(0, length);
      b = b.substr(0, length);
    }
    // Taken before the conversions, because both go through the one stateful converter.
    std::lock_guard guard(mutex_);
    const icu::UnicodeString ua = ToUnicode(a);
    const icu::UnicodeString ub = ToUnicode(b);
    UErrorCode error = U_ZERO_ERROR;
    const UCollationResult result = (ignoreCase ? caseInsensitive_ : caseSensitive_)->compare(ua, ub, error);
    if (U_FAILURE(error)) RaiseNotInstalled();
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
  }

  // With one byte per character, a table filled in Open answers for each byte; otherwise the text
  // is decoded character by character. Both ways keep the byte length of the text they are given
  // after the cut.
  std::string MapCase(std::string_view text, bool upper) {
    text = TextOf(text).substr(0, kMaxLanguageTextLength);
    std::lock_guard guard(mutex_);
    if (singleByte_) {
      const std::array<uint8_t, 256>& table = upper ? upperTable_ : lowerTable_;
      std::string out(text);
      for (char& c : out) c = char(table[uint8_t(c)]);
      return out;
    }
    return MapCharacters(text, upper);
  }

  // Needs no lock, as the flag is set in Open, before the object is shared, and does not change
  // later.
  bool SingleByte() const { return singleByte_; }

  std::string HalfWidth(std::string_view text) {
    text = TextOf(text);
    // Bytes below 0x80 have no narrower form, so plain ASCII text returns without waiting for the
    // lock or touching the converter.
    if (singleByte_ || std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; }))
      return std::string(text);
    std::lock_guard guard(mutex_);
    return MapEachCharacter(text, [this](UChar32 c, size_t byteLength) { return HalfWidthCharacter(c, byteLength); });
  }

  // Entry k is the byte that sorts at position k, so the table lists bytes in order and is not a
  // weight per byte. It is computed once and then copied out to each caller.
  std::array<uint8_t, 256> CollationTable() {
    std::lock_guard guard(mutex_);
    if (!collationTable_) {
      // Converting the 256 bytes up front spares the sort from repeating two conversions in each
      // comparison.
      std::vector<icu::UnicodeString> characters(256);
      for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        characters[size_t(b)] = ToUnicode(std::string_view(&byte, 1));
      }
      std::array<uint8_t, 256> table;
      std::iota(table.begin(), table.end(), uint8_t(0));
      bool failed = false;
      // A stable sort leaves bytes that the collator considers equal in ascending byte order,
      // which makes the table repeatable.
      std::stable_sort(table.begin(), table.end(), [&](uint8_t x, uint8_t y) {
        UErrorCode error = U_ZERO_ERROR;
        const UCollationResult r = caseSensitive_->compare(characters[x], characters[y], error);
        // The error is only noted here and raised after the sort. Raising happens before the table
        // is cached, so a failed attempt is not remembered and the next call tries again.
        if (U_FAILURE(error)) failed = true;
        return r == UCOL_LESS;
      });
      if (failed) RaiseNotInstalled();
      collationTable_ = table;
    }
    return *collationTable_;
  }

  // Builds the settings on the first request and returns a copy, so callers may change theirs
  // without affecting the cache.
  TFormatSettings FormatSettings() {
    std::lock_guard guard(mutex_);
    if (!formatSettings_) formatSettings_ = BuildSettings();
    return *formatSettings_;
  }

 private:
  explicit TLocaleServices(const TLanguageDriver& driver)
      : driver_(driver), locale_(icu::Locale::createCanonical(driver.Locale)) {}

  // The order of steps matters: the case tables at the end are computed through the converter,
  // singleByte_ and caseLocale_, so these have to be ready by then. A false return makes Create
  // discard the object.
  bool Open() {
    if (locale_.isBogus()) return false;
    UErrorCode error = U_ZERO_ERROR;
    converter_.reset(ucnv_open(driver_.CodePage, &error));
    if (U_FAILURE(error) || !converter_) return false;
    // Conversions back into the code page must fail rather than substitute,
    // so that a character without a byte form can be left as it was.
    ucnv_setFromUCallBack(converter_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return false;
    // Divides the drivers into two kinds: those with byte tables for case and no wide forms, and
    // those that need decoding and the half-width transliterator.
    singleByte_ = ucnv_getMaxCharSize(converter_.get()) == 1;

    caseSensitive_.reset(icu::Collator::createInstance(locale_, error));
    if (U_FAILURE(error) || !caseSensitive_) return false;
    // At tertiary strength a difference in case counts, after differences in letters and accents.
    caseSensitive_->setStrength(icu::Collator::TERTIARY);
    // Cloning carries over the locale's rules, including a collation keyword, so both collators
    // differ in strength alone.
    caseInsensitive_.reset(caseSensitive_->clone());
    if (!caseInsensitive_) return false;
    // Secondary strength ignores case but still sees accents: "Resume" equals "resume", while
    // "résumé" stays different.
    caseInsensitive_->setStrength(icu::Collator::SECONDARY);

    // Case mapping follows the language's own rules (Turkish dotted and
    // dotless i), except that Greek keeps its accents on capitals: upper case
    // is a case change, not an accent change.
    caseLocale_ = locale_.getLanguage();
    // An empty id selects ICU's root rules. It must be an empty string, as a null pointer would
    // mean the default locale of the process.
    if (caseLocale_ == "el") caseLocale_.clear();

    // Single-byte drivers leave halfWidth_ null; HalfWidth returns before using it for them.
    if (!singleByte_) {
      // Double-byte code pages hold full-width forms, which keys store narrow.
      halfWidth_.reset(
          icu::Transliterator::createInstance(icu::UnicodeString("Fullwidth-Halfwidth"), UTRANS_FORWARD, error));
      if (U_FAILURE(error) || !halfWidth_) return false;
    }
    if (singleByte_) {
      // Taking element 0 is valid because MapCharacters returns exactly one byte for one byte of
      // input: a mapping of another length is refused, and the input byte is kept.
      for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const std::string_view text(&byte, 1);
        upperTable_[size_t(b)] = uint8_t(MapCharacters(text, true)[0]);
        lowerTable_[size_t(b)] = uint8_t(MapCharacters(text, false)[0]);
      }
    }
    return true;
  }

  // Uses the shared converter, so the caller must hold mutex_; Open is the exception, as the
  // object is not yet visible to others. The converter is reset first so that a previous
  // conversion leaves no state behind.
  icu::UnicodeString ToUnicode(std::string_view bytes) {
    icu::UnicodeString out;
    if (bytes.empty()) return out;
    // Each byte gives at most one UTF-16 unit in these code pages; room for
    // two keeps a surprise from truncating.
    const int32_t size = int32_t(std::min<size_t>(bytes.size(), INT32_MAX / 4));
    // The cap on size keeps this sum within 32 bits: at most 536870911 * 2 + 1 = 1073741823. Input
    // beyond the cap is not converted.
    const int32_t capacity = size * 2 + 1;
    ucnv_resetToUnicode(converter_.get());
    UErrorCode error = U_ZERO_ERROR;
    UChar* buffer = out.getBuffer(capacity);
    if (!buffer) RaiseNotInstalled();
    const int32_t length = ucnv_toUChars(converter_.get(), buffer, capacity, bytes.data(), size, &error);
    // The string cannot be used between getBuffer and releaseBuffer, so it is released even after
    // a failure, with length 0, before the error is raised.
    out.releaseBuffer(U_SUCCESS(error) ? std::min(length, capacity) : 0);
    if (U_FAILURE(error)) RaiseNotInstalled();
    return out;
  }

  // The code-page form of text, or nothing when some character has none.
  std::optional<std::string> FromUnicode(const icu::UnicodeString& text) {
    if (text.isEmpty()) return std::string();
    // Four bytes per UTF-16 unit is more than these code pages need, so running out of room is not
    // expected; if it happened, the error test below would report it as no byte form.
    std::string out(size_t(text.length()) * 4 + 4, '\0');
    ucnv_resetFromUnicode(converter_.get());
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter_.get(), out.data(), int32_t(out.size()), text.getBuffer(), text.length(), &error);
    if (U_FAILURE(error) || length < 0 || size_t(length) > out.size()) return std::nullopt;
    // Has to precede the round trip, or the unused zero bytes at the end would be converted back
    // as well and the comparison would fail.
    out.resize(size_t(length));
    // Only exact round trips count; a best-fit byte would change the text.
    if (ToUnicodeQuiet(out) != text) return std::nullopt;
    return out;
  }

  icu::UnicodeString ToUnicodeQuiet(std::string_view bytes) {
    // A failure becomes U+FFFF, a code point that is not a character. The comparison in
    // FromUnicode then fails, and the text counts as having no byte form instead of raising an
    // error.
    try {
      return ToUnicode(bytes);
    } catch (...) {
      return icu::UnicodeString(UChar(0xFFFF));
    }
  }

  // Nothing is returned for a symbol of two bytes, since the separators in the settings have room
  // for one.
  std::optional<char> SingleByte(const icu::UnicodeString& text) {
    const std::optional<std::string> bytes = FromUnicode(text);
    if (!bytes || bytes->size() != 1) return std::nullopt;
    return (*bytes)[0];
  }

  // Character by character, so that a character whose mapping has no form in
  // the code page (as map accepts it) can stay as it was. map gives the bytes
  // of a character's mapping, or nothing to keep it.
  template <typename Map>
  std::string MapEachCharacter(std::string_view text, Map&& map) {
    std::string out;
    out.reserve(text.size());
    const char* source = text.data();
    const char* const end = text.data() + text.size();
    ucnv_resetToUnicode(converter_.get());
    while (source < end) {
      const char* const start = source;
      UErrorCode error = U_ZERO_ERROR;
      const UChar32 c = ucnv_getNextUChar(converter_.get(), &source, end, &error);
      // Guarantees progress: if the converter did not advance or went past the end, exactly one
      // byte is consumed, so the loop always terminates.
      if (source <= start || source > end) source = start + 1;
      const std::string_view original(start, size_t(source - start));
      // Undecodable bytes are copied as they are, and the reset stops the error from affecting the
      // characters after them.
      if (U_FAILURE(error)) {
        ucnv_resetToUnicode(converter_.get());
        out += original;
        continue;
      }
      const std::optional<std::string> mapped = map(c, original.size());
      out += mapped ? *mapped : std::string(original);
      // map may itself have used this converter to check a round trip, so the decoding state is
      // reset before the next character is read.
      ucnv_resetToUnicode(converter_.get());
    }
    return out;
  }

  std::string MapCharacters(std::string_view text, bool upper) {
    return MapEachCharacter(text, [&](UChar32 c, size_t byteLength) { return CaseOfCharacter(c, upper, byteLength); });
  }

  // The narrow form in no more bytes than the character had: full-width
  // letters, digits and signs become ASCII, katakana half-width katakana (a
  // voiced one with its separate mark), the ideographic space a blank.
  std::optional<std::string> HalfWidthCharacter(UChar32 c, size_t byteLength) {
    // The cache entry starts empty and stays so for a character with no different narrow form or
    // none in the code page; later calls then skip the transliterator.
    auto [known, isNew] = halfWidthCache_.try_emplace(c);
    if (isNew) {
      icu::UnicodeString narrow(c);
      halfWidth_->transliterate(narrow);
      if (narrow != icu::UnicodeString(c)) known->second = FromUnicode(narrow);
    }
    // The size is checked on each call, outside the cached value, because it depends on how many
    // bytes this occurrence took. The narrowed text therefore never grows.
    if (known->second && known->second->size() <= byteLength) return known->second;
    return std::nullopt;
  }

  // Returns nothing when the character should stay as it is. The mapping must take as many bytes
  // as the character did: upper-casing 'ß' gives "SS", two bytes for one in windows-1252, so 'ß'
  // is kept.
  std::optional<std::string> CaseOfCharacter(UChar32 c, bool upper, size_t byteLength) {
    // U+FFFD is what the converter yields for bytes it cannot interpret; mapping it would lose
    // those bytes.
    if (c < 0 || c > 0x10FFFF || c == 0xFFFD) return std::nullopt;
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    // Room for mappings that expand to several units. A longer one makes ICU report an overflow,
    // and the character is kept.
    UChar mapped[16];
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = upper ? u_strToUpper(mapped, 16, source, sourceLength, caseLocale_.c_str(), &error)
                                 : u_strToLower(mapped, 16, source, sourceLength, caseLocale_.c_str(), &error);
    if (U_FAILURE(error) || length <= 0 || length > 16) return std::nullopt;
    const icu::UnicodeString result(mapped, length);
    if (result == icu::UnicodeString(source, sourceLength)) return std::nullopt;
    std::optional<std::string> bytes = FromUnicode(result);
    if (!bytes || bytes->size() != byteLength) return std::nullopt;
    return bytes;
  }

  // Strict conversion with a fallback for what the code page cannot hold.
  std::string Text(const icu::UnicodeString& text, const std::string& fallback) {
    std::optional<std::string> bytes = FromUnicode(text);
    // An empty conversion counts as missing too, so a symbol or name that the locale leaves blank
    // takes the fallback.
    return bytes && !bytes->empty() ? *bytes : fallback;
  }

  // Reduces a locale's symbol to one byte. The narrow no-break space U+202F does not exist in
  // windows-1252, so it becomes byte 0xA0 there; a symbol of more than one unit gives the
  // fallback.
  char Separator(const icu::UnicodeString& symbol, char fallback) {
    if (symbol.length() == 1) {
      if (std::optional<char> c = SingleByte(symbol)) return *c;
      // Narrow and other special spaces become the no-break space when the
      // code page has one, else a plain space.
      if (IsBlank(symbol[0])) {
        if (std::optional<char> c = SingleByte(icu::UnicodeString(UChar(0x00A0)))) return *c;
        return ' ';
      }
    }
    return fallback;
  }

  TFormatSettings BuildSettings() {
    TFormatSettings s = FixedFormatSettings();
    // The base name drops a collation keyword, which has no bearing on formats, before the two
    // keywords below are added.
    icu::Locale locale(locale_.getBaseName());
    UErrorCode error = U_ZERO_ERROR;
    // Gregorian dates and Latin digits are forced for all locales, because the engine's patterns
    // and its lists of twelve months assume them.
    locale.setKeywordValue("calendar", "gregorian", error);
    locale.setKeywordValue("numbers", "latn", error);
    if (U_FAILURE(error)) return s;

    // Each step overwrites only what it could obtain, so a failure in one leaves the fixed values
    // for its part and does not disturb the others.
    BuildNumberSettings(locale, s);
    BuildDateSettings(locale, s);
    BuildTimeSettings(locale, s);
    BuildNames(locale, s);
    return s;
  }

  void BuildNumberSettings(const icu::Locale& locale, TFormatSettings& s) {
    UErrorCode error = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(locale, error);
    if (U_FAILURE(error)) return;
    s.DecimalSeparator = Separator(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
    s.ThousandSeparator = Separator(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
    // The two must differ, or a number could not be read back. If both came out as ',', the
    // thousands separator becomes '.'; if both were '.', it becomes ','.
    if (s.ThousandSeparator == s.DecimalSeparator) {
      s.ThousandSeparator = s.DecimalSeparator == ',' ? '.' : ',';
    }
    const icu::UnicodeString international = symbols.getSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol);
    // Tries the local symbol first, then the three-letter international code, which is plain
    // ASCII, and "$" last.
    s.CurrencyString = Text(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), Text(international, "$"));

    std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, error));
    if (U_FAILURE(error) || !currency) return;
    // Clamped before the narrowing cast, so the stored value stays between 0 and 9.
    s.CurrencyDecimals = uint8_t(std::clamp(currency->getMaximumFractionDigits(), 0, 9));
    if (const auto* decimal = dynamic_cast<const icu::DecimalFormat*>(currency.get())) {
      icu::UnicodeString pattern;
      decimal->toPattern(pattern);
      CurrencyFormats(pattern, s.CurrencyFormat, s.NegCurrFormat);
    }
  }

  static std::optional<icu::UnicodeString> DatePattern(const icu::Locale& locale, bool time,
                                                       icu::DateFormat::EStyle style) {
    // The create functions hand over ownership, hence the unique_ptr. The cast gives null for a
    // missing format as well as for one that is not pattern based, and both end as no pattern.
    std::unique_ptr<icu::DateFormat> format(time ? icu::DateFormat::createTimeInstance(style, locale)
                                                 : icu::DateFormat::createDateInstance(style, locale));
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format.get());
    if (!simple) return std::nullopt;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return pattern;
  }

  void BuildDateSettings(const icu::Locale& locale, TFormatSettings& s) {
    // Short dates keep four-digit years: texts written with them must read
    // back without guessing the century.
    if (auto pattern = DatePattern(locale, false, icu::DateFormat::kShort)) {
      // "dd.MM.yy" becomes "dd.MM.yyyy" here, with '.' as date separator.
      TDatePatternBuilder builder(true);
      builder.Parse(*pattern);
      if (std::optional<UChar> separator = builder.FirstSeparator()) {
        s.DateSeparator = Separator(icu::UnicodeString(*separator), '/');
      }
      // Conversion is all or nothing: if one literal has no byte form, the earlier format stays in
      // full.
      s.ShortDateFormat = Text(builder.Result(), s.ShortDateFormat);
    }
    // The full style is used because it includes the weekday: "EEEE, d. MMMM y" turns into "dddd,
    // d. MMMM yyyy".
    if (auto pattern = DatePattern(locale, false, icu::DateFormat::kFull)) {
      TDatePatternBuilder builder(false);
      builder.Parse(*pattern);
      s.LongDateFormat = Text(builder.Result(), s.LongDateFormat);
    }
  }

  // Takes only the hour's width, the clock and the separator from the locale, and composes both
  // formats from them. "HH:mm" gives "hh:mm" and "hh:mm:ss"; "h:mm a" gives "h:mm AMPM" and
  // "h:mm:ss AMPM".
  void BuildTimeSettings(const icu::Locale& locale, TFormatSettings& s) {
    const std::optional<icu::UnicodeString> pattern = DatePattern(locale, true, icu::DateFormat::kShort);
    if (!pattern) return;
    const TTimePattern time = ParseTimePattern(*pattern);
    if (!time.Found) return;
    if (time.Separator) s.TimeSeparator = Separator(icu::UnicodeString(*time.Separator), ':');
    const std::string hour = time.LeadingZero ? "hh" : "h";
    // The hour letters are the same for both clocks, so the AMPM mark alone tells them apart.
    const std::string end = time.TwentyFourHour ? "" : " AMPM";
    s.ShortTimeFormat = hour + ":mm" + end;
    s.LongTimeFormat = hour + ":mm:ss" + end;
  }

  void BuildNames(const icu::Locale& locale, TFormatSettings& s) {
    UErrorCode error = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, error);
    if (U_FAILURE(error)) return;
    int32_t count = 0;
    const icu::UnicodeString* amPm = symbols.getAmPmStrings(count);
    if (amPm && count >= 2) {
      s.TimeAMString = Text(amPm[0], s.TimeAMString);
      s.TimePMString = Text(amPm[1], s.TimePMString);
    }
    using Symbols = icu::DateFormatSymbols;
    // Names stand alone in the engine's lists (nominative, not the genitive
    // some languages use inside a date).
    const icu::UnicodeString* names = symbols.getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
    // Bounded by the engine's list of 12 as well as by ICU's count, and each name falls back on
    // its own, so one name that cannot be converted does not cost the others.
    for (int32_t i = 0; names && i < 12 && i < count; ++i) {
      s.ShortMonthNames[size_t(i)] = Text(names[i], s.ShortMonthNames[size_t(i)]);
    }
    names = symbols.getMonths(count, Symbols::STANDALONE, Symbols::WIDE);
    for (int32_t i = 0; names && i < 12 && i < count; ++i) {
      s.LongMonthNames[size_t(i)] = Text(names[i], s.LongMonthNames[size_t(i)]);
    }
    // ICU's weekday lists start at index 1 with Sunday.
    names = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
    // With ICU's count of 8, i runs from 0 to 6 and reads entries 1 to 7, which puts Sunday at
    // index 0 of the engine's list.
    for (int32_t i = 0; names && i < 7 && i + 1 < count; ++i) {
      s.ShortDayNames[size_t(i)] = Text(names[i + 1], s.ShortDayNames[size_t(i)]);
    }
    names = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::WIDE);
    for (int32_t i = 0; names && i < 7 && i + 1 < count; ++i) {
      s.LongDayNames[size_t(i)] = Text(names[i + 1], s.LongDayNames[size_t(i)]);
    }
  }

  // A reference into the static driver table, so it outlives this object.
  const TLanguageDriver& driver_;
  icu::Locale locale_;
  std::string caseLocale_;
  // Taken by the public methods, while the private helpers expect it to be held already. It is not
  // recursive, so a helper must not call a public method that locks.
  std::mutex mutex_;
  TConverterPtr converter_;
  bool singleByte_ = false;
  std::unique_ptr<icu::Collator> caseSensitive_;
  std::unique_ptr<icu::Collator> caseInsensitive_;
  std::unique_ptr<icu::Transliterator> halfWidth_;
  // Keyed by code point; an empty value means that the character was looked at and stays as it is.
  std::unordered_map<UChar32, std::optional<std::string>> halfWidthCache_;
  // This table and the next are filled in Open for single-byte code pages only and are unused
  // otherwise.
  std::array<uint8_t, 256> upperTable_{};
  std::array<uint8_t, 256> lowerTable_{};
  std::optional<std::array<uint8_t, 256>> collationTable_;
  std::optional<TFormatSettings> formatSettings_;
};

// Opening a locale is slow, so each driver is opened once and kept; a driver
// that fails to open is remembered as not installed.
TLocaleServices* FindServices(int languageId, int sortId) {
  const TLanguageDriver* driver = FindDriver(languageId, sortId);
  if (!driver) return nullptr;
  static std::mutex registryMutex;
  static std::map<const TLanguageDriver*, std::unique_ptr<TLocaleServices>> registry;
  // Held while a driver is being opened, so two threads asking for the same one at once cannot
  // open it twice. Threads asking for other drivers wait during that time too.
  std::lock_guard guard(registryMutex);
  auto found = registry.find(driver);
  if (found == registry.end()) {
    std::unique_ptr<TLocaleServices> services;
    try {
      // Open can raise from its conversions as well as return false; both outcomes end as a null
      // entry.
      services = TLocaleServices::Create(*driver);
    } catch (const std::exception&) {
      services.reset();
    }
    found = registry.emplace(driver, std::move(services)).first;
  }
  // Entries are never removed, so the pointer stays usable after the lock is released.
  return found->second.get();
}

// For callers that cannot go on without the driver; it turns the null of FindServices into an
// engine error.
TLocaleServices& RequireServices(int languageId, int sortId) {
  TLocaleServices* services = FindServices(languageId, sortId);
  if (!services) RaiseNotInstalled();
  return *services;
}

// Starts out as the settings of language id 0. It does no locking itself, so reads and writes are
// to be made under FormatLock.
TFormatSettings& ProcessSettings() {
  static TFormatSettings settings = FixedFormatSettings();
  return settings;
}

}  // namespace

// The answer comes from opening the driver, not just from finding its row, so the first call for a
// language can be slow.
bool LanguageInstalled(int languageId, int sortId) {
  return languageId == 0 || FindServices(languageId, sortId) != nullptr;
}

// Reads the table alone, so a name is returned even if the driver was never opened or failed to
// open. Id 0 and unknown pairs give an empty string.
std::string LanguageLocaleName(int languageId, int sortId) {
  const TLanguageDriver* driver = languageId == 0 ? nullptr : FindDriver(languageId, sortId);
  return driver ? driver->Locale : "";
}

std::string LanguageCodePage(int languageId, int sortId) {
  const TLanguageDriver* driver = languageId == 0 ? nullptr : FindDriver(languageId, sortId);
  return driver ? driver->CodePage : "";
}

TFormatSettings BuildFormatSettings(int languageId, int sortId) {
  if (languageId == 0) return FixedFormatSettings();
  return RequireServices(languageId, sortId).FormatSettings();
}

// Recursive because a TFormatSettingsScope holds it while calling SaveFormatSettings and
// ApplyFormatSettings, which lock it again on the same thread. Scopes can be nested for the same
// reason.
std::recursive_mutex& FormatLock() {
  static std::recursive_mutex lock;
  return lock;
}

TFormatSettings SaveFormatSettings() {
  std::lock_guard guard(FormatLock());
  return ProcessSettings();
}

void ApplyFormatSettings(const TFormatSettings& settings) {
  std::lock_guard guard(FormatLock());
  ProcessSettings() = settings;
}

// Returns a live reference without locking. A caller that needs the values to hold still while
// other threads may apply theirs should be inside a scope or hold FormatLock.
const TFormatSettings& ProcessFormatSettings() { return ProcessSettings(); }

// The lock must be held before the old settings are saved, otherwise another thread could change
// them in between. Members are initialised in the order of declaration, so lock_ has to be
// declared ahead of saved_.
TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& settings)
    : lock_(FormatLock()), saved_(SaveFormatSettings()) {
  ApplyFormatSettings(settings);
}

// The settings are built before the other constructor starts, so a missing driver raises while
// nothing has been locked or changed.
TFormatSettingsScope::TFormatSettingsScope(int languageId, int sortId)
    : TFormatSettingsScope(BuildFormatSettings(languageId, sortId)) {}

TFormatSettingsScope::~TFormatSettingsScope() {
  try {
    // Runs before the members are destroyed, so the old settings are back in place by the time the
    // lock is given up.
    ApplyFormatSettings(saved_);
  } catch (...) {
    // Copying the saved settings back cannot fail short of memory exhaustion;
    // a destructor must not throw either way.
  }
}

std::array<uint8_t, 256> BuildCollationTable(int languageId, int sortId) {
  if (languageId == 0) {
    // For id 0 the order is the byte order itself: entry k is k.
    std::array<uint8_t, 256> table;
    std::iota(table.begin(), table.end(), uint8_t(0));
    return table;
  }
  return RequireServices(languageId, sortId).CollationTable();
}

// Both branches answer with -1, 0 or 1 and treat a length of 0 as no limit, so callers need not
// know which one ran.
int CompareByLanguage(int languageId, int sortId, std::string_view a, bool ignoreCase, size_t length,
                      std::string_view b) {
  if (languageId == 0) return CompareBytes(a, ignoreCase, length, b);
  return RequireServices(languageId, sortId).Compare(a, ignoreCase, length, b);
}

// Answers false for a driver that is not installed instead of raising, unlike the text functions
// around it.
bool LanguageHasWideForms(int languageId, int sortId) {
  const TLocaleServices* services = languageId == 0 ? nullptr : FindServices(languageId, sortId);
  return services && !services->SingleByte();
}

// Id 0 has no wide forms, so its text is only cut at the first zero byte.
std::string HalfWidthByLanguage(int languageId, int sortId, std::string_view text) {
  if (languageId == 0) return std::string(TextOf(text));
  return RequireServices(languageId, sortId).HalfWidth(text);
}

std::string UpperByLanguage(int languageId, int sortId, std::string_view text) {
  if (languageId == 0) return MapBytes(text, true);
  return RequireServices(languageId, sortId).MapCase(text, true);
}

std::string LowerByLanguage(int languageId, int sortId, std::string_view text) {
  if (languageId == 0) return MapBytes(text, false);
  return RequireServices(languageId, sortId).MapCase(text, false);
}

}  // namespace kelmar
