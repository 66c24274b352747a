/*
 * Checks the work the main window does while it is being created: finding the data folder, opening
 * the topics and bookmark tables, and loading the font preference. The window tests first stage
 * tables, settings and dialog answers, and only then create the window, because a change made
 * later would miss the start-up steps. Results are read from the window's fields, the log of table
 * calls and the recorded dialogs. The first two tests need no window and check the path functions
 * alone.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "app_paths.h"
#include "db_tree_view.h"
#include "window_fixture.h"

namespace {

using app_test::WindowFixture;

TEST(ExecutableFolderTest, IsTheProgramsFolderUnlessOverridden) {
  app_test::EnsureApplication();
  const QString own = QCoreApplication::applicationDirPath() + "/";
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());  // the working folder does not matter
  EXPECT_EQ(app::ExecutableFolder(), own);
  // The override is given without a closing slash and comes back with one, so a file name can be
  // appended directly.
  app::SetExecutableFolderOverride("/srv/kb");
  EXPECT_EQ(app::ExecutableFolder(), "/srv/kb/");
  // An empty string removes the override. It would otherwise stay set for the tests that follow in
  // the same process.
  app::SetExecutableFolderOverride("");
  EXPECT_EQ(app::ExecutableFolder(), own);
  QDir::setCurrent(cwd);
}

TEST(FindFileNoCaseTest, FindsAFileWhateverTheCaseOfItsName) {
  QTemporaryDir dir;
  QFile f(dir.filePath("Bookmark.dat"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // The path comes back in the spelling found on disk, not the one asked for, so it also opens on
  // a case-sensitive file system.
  EXPECT_EQ(app::FindFileNoCase(dir.path(), "Bookmark.DAT"), dir.filePath("Bookmark.dat"));
  EXPECT_EQ(app::FindFileNoCase(dir.path(), "bookmark.dat"), dir.filePath("Bookmark.dat"));
  EXPECT_TRUE(app::FindFileNoCase(dir.path(), "Delphi-E.DAT").isEmpty());
}

TEST_F(WindowFixture, FormCreateOpensBothTablesOfTheDataFolder) {
  app_test::AddTopic(*tables_.Topics, {0, 1, 1, 1, "First", {}, "", ""});
  CreateWindow();
  EXPECT_EQ(tables_.Calls,
            (std::vector<std::string>{"SetLocation /kb/ Delphi-E.DAT", "SetLocation /kb/ Bookmark.DAT"}));
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_TRUE(window_->BookmarkTable->Active());
  EXPECT_TRUE(window_->History.Entries().isEmpty());
  EXPECT_EQ(window_->History.Index(), 0);
  EXPECT_FALSE(window_->TrackHistory);
  EXPECT_FALSE(window_->CollapsingAll);
  EXPECT_EQ(window_->TopicTree->topLevelItemCount(), 1);
}

TEST_F(WindowFixture, AMissingBookmarkTableIsCreatedThenOpened) {
  // Neither table exists now. Only the bookmark table is created; the topics table stays closed,
  // and no question is asked.
  tables_.ExistingTables = {};
  CreateWindow();
  EXPECT_EQ(tables_.Calls, (std::vector<std::string>{"SetLocation /kb/ Delphi-E.DAT", "SetLocation /kb/ Bookmark.DAT",
                                                     "CreateBookmarkTable /kb/"}));
  EXPECT_FALSE(window_->TopicsTable->Active());
  EXPECT_TRUE(window_->BookmarkTable->Active());
  EXPECT_TRUE(dialogs_.Questions().empty());
}

TEST_F(WindowFixture, AFailingOpenEndsFormCreateButTheWindowComes) {
  // The stored size is a marker: PrefFontSize staying 0 below shows that the failed open ended
  // start-up before the font was loaded.
  settings_.OpenKey("Fonts", true).WriteInteger("Size", 14);
  tables_.Topics->FailFetch = true;
  CreateAndShowWindow();
  ASSERT_EQ(dialogs_.Messages().size(), 1);
  EXPECT_FALSE(window_->TopicsTable->Active());
  EXPECT_FALSE(window_->BookmarkTable->Active());  // the later steps did not run
  EXPECT_EQ(window_->PrefFontSize, 0);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(WindowFixture, TheFontPreferenceIsLoadedAtStart) {
  ui::TSettingsKey key = settings_.OpenKey("Fonts", true);
  key.WriteInteger("Size", 14);
  key.WriteString("Name", "DejaVu Serif");
  CreateWindow();
  EXPECT_EQ(window_->PrefFontSize, 14);
  EXPECT_EQ(window_->PrefFontName, "DejaVu Serif");
  EXPECT_EQ(window_->NotesEditor->font().pointSize(), 14);
}

TEST_F(WindowFixture, AFirstStartCreatesTheFontKeyAndAppliesNothing) {
  CreateWindow();
  EXPECT_TRUE(settings_.KeyExists("Fonts"));
  EXPECT_EQ(window_->PrefFontSize, 0);
  EXPECT_TRUE(window_->PrefFontName.isEmpty());
  EXPECT_TRUE(dialogs_.Messages().isEmpty());
}

TEST_F(WindowFixture, AFontSizeStoredAsTextIsReported) {
  // A number stored as text is not converted: reading it as an integer fails, and the preference
  // keeps its 0.
  settings_.OpenKey("Fonts", true).WriteString("Size", "14");
  CreateWindow();
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Invalid data type for 'Size'"});
  EXPECT_EQ(window_->PrefFontSize, 0);
}

TEST_F(WindowFixture, ChoosingAndCancellingTheFontIsRemembered) {
  CreateWindow();
  auto initialFont = [&](size_t question) {
    const QFont& font = dialogs_.Questions().at(question).Font;
    return std::make_pair(font.family().toStdString(), font.pointSize());
  };
  // The answers are used up in order, one per font dialog; nullopt stands for Cancel.
  dialogs_.FontAnswers = {QFont("DejaVu Sans", 12), std::nullopt, std::nullopt};
  window_->tbtnNewFont->click();
  EXPECT_EQ(initialFont(0), std::make_pair(std::string("MS Sans Serif"), 8));
  EXPECT_EQ(window_->PrefFontName, "DejaVu Sans");
  EXPECT_EQ(window_->PrefFontSize, 12);
  EXPECT_EQ(settings_.OpenKey("Fonts", false).ReadInteger("Size"), 12);
  window_->tbtnNewFont->click();  // cancelled: nothing changes
  EXPECT_EQ(initialFont(1), std::make_pair(std::string("DejaVu Sans"), 12));
  EXPECT_EQ(window_->PrefFontSize, 12);
  EXPECT_EQ(settings_.OpenKey("Fonts", false).ReadString("Name"), "DejaVu Sans");
  // Dropping the font stores 0 and an empty name instead of removing the values. It opens no
  // dialog, so the next one is still question 2.
  window_->tbtnCancelFont->click();
  ui::TSettingsKey key = settings_.OpenKey("Fonts", false);
  EXPECT_EQ(key.ReadInteger("Size"), 0);
  EXPECT_EQ(key.ReadString("Name"), "");
  EXPECT_EQ(window_->PrefFontSize, 0);
  window_->tbtnNewFont->click();  // the dialog still offers the last font chosen
  EXPECT_EQ(initialFont(2), std::make_pair(std::string("DejaVu Sans"), 12));
}

}  // namespace
