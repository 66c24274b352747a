// Import on a copy of the sample knowledge base: a second knowledge base
// written with kbtool's library is merged by ID, the new markers tell what
// arrived new, and an import that cannot finish leaves a usable window.
#include <QApplication>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content_archive_writer.h"
#include "db_rich_edit.h"
#include "knowledge_base_fixture.h"

namespace {

using platform::TVariant;
using ui::TScriptedDialogProvider;

constexpr char kTopics[] = "Delphi-E.DAT";
// The same number is written as a row's Status and read back as a tree node's image index, so a
// test can store a row with it and find the row again through Badged().
constexpr int kNewBadge = 17;

// Filled by position, so the order of the fields matters: {10, 200, 6, kNewBadge, ...} is parent
// 10, ID 200, sequence 6, status 17. Empty strings reach the table as null, see Text().
struct TSourceRow {
  int Parent, Id, Sequence, Status;
  std::string Topic, Notes, Content, Example, Code;
};

// Pads by 21 characters a turn until the text holds at least 3000, then closes the group. "Object
// pools" starts at 24 characters, takes 142 turns to 3006 and ends at 3007 with the brace.
std::string LongRichText(const std::string& words) {
  std::string text = "{\\rtf1\\ansi " + words;
  while (text.size() < 3000) text += " and more about pools";
  return text + "}";
}

class ImportTest : public app_test::KnowledgeBaseFixture {
 protected:
  // A knowledge base of its own folder, made as kbtool makes one.
  std::string WriteSource(const std::vector<TSourceRow>& rows) {
    // Creates the file first; the rows are then appended through a table object of its own. Since
    // the name is fixed, a test has one source at a time in this folder.
    kbtool::CreateTopicsTable(other_.path(), "Other.DAT");
    kelmar::TKELMARTable t;
    t.SetDatabaseName(other_.path() + "/");
    t.SetTableName("Other.DAT");
    t.Open();
    // Values go in by position. The one between Notes and Content has no counterpart in TSourceRow
    // and is left null.
    for (const TSourceRow& r : rows)
      t.AppendRecord({r.Parent, r.Id, r.Sequence, r.Status, r.Topic, Text(r.Notes), TVariant(), Text(r.Content),
                      Text(r.Example), Text(r.Code)});
    t.Close();
    return other_.File("Other.DAT");
  }
  // Turns an empty string into a null variant, so a row literal can leave a field unfilled with
  // "".
  static TVariant Text(const std::string& s) { return s.empty() ? TVariant() : TVariant(s); }

  // The window must be open. The answer is set before the click because the dialog is asked for
  // during it, and click() returns after the handler has run, so results can be checked at once.
  void Import(const std::string& file) {
    dialogs_.FileAnswers = {QString::fromStdString(file)};
    window_->btnImport->click();
  }

  // The topics whose node shows the new badge.
  std::set<int> Badged() const {
    // Read from the tree and not from the table, so it tells what the user sees. The iterator also
    // reaches children of collapsed nodes.
    std::set<int> ids;
    for (QTreeWidgetItemIterator it(window_->TopicTree); *it; ++it)
      if (ui::TDBTreeView::NodeImageIndex(*it) == kNewBadge) ids.insert(ui::TDBTreeView::NodeKey(*it).toInt());
    return ids;
  }

  struct TStored {
    int Parent = 0, Sequence = 0, Status = 0;
    std::string Topic, Notes, Content, Example, Code;
  };
  // Reads the table through a connection separate from the window's, keyed by ID. To see what the
  // window wrote, call it after CloseWindow(), which posts pending edits first.
  std::map<int, TStored> Stored() const {
    std::map<int, TStored> rows;
    WithTable(kTopics, [&](kelmar::TKELMARTable& t) {
      for (t.MoveFirst(); !t.AtEnd(); t.MoveNext()) {
        auto text = [&](const char* name) { return t.FieldNamed(name).AsString(); };
        rows[t.FieldNamed("ID").AsInteger()] = {t.FieldNamed("Parent").AsInteger(),
                                                t.FieldNamed("Sequence").AsInteger(),
                                                t.FieldNamed("Status").AsInteger(),
                                                text("Topic"),
                                                text("Notes"),
                                                text("Content"),
                                                text("Example"),
                                                text("Code")};
      }
    });
    return rows;
  }

