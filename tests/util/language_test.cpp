/*
 * Checks language-dependent text handling on code page bytes: comparison, case mapping, half-width
 * mapping, collation tables and format settings, each selected by a language id and a sort id. Id
 * 0 stands for no language and has fixed ASCII rules; for other ids the pair must be a known one,
 * or the work fails with errLanguageDriver. Several groups are parameterised: a case struct holds
 * inputs and expected bytes, and one test body runs over its table. The last group covers the
 * process-wide format settings, which a scope object swaps and restores while holding a lock.
 */
#include "language.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"

namespace kelmar {
namespace {

// Windows language ids: the low ten bits name the language and the bits above them the regional
// variant, so 0x0409 is language 9 in variant 1.
constexpr int kEnglishUS = 0x0409;
constexpr int kGerman = 0x0407;
constexpr int kRussian = 0x0419;
constexpr int kTurkish = 0x041F;
constexpr int kJapanese = 0x0411;

// Turns the table around: a collation table lists bytes in sort order, so the index of a byte is
// its rank. A byte that is not in the table gives 256.
int RankOf(const std::array<uint8_t, 256>& table, uint8_t byte) {
  return int(std::find(table.begin(), table.end(), byte) - table.begin());
}

// --- Language id 0 -----------------------------------------------------------

TEST(LanguageNone, FormatSettingsAreTheFixedOnes) {
  const TFormatSettings s = BuildFormatSettings(0, 0);
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  const std::array<std::string, 12> shortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::array<std::string, 12> longMonths = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
  const std::array<std::string, 7> shortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::array<std::string, 7> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  EXPECT_EQ(s.ShortMonthNames, shortMonths);
  EXPECT_EQ(s.LongMonthNames, longMonths);
  EXPECT_EQ(s.ShortDayNames, shortDays);
  EXPECT_EQ(s.LongDayNames, longDays);
  // The sort id does not matter without a language.
  EXPECT_EQ(BuildFormatSettings(0, 7), s);
  // Without a language the sort id makes no difference, so 7 is accepted here, while for a real
  // language an unknown sort id is refused.
  EXPECT_TRUE(LanguageInstalled(0, 7));
}

struct ByteCompareCase {
  const char* Name;
  std::string A;
  std::string B;
  bool IgnoreCase;
  // Upper limit on the bytes compared; 0 means no limit, so the whole texts count.
  size_t Length;
  // Exactly -1, 0 or 1, not just a sign, because the test compares for equality and negates it for
  // swapped operands.
  int Expected;
};

// googletest finds this by argument-dependent lookup and prints the name for a failing case. It
// must stay in the same namespace as the struct, otherwise the raw parameter would be dumped.
void PrintTo(const ByteCompareCase& c, std::ostream* os) { *os << c.Name; }

class LanguageNoneCompare : public testing::TestWithParam<ByteCompareCase> {};

TEST_P(LanguageNoneCompare, ComparesUnsignedBytes) {
  const ByteCompareCase& c = GetParam();
  EXPECT_EQ(CompareByLanguage(0, 0, c.A, c.IgnoreCase, c.Length, c.B), c.Expected);
  EXPECT_EQ(CompareByLanguage(0, 0, c.B, c.IgnoreCase, c.Length, c.A), -c.Expected);
}

// Bytes count as unsigned: 0xE4 is 228 and sorts after z at 122, where a signed char would give
// -28. size_t(-1) is the largest length and must not overflow an end calculation. TextEndsAtZero
// builds its strings with an explicit size, since a plain literal would already stop at the
// embedded zero; x and y lie behind that zero and are not compared.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageNoneCompare,
                         testing::Values(ByteCompareCase{"Equal", "abc", "abc", false, 0, 0},
                                         ByteCompareCase{"LastByteDecides", "abc", "abd", false, 0, -1},
                                         // The terminating zero takes part: a prefix sorts first.
                                         ByteCompareCase{"PrefixFirst", "ab", "abc", false, 0, -1},
                                         ByteCompareCase{"EmptyFirst", "", "a", false, 0, -1},
                                         ByteCompareCase{"BothEmpty", "", "", false, 0, 0},
                                         ByteCompareCase{"Unsigned", "\xE4", "z", false, 0, 1},
                                         ByteCompareCase{"CaseCounts", "ABC", "abc", false, 0, -1},
                                         ByteCompareCase{"CaseIgnored", "ABC", "abc", true, 0, 0},
                                         // Ignoring case upper-cases, so '[' (after 'Z') sorts after 'a'.
                                         ByteCompareCase{"IgnoredByUpperCase", "[", "a", true, 0, 1},
                                         ByteCompareCase{"UpperCaseUnfolded", "[", "a", false, 0, -1},
                                         ByteCompareCase{"HighBytesNotFolded", "\xC4", "\xE4", true, 0, -1},
                                         ByteCompareCase{"LengthCutsOff", "abcX", "abcY", false, 3, 0},
                                         ByteCompareCase{"LengthIncludesDifference", "abcX", "abcY", false, 4, -1},
                                         ByteCompareCase{"LengthBeyondTexts", "ab", "ab", false, 100, 0},
                                         ByteCompareCase{"LengthBeyondShorter", "ab", "abc", false, 3, -1},
                                         ByteCompareCase{"HugeLength", "ab", "abc", false, size_t(-1), -1},
                                         ByteCompareCase{"TextEndsAtZero", std::string("a\0x", 3),
                                                         std::string("a\0y", 3), false, 3, 0}),
                         [](const testing::TestParamInfo<ByteCompareCase>& info) { return info.param.Name; });

struct CaseMapCase {
  const char* Name;
  std::string Text;
  std::string Upper;
  std::string Lower;
};

void PrintTo(const CaseMapCase& c, std::ostream* os) { *os << c.Name; }

class LanguageNoneCaseMap : public testing::TestWithParam<CaseMapCase> {};

TEST_P(LanguageNoneCaseMap, MapsAsciiLettersOnly) {
  const CaseMapCase& c = GetParam();
  EXPECT_EQ(UpperByLanguage(0, 0, c.Text), c.Upper);
  EXPECT_EQ(LowerByLanguage(0, 0, c.Text), c.Lower);
}

// The neighbour characters have the codes 64, 91, 96 and 123, directly outside the two letter
// ranges, so a range check that is off by one would change them. Input longer than 250 bytes is
// cut, not rejected: 300 letters give 250.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageNoneCaseMap,
    testing::Values(CaseMapCase{"Letters", "aZ09", "AZ09", "az09"},
                    CaseMapCase{"AsciiNeighbours", "@[`{", "@[`{", "@[`{"},
                    CaseMapCase{"Above127Unchanged", "\xE4\xC4\xFF\xDF", "\xE4\xC4\xFF\xDF", "\xE4\xC4\xFF\xDF"},
                    CaseMapCase{"StopsAtZero", std::string("ab\0cd", 5), "AB", "ab"},
                    CaseMapCase{"CutTo250", std::string(300, 'q'), std::string(250, 'Q'), std::string(250, 'q')}),
    [](const testing::TestParamInfo<CaseMapCase>& info) { return info.param.Name; });

