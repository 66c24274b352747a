/*
 * Checks the name helpers with tables of inputs and expected results: matching against patterns,
 * splitting a stored name into folder and file, and converting and lower-casing text in
 * single-byte code pages.
 */
#include "zip_names.h"

#include <gtest/gtest.h>

#include <string>

namespace codec {
namespace {

TEST(ZipNames, PatternMatching) {
  // "?" stands for exactly one character, while "*" may stand for none and also spans backslashes.
  // The last row has many stars and no "b" to find, so a matcher that retried every split would
  // take extremely long.
  struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } Cases[] = {{"test.ddd", "test.ddd", true},
               {"test.ddd", "sub\\test.ddd", false},  // a folder part is part of the name
               {"test.ddd", "test.dd", false},
               {"test.ddd", "test.dddx", false},
               {"*.ddd", "test.ddd", true},
               {"*.ddd", "sub\\test.ddd", true},
               {"*.ddd", "test.rtf", false},
               {"t?st.ddd", "tost.ddd", true},
               {"t?st.ddd", "tst.ddd", false},
               {"*a*b", "xaxxb", true},
               {"*a*b", "xaxxbc", false},
               {"**", "", true},
               {"", "", true},
               {"", "a", false},
               {"<a-f>*", "dog", true},
               {"<a-f>*", "zebra", false},
               {"<f-a>og", "dog", true},  // a reversed range still counts
               {"<^a-f>*", "zebra", true},
               {"<!a-f>*", "dog", false},
               {"<xyz0-9>", "5", true},
               {"<xyz0-9>", "a", false},
               {"<a->", "-", true},  // "-" at the end is itself
               {"<>", "a", false},
               {"<^>", "a", true},
               {"a<b", "a<b", true},  // no ">" closes it: an ordinary "<"
               {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}};
  for (const auto& C : Cases) EXPECT_EQ(MatchZipPattern(C.Pattern, C.Name), C.Matches) << C.Pattern << " vs " << C.Name;
}

TEST(ZipNames, SplitConvertsSeparatorsAndSplitsAfterTheLastOne) {
  // The folder keeps its final backslash, so a stored name ending in a separator gives an empty
  // file part.
  struct {
    const char* Stored;
    const char* Folder;
    const char* File;
  } Cases[] = {
      {"Test.ddd", "", "Test.ddd"},
      {"sub/Test.ddd", "sub\\", "Test.ddd"},
      {"a\\b/c.rtf", "a\\b\\", "c.rtf"},
      {"dir/", "dir\\", ""},
  };
  for (const auto& C : Cases) {
    TZipNameParts P = SplitZipName(C.Stored);
    EXPECT_EQ(P.Folder, C.Folder) << C.Stored;
    EXPECT_EQ(P.File, C.File) << C.Stored;
  }
}

TEST(ZipNames, OemNamesBecomeWindowsText) {
  // The literal is split because a hex escape takes in all hex digits that follow, and "b" and "e"
  // would become part of it.
  EXPECT_EQ(OemToAnsiName("\x81"
                          "ber.rtf"),
            "\xFC"
            "ber.rtf");                             // u diaeresis
  EXPECT_EQ(OemToAnsiName("\x8E"), "\xC4");         // A diaeresis
  EXPECT_EQ(OemToAnsiName("\xE1"), "\xDF");         // sharp s
  EXPECT_EQ(OemToAnsiName("\xC4\xB3\xC5"), "-|+");  // box drawing, best fit
  EXPECT_EQ(OemToAnsiName("Plain ASCII/name"), "Plain ASCII/name");
}

TEST(ZipNames, LowerCaseCoversWindowsLetters) {
  EXPECT_EQ(AnsiLowerCase("TEST.DDD"), "test.ddd");
  // Adding 0x20 is right for the first three letters but not for the last two: 0x8A becomes 0x9A
  // and 0x9F becomes 0xFF.
  EXPECT_EQ(AnsiLowerCase("\xC4\xD6\xDC\x8A\x9F"), "\xE4\xF6\xFC\x9A\xFF");
  // Both lie among the capitals' neighbours, where a plain range rule would change them.
  EXPECT_EQ(AnsiLowerCase("\xD7\xDF"), "\xD7\xDF") << "multiplication sign and sharp s have no case";
}

}  // namespace
}  // namespace codec
