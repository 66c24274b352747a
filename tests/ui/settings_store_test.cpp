/*
 * Checks a store that keeps each settings key as a .conf text file below a root folder, one typed
 * name=value entry to a line. Each test has its own temporary root, so no key carries over to the
 * next. Tests either write and read through the TSettingsKey that OpenKey returns, or plant raw
 * file content with Write and expect OpenKey to reject it.
 */
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ui::ESettingsError;
using ui::TSettingsStore;

class SettingsStoreTest : public testing::Test {
 protected:
  // Goes around the store to plant arbitrary bytes. The file is flushed and closed when f leaves
  // scope, before the test opens the key.
  void Write(const QString& key, const QByteArray& content) {
    QDir().mkpath(dir_.path());
    QFile f(dir_.filePath(key + ".conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }

  QTemporaryDir dir_;
  // Declared after dir_ because members are initialised in declaration order and this one needs
  // the path.
  TSettingsStore store_{dir_.path()};
};

TEST_F(SettingsStoreTest, DefaultRootFollowsTheConfigFolder) {
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/quillon-config");
  EXPECT_EQ(TSettingsStore::DefaultRoot(), "/tmp/quillon-config/Orba Quillon");
  // A relative path is ignored and the default below the home folder is used instead.
  qputenv("XDG_CONFIG_HOME", "relative/not/allowed");
  EXPECT_EQ(TSettingsStore::DefaultRoot(), QDir::homePath() + "/.config/Orba Quillon");
  if (old.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", old);
}

TEST_F(SettingsStoreTest, OpeningCreatesTheKeyOnlyWhenAsked) {
  EXPECT_FALSE(store_.KeyExists("Fonts"));
  EXPECT_THROW(store_.OpenKey("Fonts", false), ESettingsError);
  ui::TSettingsKey key = store_.OpenKey("Fonts", true);
  EXPECT_TRUE(store_.KeyExists("Fonts"));
  EXPECT_FALSE(key.ValueExists("Size"));
}

TEST_F(SettingsStoreTest, ValuesSurviveReopeningWithTheirTypes) {
  {
    ui::TSettingsKey key = store_.OpenKey("Fonts", true);
    key.WriteInteger("Size", 14);
    key.WriteString("Name", "Arial");
    key.WriteInteger("Low", INT32_MIN);
    // Holds characters that the line format itself uses, so they must be escaped on writing to
    // survive the round trip.
    key.WriteString("Odd", "back\\slash\nnew line\r=x");
    key.WriteString("Empty", "");
  }
  ui::TSettingsKey key = store_.OpenKey("Fonts", false);
  EXPECT_EQ(key.ReadInteger("Size"), 14);
  EXPECT_EQ(key.ReadString("name"), "Arial");  // names ignore case
  EXPECT_EQ(key.ReadInteger("Low"), INT32_MIN);
  EXPECT_EQ(key.ReadString("Odd"), "back\\slash\nnew line\r=x");
  EXPECT_TRUE(key.ValueExists("Empty"));
  EXPECT_EQ(key.ReadString("Empty"), "");
}

TEST_F(SettingsStoreTest, ReadingAnotherTypeOrAMissingValueIsAnError) {
  ui::TSettingsKey key = store_.OpenKey("Fonts", true);
  key.WriteString("Size", "14");
  key.WriteInteger("Count", 3);
  try {
    key.ReadInteger("Size");
    FAIL() << "a string read as an integer";
  } catch (const ESettingsError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Size'");
  }
  EXPECT_THROW(key.ReadString("Count"), ESettingsError);
  EXPECT_THROW(key.ReadInteger("Missing"), ESettingsError);
}

TEST_F(SettingsStoreTest, DamagedFilesAreErrorsNamingTheLine) {
  // The second number is 2 to the power of 32 and does not fit 32 bits; the last entry ends in a
  // backslash with nothing left to escape.
  const QByteArray cases[] = {
      "Size=i:12x\n", "Size=i:4294967296\n", "Size=q:1\n", "Size\n", "=s:x\n", "Name=s:bad\\escape\n", "Name=s:end\\",
  };
  for (const QByteArray& content : cases) {
    SCOPED_TRACE(content.toStdString());
    Write("Fonts", "# header\n" + content);
    try {
      store_.OpenKey("Fonts", false);
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged at line 2"), std::string::npos) << e.what();
    }
  }
}

TEST_F(SettingsStoreTest, KeysStayInsideTheRoot) {
  EXPECT_THROW(store_.OpenKey("../escape", true), ESettingsError);
  EXPECT_THROW(store_.OpenKey("", true), ESettingsError);
  ui::TSettingsKey nested = store_.OpenKey("Windows\\Main", true);
  // A backslash in the key name separates folders, so the key becomes Main.conf inside a folder
  // Windows.
  EXPECT_EQ(nested.FileName(), dir_.path() + "/Windows/Main.conf");
}

TEST_F(SettingsStoreTest, ValueNamesThatCannotBeStoredAreRefused) {
  ui::TSettingsKey key = store_.OpenKey("Fonts", true);
  for (const char* name : {"", "a=b", "two\nlines"}) EXPECT_THROW(key.WriteInteger(name, 1), ESettingsError) << name;
}

}  // namespace