// --- Collation table -----------------------------------------------------------

TEST(CollationTable, IdentityWithoutLanguage) {
  const std::array<uint8_t, 256> table = BuildCollationTable(0, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[size_t(i)], i);
}

TEST(CollationTable, EnglishIsAPermutationInLetterOrder) {
  const std::array<uint8_t, 256> table = BuildCollationTable(kEnglishUS, 0);
  // Sorting a copy and finding 0 to 255 proves that each byte occurs exactly once. The original
  // order is still needed for the ranks below, and without this property a rank would not be
  // unique.
  std::array<uint8_t, 256> sorted = table;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[size_t(i)], i);

  // The two forms of a letter are direct neighbours: case separates them only after the letter
  // itself, so both come before b.
  EXPECT_EQ(RankOf(table, 'A'), RankOf(table, 'a') + 1);
  EXPECT_LT(RankOf(table, 'A'), RankOf(table, 'b'));
  EXPECT_LT(RankOf(table, 'z'), RankOf(table, 'Z'));
  EXPECT_LT(RankOf(table, '9'), RankOf(table, 'a'));
  // Accented letters sit with their base letter, not among the high bytes.
  EXPECT_LT(RankOf(table, 0xE4), RankOf(table, 'b'));
  EXPECT_GT(RankOf(table, 0xE4), RankOf(table, 'a'));
  // The zero byte is an empty text and sorts first.
  EXPECT_EQ(table[0], 0);
}

