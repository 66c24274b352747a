// The window over real engine tables in a folder of their own.
#include <gtest/gtest.h>
#include <QTest>

#include <filesystem>

#include "content_archive_writer.h"
#include "dataset_test_support.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "kelmar_backend.h"
#include "kelmar_table.h"
#include "temp_dir.h"
#include "window_fixture.h"

namespace {

using platform::TVariant;
using Bytes = std::vector<std::uint8_t>;

// Adds 15 characters a turn up to at least 2000. With "Factory words" the text starts at 50,
// reaches exactly 2000 after 130 turns and ends at 2001 bytes with the closing brace.
Bytes RichText(const std::string& words) {
  std::string s = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 " + words;
  while (s.size() < 2000) s += " and more words";
  s += "}";
  return Bytes(s.begin(), s.end());
}

class KelmarBackendTest : public app_test::WindowFixture {
 protected:
  // Builds the files but no window, so a test can still change the folder before it calls
  // CreateEngineWindow().
  KelmarBackendTest() {
    kelmar::testing_dataset::CreateTable(dir_.File("Delphi-E.DAT"), kelmar::testing_dataset::TopicsDefinition());
    kelmar::testing_dataset::CreateTable(dir_.File("Bookmark.DAT"), kelmar::testing_dataset::BookmarkDefinition());
    kelmar::TKELMARTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("Delphi-E.DAT");
    table.Open();
    // Stored out of order: the window reads them by parent and sequence.
    table.AppendRecord({0, 2, 2, 17, "Structural", TVariant(), TVariant(), TVariant(), TVariant(), TVariant()});
    // The one row with content, stored packed, for the test that unpacks it.
    table.AppendRecord({1, 3, 1, 1, "Factory", TVariant(), TVariant(),
                        TVariant(codec::MakeContentArchive(RichText("Factory words"))), TVariant(), TVariant()});
    table.AppendRecord({0, 1, 1, 1, "Creational", TVariant(), TVariant(), TVariant(), TVariant(), TVariant()});
    // Closed before any window opens the same file.
    table.Close();
  }

  // Joins the real table backend with the fixture's own dialogs and settings, so engine errors
  // that the window reports can be read from dialogs_ instead of blocking the test.
  void CreateEngineWindow() {
    app::TMainWindowSetup setup;
    setup.Tables = &backend_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    // The folder is passed with its trailing slash, as in the direct calls to the backend below.
    setup.DataFolder = QString::fromStdString(dir_.path()) + "/";
    window_ = std::make_unique<app::TMainWindow>(setup);
    window_->show();
  }

  testing_support::TempDir dir_;
  app::TKelmarBackend backend_;
};

TEST_F(KelmarBackendTest, TheTreeShowsTheTopicsFileInIndexOrder) {
  CreateEngineWindow();
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
  ui::TDBTreeView& tree = *window_->TopicTree;
  // The rows were appended as 2, 3, 1. Topics 1 and 2 have parent 0 and come out by sequence;
  // topic 3 has parent 1 and so hangs below "Creational".
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), "Creational");
  EXPECT_EQ(tree.topLevelItem(1)->text(0), "Structural");
  // Topic 2 was stored with status 17, which the tree uses as the image index.
  EXPECT_EQ(ui::TDBTreeView::NodeImageIndex(tree.topLevelItem(1)), 17);
  ASSERT_EQ(tree.topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(tree.topLevelItem(0)->child(0)->text(0), "Factory");
}

TEST_F(KelmarBackendTest, AnArchivedContentIsUnpackedFromTheBlobFile) {
  CreateEngineWindow();
  // Nodes are looked up by the ID as text. Making the node current also moves the table to that
  // record, as the next line checks.
  window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode("3"));
  EXPECT_EQ(window_->TopicsTable->FieldNamed("ID").AsInteger(), 3);
  EXPECT_TRUE(window_->TutorEditor->Text().startsWith("Factory words"));
  EXPECT_TRUE(Panel(3).startsWith(" Zipped: "));
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
}

