/*
 * Checks which texts TPasswordList accepts and when it treats two texts as the same password, with
 * a fresh list in each test so that no entry carries over.
 */
#include "passwords.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar {
namespace {

TEST(PasswordsTest, NoDuplicatesAndNoEmptyText) {
  TPasswordList list;
  list.AddPassword("secret");
  list.AddPassword("secret");
  list.AddPassword("");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.HasPassword("secret"));
  EXPECT_FALSE(list.HasPassword(""));
}

TEST(PasswordsTest, LetterCaseMakesADifferentPassword) {
  TPasswordList list;
  list.AddPassword("Secret");
  list.AddPassword("secret");
  EXPECT_EQ(list.Count(), 2u);
  list.RemovePassword("SECRET");
  EXPECT_EQ(list.Count(), 2u);
  list.RemovePassword("Secret");
  EXPECT_FALSE(list.HasPassword("Secret"));
  EXPECT_TRUE(list.HasPassword("secret"));
  list.RemovePassword("missing");
  EXPECT_EQ(list.Count(), 1u);
}

TEST(PasswordsTest, RemoveAll) {
  TPasswordList list;
  list.AddPassword("a");
  list.AddPassword("b");
  list.RemoveAllPasswords();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.HasPassword("a"));
}

TEST(PasswordsTest, TextsLongerThan255AreNotCutIntoAnotherPassword) {
  TPasswordList list;
  const std::string longest(255, 'p');
  list.AddPassword(longest);
  EXPECT_TRUE(list.HasPassword(longest));
  // This 256-character text must be refused whole. Cut to 255 characters it would equal the stored
  // one, and a lookup ending in x or y could then match a password nobody added.
  list.AddPassword(longest + "x");
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_FALSE(list.HasPassword(longest + "x"));
  EXPECT_FALSE(list.HasPassword(longest + "y"));
}

}  // namespace
}  // namespace kelmar