TEST(CollationTable, EveryDriverGivesAPermutation) {
  // Double-byte code pages included: their lead bytes alone are no character.
  for (int language : {kGerman, kRussian, kTurkish, kJapanese, 0x0804, 0x0412, 0x0404, 0x0401}) {
    std::array<uint8_t, 256> table = BuildCollationTable(language, 0);
    std::sort(table.begin(), table.end());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[size_t(i)], i) << std::hex << language;
  }
}

// --- Comparison with a language ---------------------------------------------------

struct LanguageCompareCase {
  const char* Name;
  int Language;
  // Chooses between orders of the same language, such as 0 for the German dictionary and 1 for the
  // phone book.
  int Sort;
  std::string A;
  std::string B;
  bool IgnoreCase;
  size_t Length;
  int Expected;
};

void PrintTo(const LanguageCompareCase& c, std::ostream* os) { *os << c.Name; }

class LanguageCompare : public testing::TestWithParam<LanguageCompareCase> {};

TEST_P(LanguageCompare, FollowsTheLocale) {
  const LanguageCompareCase& c = GetParam();
  EXPECT_EQ(CompareByLanguage(c.Language, c.Sort, c.A, c.IgnoreCase, c.Length, c.B), c.Expected);
  EXPECT_EQ(CompareByLanguage(c.Language, c.Sort, c.B, c.IgnoreCase, c.Length, c.A), -c.Expected);
}

// Both German orders meet the same pair. In the dictionary the umlaut counts as u, so the third
// letters decide and l after f gives 1. In the phone book it counts as ue, so e is compared with f
// and gives -1. PaddingIgnored shows that zero bytes within the length do not make a text longer,
// and AccentsStillCount that ignoring case does not ignore accents.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageCompare,
    testing::Values(
        // cp1252 0xE4 is a-umlaut; bytewise it would follow every ASCII letter.
        LanguageCompareCase{"GermanUmlautBeforeB", kGerman, 0, "\xE4", "b", false, 0, -1},
        LanguageCompareCase{"GermanUmlautAfterA", kGerman, 0, "\xE4", "a", false, 0, 1},
        LanguageCompareCase{"LettersBeforeCase", kEnglishUS, 0, "a", "B", false, 0, -1},
        LanguageCompareCase{"LowerBeforeUpper", kEnglishUS, 0, "abc", "ABC", false, 0, -1},
        LanguageCompareCase{"CaseIgnored", kEnglishUS, 0, "abc", "ABC", true, 0, 0},
        LanguageCompareCase{"AccentsStillCount", kEnglishUS, 0, "\xE9", "E", true, 0, 1},
        LanguageCompareCase{"Equal", kEnglishUS, 0, "Same", "Same", false, 0, 0},
        LanguageCompareCase{"LengthCutsOff", kEnglishUS, 0, "abcX", "abcY", false, 3, 0},
        LanguageCompareCase{"LengthIncludesDifference", kEnglishUS, 0, "abcX", "abcY", false, 4, -1},
        LanguageCompareCase{"PaddingIgnored", kEnglishUS, 0, std::string("ab\0\0", 4), "ab", false, 4, 0},
        // Dictionary order puts u-umlaut with u; the phone book reads it as "ue".
        LanguageCompareCase{"GermanDictionary", kGerman, 0, "M\xFCller", "Muffler", false, 0, 1},
        LanguageCompareCase{"GermanPhoneBook", kGerman, 1, "M\xFCller", "Muffler", false, 0, -1},
        // Swedish puts o-umlaut after z, German with o.
        LanguageCompareCase{"SwedishUmlautAfterZ", 0x041D, 0, "\xF6", "z", false, 0, 1},
        LanguageCompareCase{"GermanUmlautBeforeZ", kGerman, 0, "\xF6", "z", false, 0, -1},
        // Traditional Spanish sorts "ch" after all other "c..." words.
        LanguageCompareCase{"SpanishModern", 0x0C0A, 0, "chico", "cuna", false, 0, -1},
        LanguageCompareCase{"SpanishTraditional", 0x040A, 0, "chico", "cuna", false, 0, 1},
        // cp1251: 0xE0 a, 0xE1 be, 0xC0 capital a.
        LanguageCompareCase{"RussianLetters", kRussian, 0, "\xE0", "\xE1", false, 0, -1},
        LanguageCompareCase{"RussianCaseIgnored", kRussian, 0, "\xE0\xE1", "\xC0\xC1", true, 0, 0},
        // cp932: full-width a (82 81) against full-width b (82 82).
        LanguageCompareCase{"JapaneseFullWidth", kJapanese, 0, "\x82\x81", "\x82\x82", false, 0, -1}),
    [](const testing::TestParamInfo<LanguageCompareCase>& info) { return info.param.Name; });