TEST_F(KelmarBackendTest, AMissingBookmarkTableIsCreatedAndStoresBookmarks) {
  // The index file goes along with the data file, so nothing of the old table is left when the
  // window starts.
  std::filesystem::remove(dir_.File("Bookmark.DAT"));
  std::filesystem::remove(dir_.File("Bookmark.IDX"));
  CreateEngineWindow();
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
  ASSERT_TRUE(window_->BookmarkTable->Active());
  EXPECT_TRUE(window_->BookmarkTable->IsEmpty());
  ASSERT_EQ(window_->BookmarkTable->FieldDefs().Count(), 4u);
  window_->BookmarkTable->BeginAppend();
  window_->BookmarkTable->FieldNamed("TopicID").SetAsInteger(3);
  window_->BookmarkTable->FieldNamed("Topic").SetAsString("Factory");
  window_->BookmarkTable->PostRecord();
  // The test never sets ID; the table numbers the record itself, beginning with 1.
  EXPECT_EQ(window_->BookmarkTable->FieldNamed("ID").AsInteger(), 1);
  // A second creation finds the table and leaves it alone.
  backend_.CreateBookmarkTable(QString::fromStdString(dir_.path()) + "/");
  // Reads the records afresh, so that a table created anew would show up as a count of 0 instead
  // of 1.
  window_->BookmarkTable->RefreshRecords();
  EXPECT_EQ(window_->BookmarkTable->RecordCount(), 1);
}

TEST_F(KelmarBackendTest, TypedNotesReachTheTableAsRichTextAndTheExampleWritesNothing) {
  CreateEngineWindow();
  ui::TDBTreeView& tree = *window_->TopicTree;
  tree.setCurrentItem(tree.FindNode("3"));
  ui::TDBRichEdit& notes = *window_->NotesEditor;
  notes.setFocus();
  QTest::keyClicks(&notes, "remember this");
  ui::TDBRichEdit& example = *window_->ExampleEditor;
  // keyClicks sends the keys straight to the widget, so it is the editor itself that has to refuse
  // them.
  QTest::keyClicks(&example, "not stored");  // read-only
  tree.setCurrentItem(tree.FindNode("1"));   // the move posts the notes
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();

  // The window lets go of the table before the test opens it separately, and the values below come
  // from the file and not from the editors.
  window_->TopicsTable->Close();
  kelmar::TKELMARTable table;
  table.SetDatabaseName(dir_.path());
  table.SetTableName("Delphi-E.DAT");
  table.Open();
  ASSERT_TRUE(table.LocateValues("ID", TVariant(3), {}));
  const std::string stored = table.FieldNamed("Notes").AsString();
  // With a start position of 0, rfind can match only at the very beginning: the typed words were
  // stored inside an rtf group, not as plain text.
  EXPECT_EQ(stored.rfind("{\\rtf", 0), 0u) << stored;
  EXPECT_NE(stored.find("remember this"), std::string::npos) << stored;
  // The row was created with a null example, so even an empty text written by the editor would be
  // noticed.
  EXPECT_TRUE(table.FieldNamed("Example").IsNull());
}

TEST_F(KelmarBackendTest, TableFilesAreFoundWhateverTheCaseOfTheirNames) {
  const QString folder = QString::fromStdString(dir_.path()) + "/";
  EXPECT_TRUE(backend_.TableExists(folder, "Delphi-E.DAT"));
  // The file was created as Bookmark.DAT; a plain lookup of this spelling would fail on a file
  // system that tells cases apart.
  EXPECT_TRUE(backend_.TableExists(folder, "bookmark.dat"));
  // Guards against an answer of true for whatever name is asked.
  EXPECT_FALSE(backend_.TableExists(folder, "Other.DAT"));
}

}  // namespace