  // What a usable window after a failed import is: the source closed, the
  // topics table in browse mode and followed by the tree again.
  void ExpectUsableWindow() {
    EXPECT_FALSE(window_->ImportSourceTable->Active());
    // A fatal assertion leaves just this helper, not the calling test; it keeps the lines below
    // from working on a closed table.
    ASSERT_TRUE(window_->TopicsTable->Active());
    EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsBrowse);
    EXPECT_FALSE(window_->TopicsTable->ControlsSuspended());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Two topics are selected because one of them might already be current; at least one selection
    // must therefore move the record along with the tree.
    Select(36);
    EXPECT_EQ(CurrentId(), 36);
    Select(11);
    EXPECT_EQ(CurrentId(), 11);
  }

  // Separate from the folder of the sample, so a source file can't collide with the tables the
  // window has open.
  testing_support::TempDir other_;
};

TEST_F(ImportTest, RowsAreMergedByIdAndExactlyTheNewArrivalsShowTheBadge) {
  // The topic that is updated has a code of its own, which stays.
  WithTable(kTopics, [](kelmar::TKELMARTable& t) {
    // Leaves the lambda alone when the topic is missing; WithTable still closes the table
    // afterwards.
    ASSERT_TRUE(t.LocateValues("ID", 11, 0));
    t.BeginEdit();
    t.FieldNamed("Code").SetAsString("target code");
    t.PostRecord();
  });
  // Taken after the code was written, so "target code" is part of the picture compared at the end.
  const std::map<int, TStored> before = Stored();
  // The packed bytes are carried in a string so they can go through a text field and be compared
  // byte for byte after the import.
  const std::string archive = [] {
    const std::string rich = LongRichText("Object pools");
    const std::vector<std::uint8_t> bytes =
        codec::MakeContentArchive(std::vector<std::uint8_t>(rich.begin(), rich.end()));
    return std::string(bytes.begin(), bytes.end());
  }();
  // Topics 11, 31 and 84 exist in the target and are updated; 200 and 201 are added. 201 is a
  // child of 200, so a new parent with a new child is covered too.
  const std::string source = WriteSource({
      {10, 11, 9, 1, "Abstract Factory, revised", "source notes", "{\\rtf1 Revised}", "revised example", "source code"},
      {30, 31, 1, kNewBadge, "Adapter", "", "{\\rtf1 Adapter again}", "", ""},
      {80, 84, 4, 1, "Choosing a Pattern", "", "", "", ""},  // was new, arrives ordinary
      {10, 200, 6, kNewBadge, "Object Pool", "pool notes", archive, "pool example", "pool code"},
      {200, 201, 1, 1, "Pools of Connections", "", "", "", ""},
  });
  OpenWindow();
  ASSERT_EQ(Badged(), (std::set<int>{82, 84}));  // the sample's own new topics
  std::vector<int> gauge;
  // Can only fall from true to false, and would stay true if the bar never moved; the check that
  // the gauge isn't empty gives it its meaning.
  bool busy = true;
  auto* bar = qobject_cast<QProgressBar*>(window_->StatusPanels->Widget(1));
  // valueChanged fires on a change of value, so the list holds the steps of the bar without
  // repeats. The lambda works on locals by reference.
  const QMetaObject::Connection watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
    gauge.push_back(v);
    busy = busy && QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });

  Import(source);
  // Ends the recording here, so that nothing done later in the test, when the cursor is normal
  // again, changes the list or the flag.
  QObject::disconnect(watch);
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  const TScriptedDialogProvider::TQuestion& asked = dialogs_.Questions().at(0);
  EXPECT_EQ(asked.Kind, TScriptedDialogProvider::TDialogKind::dkOpen);
  EXPECT_EQ(asked.File.Filter, "Orba Quillon Files|*.dat|All Files (*.*)|*.*");
  EXPECT_EQ(asked.File.DefaultExt, "*.dat");

  // The badge follows the status in the source, not whether the ID was unknown: 31 existed but
  // arrives with 17, while 201 is added with status 1 and shows none. 82 isn't in the source and
  // loses its badge.
  EXPECT_EQ(Badged(), (std::set<int>{31, 200}));
  EXPECT_EQ(CurrentId(), 1);  // the tree was read again and shows its first topic
  EXPECT_EQ(window_->TopicTree->currentItem(), Node(1));
  ASSERT_NE(Node(201), nullptr);
  EXPECT_EQ(Node(201)->parent(), Node(200));
  EXPECT_EQ(Node(200)->parent(), Node(10));
  // The stored content is the archive, so seeing the plain words in the editor shows that it was
  // unpacked on the way to the screen.
  Select(200);
  EXPECT_TRUE(window_->TutorEditor->Text().startsWith("Object pools"));
  EXPECT_FALSE(window_->ImportSourceTable->Active());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_FALSE(gauge.empty());
  EXPECT_EQ(*std::max_element(gauge.begin(), gauge.end()), 100);
  // The bar is put back to 0 once it has reached 100.
  EXPECT_EQ(gauge.back(), 0);
  EXPECT_TRUE(busy);  // the busy cursor all along
  CloseWindow();

  const std::map<int, TStored> after = Stored();
  // Two more rows for 200 and 201; the three updates must not add any.
  EXPECT_EQ(after.size(), before.size() + 2);
  const TStored& updated = after.at(11);
  EXPECT_EQ(updated.Topic, "Abstract Factory, revised");
  EXPECT_EQ(updated.Sequence, 9);
  EXPECT_EQ(updated.Content, "{\\rtf1 Revised}");
  EXPECT_EQ(updated.Example, "revised example");
  EXPECT_EQ(updated.Notes, before.at(11).Notes);  // kept
  EXPECT_EQ(updated.Code, "target code");         // kept
  const TStored& arrived = after.at(200);
  EXPECT_EQ(arrived.Notes, "pool notes");
  EXPECT_EQ(arrived.Code, "pool code");
  // The archive is copied as it is, neither unpacked nor packed again.
  EXPECT_EQ(arrived.Content, archive);
  EXPECT_EQ(after.at(82).Status, 1);
  EXPECT_EQ(after.at(40).Topic, before.at(40).Topic);  // not in the source: untouched
  ExpectSound(kTopics);
}