// --- Case mapping with a language ----------------------------------------------------

struct LanguageCaseCase {
  const char* Name;
  int Language;
  std::string Text;
  std::string Upper;
  std::string Lower;
};

void PrintTo(const LanguageCaseCase& c, std::ostream* os) { *os << c.Name; }

class LanguageCaseMap : public testing::TestWithParam<LanguageCaseCase> {};

TEST_P(LanguageCaseMap, FollowsTheLocale) {
  const LanguageCaseCase& c = GetParam();
  EXPECT_EQ(UpperByLanguage(c.Language, 0, c.Text), c.Upper);
  EXPECT_EQ(LowerByLanguage(c.Language, 0, c.Text), c.Lower);
}

// Literals are split after an escape when a letter such as e or b follows, because a hex escape
// takes in all hex digits that come after it. The cut Japanese character is a lead byte without
// its second byte: it stays as it is while the letter before it is still converted. In
// JapaneseMixed only the second byte of the wide letter changes, 81 to 60, and the single bytes
// around it are mapped as usual.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageCaseMap,
                         testing::Values(
                             // cp1251: a, be, ve, yo and their capitals.
                             LanguageCaseCase{"Russian", kRussian, "\xE0\xE1\xE2\xB8", "\xC0\xC1\xC2\xA8",
                                              "\xE0\xE1\xE2\xB8"},
                             LanguageCaseCase{"RussianCapitals", kRussian, "\xC0\xA8z", "\xC0\xA8Z", "\xE0\xB8z"},
                             // cp1254: dotted capital I is 0xDD, dotless small i is 0xFD.
                             LanguageCaseCase{"TurkishDottedI", kTurkish, "i", "\xDD", "i"},
                             LanguageCaseCase{"TurkishDotlessI", kTurkish, "I", "I", "\xFD"},
                             LanguageCaseCase{"EnglishI", kEnglishUS, "iI", "II", "ii"},
                             // y-diaeresis has its capital at 0x9F in cp1252.
                             LanguageCaseCase{"WesternHighLetters", kGerman, "\xE4\xFF", "\xC4\x9F", "\xE4\xFF"},
                             // Sharp s would become "SS": the text keeps its length instead.
                             LanguageCaseCase{"SharpSStays", kGerman,
                                              "stra\xDF"
                                              "e",
                                              "STRA\xDF"
                                              "E",
                                              "stra\xDF"
                                              "e"},
                             LanguageCaseCase{"SymbolsStay", kGerman, "\x80\xA7 1", "\x80\xA7 1", "\x80\xA7 1"},
                             // cp1250: a-ogonek 0xB9 and its capital 0xA5.
                             LanguageCaseCase{"Polish", 0x0415, "\xB9", "\xA5", "\xB9"},
                             // cp1253: alpha with tonos keeps its accent in capitals.
                             LanguageCaseCase{"GreekAccentKept", 0x0408, "\xDC", "\xA2", "\xDC"},
                             // cp932: full-width a (82 81) and A (82 60) among single bytes.
                             LanguageCaseCase{"JapaneseMixed", kJapanese,
                                              "a\x82\x81"
                                              "b",
                                              "A\x82\x60"
                                              "B",
                                              "a\x82\x81"
                                              "b"},
                             LanguageCaseCase{"JapaneseCutCharacter", kJapanese, "a\x82", "A\x82", "a\x82"}),
                         [](const testing::TestParamInfo<LanguageCaseCase>& info) { return info.param.Name; });

TEST(LanguageCaseMap, KeepsLengthAndLimit) {
  const std::string longText(300, 'a');
  EXPECT_EQ(UpperByLanguage(kGerman, 0, longText), std::string(250, 'A'));
  // Every byte of every single-byte driver maps to exactly one byte, and
  // hostile double-byte input neither crashes nor grows.
  std::mt19937 random(1234);
  for (int language :
       {kEnglishUS, kGerman, kRussian, kTurkish, 0x0408, 0x0415, 0x040D, 0x0401, kJapanese, 0x0804, 0x0412, 0x0404}) {
    std::string all;
    // Zero is left out because it would end the text. The 255 bytes exceed the limit of 250, so
    // they are tested in two overlapping pieces: 1 to 250, and 201 to 255.
    for (int b = 1; b < 256; ++b) all += char(b);
    std::string noise(250, '\0');
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and no zero can shorten the text. The
    // generator has a fixed seed, so a failing input comes back on the next run.
    for (char& c : noise) c = char(1 + random() % 255);
    for (const std::string& text : {all.substr(0, 250), all.substr(200), noise}) {
      EXPECT_EQ(UpperByLanguage(language, 0, text).size(), text.size()) << std::hex << language;
      EXPECT_EQ(LowerByLanguage(language, 0, text).size(), text.size()) << std::hex << language;
      // Even noise with broken double-byte sequences has to equal itself, or sorting such texts
      // would have no consistent order.
      EXPECT_EQ(CompareByLanguage(language, 0, text, true, 0, text), 0);
    }
  }
}

// --- Half-width mapping ------------------------------------------------------------

struct HalfWidthCase {
  const char* Name;
  int Language;
  std::string Text;
  std::string HalfWidth;
};

void PrintTo(const HalfWidthCase& c, std::ostream* os) { *os << c.Name; }

class LanguageHalfWidth : public testing::TestWithParam<HalfWidthCase> {};

TEST_P(LanguageHalfWidth, MapsFullWidthCharactersTheCodePageHoldsNarrow) {
  const HalfWidthCase& c = GetParam();
  EXPECT_EQ(HalfWidthByLanguage(c.Language, 0, c.Text), c.HalfWidth);
}

// The first case shrinks from 10 bytes to 6: three full-width characters and the wide space each
// become one byte, and the kanji keeps its two. The katakana case goes from 4 bytes to 3, because
// ka narrows to B6 while ga needs B6 and DE.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageHalfWidth,
                         testing::Values(
                             // cp932: full-width A, b, 1 and the ideographic space; the kanji for
                             // one (88 EA) has no narrow form.
                             HalfWidthCase{"JapaneseLettersAndDigits", kJapanese,
                                           "\x82\x60\x82\x82\x82\x50\x81\x40\x88\xEA", "Ab1 \x88\xEA"},
                             // Katakana ka (83 4A) and ga (83 4B): ga becomes ka and the voiced
                             // mark, two bytes as before.
                             HalfWidthCase{"JapaneseKatakana", kJapanese, "\x83\x4A\x83\x4B", "\xB6\xB6\xDE"},
                             // Half-width katakana and ASCII are already narrow; a cut character stays.
                             HalfWidthCase{"JapaneseNarrowStays", kJapanese, "a\xB1\xDE \x82", "a\xB1\xDE \x82"},
                             // cp936 and cp949: full-width A (A3 C1); cp936 holds no half-width
                             // katakana, so ka (A5 AB) stays.
                             HalfWidthCase{"ChineseSimplified", 0x0804, "\xA3\xC1\xA5\xAB", "A\xA5\xAB"},
                             HalfWidthCase{"Korean", 0x0412, "x\xA3\xC1", "xA"},
                             // cp950: full-width A (A2 CF).
                             HalfWidthCase{"ChineseTraditional", 0x0404, "\xA2\xCF", "A"},
                             // Single-byte code pages and no driver: nothing to map.
                             HalfWidthCase{"German", kGerman,
                                           "Stra\xDF"
                                           "e \xE4",
                                           "Stra\xDF"
                                           "e \xE4"},
                             HalfWidthCase{"NoDriver", 0, "\x82\x60", "\x82\x60"}),
                         [](const testing::TestParamInfo<HalfWidthCase>& info) { return info.param.Name; });