TEST_F(ImportTest, ImportingTheOpenKnowledgeBaseIntoItselfLeavesNoNewBadge) {
  const std::map<int, TStored> before = Stored();
  OpenWindow();
  // Without a badge at the start, the check after the import would prove nothing.
  ASSERT_FALSE(Badged().empty());
  Import(File(kTopics));
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(Badged().empty());
  EXPECT_EQ(window_->TopicTree->RowCount(), static_cast<int>(before.size()));
  CloseWindow();
  const std::map<int, TStored> after = Stored();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : before) {
    EXPECT_EQ(after.at(id).Content, row.Content) << id;
    EXPECT_EQ(after.at(id).Notes, row.Notes) << id;
    // A status of 17 becomes 1 and others stay: topics 82 and 84 end with 1, since the source is
    // the same file whose markers have been cleared.
    EXPECT_EQ(after.at(id).Status, row.Status == kNewBadge ? 1 : row.Status) << id;
  }
  ExpectSound(kTopics);
}

TEST_F(ImportTest, NotesTypedBeforeAnImportAreStoredFirst) {
  OpenWindow();
  Select(2);
  window_->TextPages->setCurrentWidget(window_->NotesPage);
  window_->NotesEditor->setFocus();
  QTest::keyClicks(window_->NotesEditor, "typed before the import");
  // Notes still pending in the editor would not be among those kept, so finding them afterwards
  // shows that they were posted before the merge.
  Import(File(kTopics));  // an update keeps the notes the table holds
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  EXPECT_NE(Stored().at(2).Notes.find("typed before the import"), std::string::npos);
  ExpectSound(kTopics);
}

TEST_F(ImportTest, ASourceLackingAFieldStopsAtTheFirstNewRowAndKeepsWhatWasMerged) {
  CreateTopicsTableWithoutCode(other_.path(), "Other.DAT");
  {
    kelmar::TKELMARTable t;
    t.SetDatabaseName(other_.path() + "/");
    t.SetTableName("Other.DAT");
    t.Open();
    // Topic 11 exists, and an update leaves Code alone, so this row passes. Topic 300 is new and
    // needs Code, which makes row 2 the one that fails; 301 is never reached.
    t.AppendRecord({10, 11, 1, 1, "Abstract Factory, revised"});
    t.AppendRecord({10, 300, 7, 1, "Object Pool"});
    t.AppendRecord({10, 301, 8, 1, "Lazy Initialisation"});
    t.Close();
  }
  OpenWindow();
  Import(other_.File("Other.DAT"));
  ASSERT_EQ(dialogs_.Messages().size(), 1);
  EXPECT_EQ(dialogs_.Messages()[0],
            "Field 'Code' not found\nThe import of Other.DAT stopped at row 2 of 3; the row before it was merged.");
  ExpectUsableWindow();
  // The row that failed leaves no half-filled topic behind, neither in the tree nor, as checked
  // below, in the table.
  EXPECT_EQ(Node(300), nullptr);
  EXPECT_EQ(Node(11)->text(0), "Abstract Factory, revised");
  EXPECT_EQ(Badged(), std::set<int>{});  // the markers were cleared before the merge
  CloseWindow();
  const std::map<int, TStored> after = Stored();
  EXPECT_EQ(after.count(300), 0u);
  EXPECT_EQ(after.at(11).Topic, "Abstract Factory, revised");
  ExpectSound(kTopics);
}

TEST_F(ImportTest, AFileThatIsNoTopicsTableOrNoTableAtAllStopsBeforeAnyRowIsMerged) {
  OpenWindow();
  // A bookmark table: its first row has an ID the topics have.
  window_->tbtnSetBookmark->click();
  // Puts the bookmark into the table, so the import finds a row to fail on: the expected message
  // says row 1 of 1.
  window_->BookmarkTable->PostRecord();
  {
    // The inner block closes the stream, so all 600 bytes are on disk before the import opens the
    // file.
    std::ofstream junk(other_.File("Broken.dat"), std::ios::binary);
    junk << std::string(600, 'x');
  }
  const std::map<int, TStored> before = Stored();
  struct {
    std::string File;
    std::string Message;  // the beginning of it
  } cases[] = {
      {File("Bookmark.DAT"),
       "Field 'Parent' not found\nThe import of Bookmark.DAT stopped at row 1 of 1; no row was merged."},
      {other_.File("Broken.dat"), "KELMAR Engine Error # "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    // Drops the messages of the previous case, so that exactly one is expected each time.
    dialogs_.Clear();
    Import(c.File);
    ASSERT_EQ(dialogs_.Messages().size(), 1);
    EXPECT_TRUE(dialogs_.Messages()[0].startsWith(QString::fromStdString(c.Message)))
        << dialogs_.Messages()[0].toStdString();
    ExpectUsableWindow();
  }
  CloseWindow();
  const std::map<int, TStored> after = Stored();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : before) {
    EXPECT_EQ(after.at(id).Topic, row.Topic) << id;
    EXPECT_EQ(after.at(id).Parent, row.Parent) << id;
  }
  ExpectSound(kTopics);
  // The bookmark table served as a source and must come out undamaged as well.
  ExpectSound("Bookmark.DAT");
}

TEST_F(ImportTest, ACancelledDialogImportsNothing) {
  OpenWindow();
  Select(36);
  // Clicked without a file answer, which the scripted dialog treats as a cancel.
  window_->btnImport->click();
  EXPECT_EQ(dialogs_.Questions().size(), 1u);
  // A tree that was read again would stand on topic 1, as after a completed import.
  EXPECT_EQ(CurrentId(), 36);
  // The markers are still there, so they are not cleared until a file has been chosen.
  EXPECT_EQ(Badged(), (std::set<int>{82, 84}));
}

}  // namespace