TEST(LanguageHalfWidth, NeverGrowsAndStopsAtTheFirstZero) {
  // The size 5 is given explicitly so that the zero and the second wide A are part of the input;
  // only what stands before the zero is mapped.
  EXPECT_EQ(HalfWidthByLanguage(kJapanese, 0, std::string("\x82\x60\0\x82\x60", 5)), "A");
  std::mt19937 random(99);
  for (int language : {kJapanese, 0x0804, 0x0412, 0x0404}) {
    std::string noise(250, '\0');
    for (char& c : noise) c = char(1 + random() % 255);
    EXPECT_LE(HalfWidthByLanguage(language, 0, noise).size(), noise.size()) << std::hex << language;
  }
  EXPECT_TRUE(LanguageHasWideForms(kJapanese, 0));
  EXPECT_FALSE(LanguageHasWideForms(kGerman, 0));
  EXPECT_FALSE(LanguageHasWideForms(0, 0));
  // An unknown language is answered with false here, not with an error.
  EXPECT_FALSE(LanguageHasWideForms(0x7777, 0));
}

// --- Installed drivers ------------------------------------------------------------

TEST(LanguageDrivers, KnownPairsAreInstalled) {
  const std::vector<std::pair<int, int>> known = {
      {0x0409, 0}, {0x0809, 0}, {0x0407, 0}, {0x0407, 1}, {0x040C, 0}, {0x0C0A, 0}, {0x0410, 0},
      {0x0413, 0}, {0x0416, 0}, {0x0816, 0}, {0x041D, 0}, {0x0406, 0}, {0x0414, 0}, {0x040B, 0},
      {0x0415, 0}, {0x0405, 0}, {0x040E, 0}, {0x0419, 0}, {0x0408, 0}, {0x041F, 0}, {0x040D, 0},
      {0x0401, 0}, {0x0411, 0}, {0x0804, 0}, {0x0404, 0}, {0x0412, 0}};
  for (const auto& [language, sort] : known) {
    EXPECT_TRUE(LanguageInstalled(language, sort)) << std::hex << language << " " << sort;
  }
  EXPECT_EQ(LanguageLocaleName(kGerman, 1), "de_DE@collation=phonebook");
  EXPECT_EQ(LanguageCodePage(kRussian, 0), "windows-1251");
  EXPECT_EQ(LanguageCodePage(kJapanese, 0), "windows-932");
}

TEST(LanguageDrivers, UnknownPairsAreNotInstalled) {
  // Covers an unknown sort id for a known language, an unknown language, and negative values for
  // either id, which must be refused too.
  for (const auto& [language, sort] :
       std::vector<std::pair<int, int>>{{0x0409, 1}, {0x0407, 2}, {0x7FFF, 0}, {-1, 0}, {0x0409, -1}, {0x0001, 0}}) {
    EXPECT_FALSE(LanguageInstalled(language, sort)) << std::hex << language << " " << sort;
    EXPECT_EQ(LanguageLocaleName(language, sort), "");
    // Wrapped as callables so that one loop can check them all. They capture by reference and
    // therefore must run before this pass of the outer loop ends.
    const std::vector<std::function<void()>> uses = {
        [&] { BuildFormatSettings(language, sort); },
        [&] { BuildCollationTable(language, sort); },
        [&] { CompareByLanguage(language, sort, "a", false, 0, "b"); },
        [&] { UpperByLanguage(language, sort, "a"); },
        [&] { LowerByLanguage(language, sort, "a"); },
    };
    for (const auto& use : uses) EXPECT_EQ(CodeOf(use), errLanguageDriver);
  }
}

TEST(LanguageDrivers, ConcurrentUseAgreesWithSingleThreadedUse) {
  const std::string a = "M\xFCller";
  const std::string b = "Muffler";
  // Reference results are computed before any thread starts. The Japanese table has no reference
  // here; each thread builds it twice and compares the two.
  const int expected = CompareByLanguage(kGerman, 1, a, false, 0, b);
  const std::string upper = UpperByLanguage(kRussian, 0, "\xE0\xE1");
  // One counter for each thread, so no lock is needed for counting. The vector keeps its size
  // while the threads run, which keeps the elements in place.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it; the other captures are
    // references and stay valid until the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (CompareByLanguage(kGerman, 1, a, false, 0, b) != expected) ++mismatches[t];
        if (UpperByLanguage(kRussian, 0, "\xE0\xE1") != upper) ++mismatches[t];
        if (BuildCollationTable(kJapanese, 0) != BuildCollationTable(kJapanese, 0)) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// --- Format settings with a language -------------------------------------------------

struct FormatCase {
  const char* Name;
  int Language;
  // The separators are single bytes of the code page, so a no-break space fits as 0xA0, where
  // UTF-8 would need more than one.
  char Decimal;
  char Thousand;
  char DateSeparator;
  std::string ShortDate;
  char TimeSeparator;
  std::string ShortTime;
  std::string LongTime;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.Name; }

class LanguageFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(LanguageFormats, FollowTheLocale) {
  const FormatCase& c = GetParam();
  const TFormatSettings s = BuildFormatSettings(c.Language, 0);
  EXPECT_EQ(s.DecimalSeparator, c.Decimal);
  EXPECT_EQ(s.ThousandSeparator, c.Thousand);
  EXPECT_EQ(s.DateSeparator, c.DateSeparator);
  EXPECT_EQ(s.ShortDateFormat, c.ShortDate);
  EXPECT_EQ(s.TimeSeparator, c.TimeSeparator);
  EXPECT_EQ(s.ShortTimeFormat, c.ShortTime);
  EXPECT_EQ(s.LongTimeFormat, c.LongTime);
}

// The rows without AMPM are 24-hour patterns. The Finnish row expects a dot as time separator
// although its patterns are written with a colon, so the separator has to be taken from its own
// field and not read off the pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFormats,
    testing::Values(FormatCase{"EnglishUS", kEnglishUS, '.', ',', '/', "M/d/yyyy", ':', "h:mm AMPM", "h:mm:ss AMPM"},
                    FormatCase{"German", kGerman, ',', '.', '.', "dd.MM.yyyy", ':', "hh:mm", "hh:mm:ss"},
                    FormatCase{"GermanPhoneBook", kGerman, ',', '.', '.', "dd.MM.yyyy", ':', "hh:mm", "hh:mm:ss"},
                    // French groups digits with a (narrow) no-break space: 0xA0 in cp1252.
                    FormatCase{"French", 0x040C, ',', '\xA0', '/', "dd/MM/yyyy", ':', "hh:mm", "hh:mm:ss"},
                    FormatCase{"Finnish", 0x040B, ',', '\xA0', '.', "d.M.yyyy", '.', "h:mm", "h:mm:ss"},
                    FormatCase{"Japanese", kJapanese, '.', ',', '/', "yyyy/MM/dd", ':', "h:mm", "h:mm:ss"},
                    // Arabic digits and the Islamic calendar would not read back as engine texts.
                    FormatCase{"Arabic", 0x0401, '.', ',', '/', "d/M/yyyy", ':', "h:mm AMPM", "h:mm:ss AMPM"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.Name; });

TEST(LanguageFormats, NamesAndCurrencyInTheCodePage) {
  const TFormatSettings german = BuildFormatSettings(kGerman, 0);
  EXPECT_EQ(german.CurrencyString, "\x80");  // the euro sign in cp1252
  EXPECT_EQ(german.CurrencyFormat, 3);       // "1 $"
  EXPECT_EQ(german.NegCurrFormat, 8);        // "-1 $"
  // Index 2 is the third month, and index 0 of the days below is Sunday, so both lists count from
  // zero and the week starts on Sunday for German too.
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(german.LongDayNames[0], "Sonntag");
  EXPECT_EQ(german.LongDateFormat, "dddd, d. MMMM yyyy");

  const TFormatSettings english = BuildFormatSettings(kEnglishUS, 0);
  EXPECT_EQ(english.CurrencyString, "$");
  EXPECT_EQ(english.CurrencyFormat, 0);
  // Differs from the settings without a language, which have 0 here, so the two are not
  // interchangeable even though month names and currency sign agree.
  EXPECT_EQ(english.NegCurrFormat, 1);
  EXPECT_EQ(english.LongMonthNames, BuildFormatSettings(0, 0).LongMonthNames);

  // Month names stand alone: nominative "january" in cp1251, not the genitive
  // ending in 0xFF that a date uses.
  EXPECT_EQ(BuildFormatSettings(kRussian, 0).LongMonthNames[0], "\xFF\xED\xE2\xE0\xF0\xFC");

  // Literal text is quoted so that its bytes cannot pass for pattern letters;
  // the yen currency has no decimals.
  const TFormatSettings japanese = BuildFormatSettings(kJapanese, 0);
  EXPECT_EQ(japanese.CurrencyDecimals, 0);
  // The kanji for year is the byte pair 94 4E, and 4E alone is the letter N. Month and day are the
  // pairs 8C 8E and 93 FA; the unquoted M and d between them are the real pattern fields.
  EXPECT_EQ(japanese.LongDateFormat, "yyyy'\x94N'M'\x8C\x8E'd'\x93\xFA'dddd");
}

// --- Process-wide settings ------------------------------------------------------------

class FormatSettingsScope : public testing::Test {
 protected:
  // The settings belong to the whole process, so they are put back even when an expectation fails
  // midway; later tests would otherwise run with German separators.
  void SetUp() override { original_ = SaveFormatSettings(); }
  void TearDown() override { ApplyFormatSettings(original_); }
  TFormatSettings original_;
};

TEST_F(FormatSettingsScope, AppliesAndRestores) {
  const TFormatSettings german = BuildFormatSettings(kGerman, 0);
  {
    TFormatSettingsScope scope(german);
    EXPECT_EQ(ProcessFormatSettings().DecimalSeparator, ',');
    EXPECT_EQ(SaveFormatSettings(), german);
    EXPECT_EQ(scope.Saved(), original_);
    {
      // Opened while the outer scope on this thread still holds the format lock, so the lock must
      // allow the same thread to take it again.
      TFormatSettingsScope inner(kEnglishUS, 0);
      EXPECT_EQ(ProcessFormatSettings().ShortTimeFormat, "h:mm AMPM");
    }
    // The inner scope returns to the German settings it found, not to the original ones, so nested
    // scopes have to end in reverse order of opening.
    EXPECT_EQ(SaveFormatSettings(), german);
  }
  EXPECT_EQ(SaveFormatSettings(), original_);
}

TEST_F(FormatSettingsScope, RestoresWhenTheConversionThrows) {
  // The scope is destroyed while the exception leaves the block, before the handler inside
  // EXPECT_THROW runs, so the check below sees the restored settings.
  EXPECT_THROW(
      {
        TFormatSettingsScope scope(kGerman, 0);
        throw std::runtime_error("conversion failed");
      },
      std::runtime_error);
  EXPECT_EQ(SaveFormatSettings(), original_);
}

TEST_F(FormatSettingsScope, UnknownLanguageLeavesSettingsAlone) {
  // No destructor runs for an object whose constructor throws, so nothing would undo a partial
  // change: the settings must still be untouched when the lookup of the language fails.
  EXPECT_EQ(CodeOf([] { TFormatSettingsScope scope(0x7FFF, 0); }), errLanguageDriver);
  EXPECT_EQ(SaveFormatSettings(), original_);
}

TEST_F(FormatSettingsScope, HoldsTheFormatLockThroughout) {
  // Another thread cannot swap the settings while this one converts with them.
  const auto otherThreadGetsLock = [] {
    bool locked = false;
    // The try has to come from a second thread, because this one may take its own lock again. The
    // thread is joined at once, which lets it write to the local result by reference.
    std::thread([&] {
      locked = FormatLock().try_lock();
      // Gives the lock back at once, from the thread that took it; otherwise later scopes would
      // wait forever.
      if (locked) FormatLock().unlock();
    }).join();
    return locked;
  };
  {
    TFormatSettingsScope scope(kGerman, 0);
    EXPECT_FALSE(otherThreadGetsLock());
  }
  EXPECT_TRUE(otherThreadGetsLock());
}

}  // namespace
}  // namespace kelmar
