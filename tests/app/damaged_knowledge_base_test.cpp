// The window on damaged copies of the sample knowledge base: the engine's
// message is shown, or for damage the repair offer, and declined, every
// command still works, a sound knowledge base can be opened afterwards, and
// browsing writes nothing to the damaged files. Accepted, the repair keeps
// copies of the files and the window shows the mended knowledge base. A
// damaged bookmark table leaves the topics to browse, and is repaired alike.
#include <QAction>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "file_handler.h"
#include "format_bar.h"
#include "kelmar_table.h"
#include "sample_window_fixture.h"
#include "session.h"
#include "table_check.h"
#include "undo_journal.h"

namespace {

namespace fs = std::filesystem;

void Overwrite(const fs::path& file, std::streamoff at, std::size_t count) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << file;
  f.seekp(at);
  const std::string junk(count, '\x5A');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::string FileBytes(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// What the engine says about the table on its own, without the window:
// the open's failure, or the messages of the memo fields of each topic that
// cannot be read.
struct TEngineView {
  std::string OpenError;                            // empty: the table opens
  std::map<int, std::set<std::string>> MemoErrors;  // topic ID -> messages
  std::vector<int> Ids;
};

TEngineView ReadThroughEngine(const std::string& folder) {
  TEngineView view;
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder);
  table.SetTableName(kbtool::kSampleTableName);
  table.SetReadOnly(true);
  try {
    table.Open();
  } catch (const std::exception& e) {
    view.OpenError = e.what();
    return view;
  }
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) {
    const int id = table.FieldNamed("ID").AsInteger();
    view.Ids.push_back(id);
    for (const char* memo : {"Content", "Example", "Notes"}) {
      try {
        platform::TField& field = table.FieldNamed(memo);
        if (!field.IsNull()) (void)field.AsString();
      } catch (const std::exception& e) {
        view.MemoErrors[id].insert(e.what());
      }
    }
  }
  table.Close();
  return view;
}

// Every command of the window and its toolbars, as a user might try them
// one after another; the dialogs answer Cancel. The About box is modal and
// has tests of its own. The Notes toolbar's formatting and clipboard buttons
// change the notes, which is writing, not browsing; they have tests of their
// own.
void TryEveryCommand(app::TMainWindow& form) {
  const QList<QAction*> notesToolbar = form.NotesBar->findChildren<QAction*>();
  for (QAction* action : form.findChildren<QAction*>()) {
    if (action == form.FileExit || action == form.HelpAbout || !action->isEnabled()) continue;
    const bool asks = action == form.NotesBar->btnLoad || action == form.NotesBar->btnSave ||
                      action == form.NotesBar->btnPrint || action == form.NotesBar->tbtnClear;
    if (notesToolbar.contains(action) && !asks) continue;
    action->trigger();
  }
  for (QToolButton* button : form.findChildren<QToolButton*>())
    if (button->isEnabled() && !button->defaultAction() && !button->objectName().startsWith("qt_")) button->click();
}

struct TDamage {
  const char* Name;
  std::function<void(const fs::path& base)> Apply;  // base: folder/Delphi-E
  bool TableOpens;
  // Else the engine's message is shown: for a data file header that reads
  // as an encrypted table, for field descriptors no repair can derive.
  bool OffersRepair;
};

const TDamage kDamages[] = {
    {"GarbledDataHeader", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".DAT"), 0, 128); }, false,
     false},
    {"TruncatedIndex", [](const fs::path& b) { fs::resize_file(fs::path(b).replace_extension(".IDX"), 5000); }, false,
     true},
    {"GarbledIndexPages", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".IDX"), 2048, 4096); },
     false, true},
    {"GarbledBlobHeader", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".BLB"), 0, 64); }, false,
     true},
    {"TruncatedBlobFile", [](const fs::path& b) { fs::resize_file(fs::path(b).replace_extension(".BLB"), 30000); },
     false, true},
    {"GarbledRecords", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".DAT"), 6000, 3000); }, false,
     false},
    {"DamagedBlobBlocks", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".BLB"), 4096, 60000); },
     true, false},
};

std::vector<TDamage> RepairOffered() {
  std::vector<TDamage> offered;
  for (const TDamage& damage : kDamages)
    if (damage.OffersRepair) offered.push_back(damage);
  return offered;
}

using Question = ui::TScriptedDialogProvider::TQuestion;
using DialogKind = ui::TScriptedDialogProvider::TDialogKind;

// The offer names the table, says that copies are kept, offers Repair and
// Cancel and keeps the engine's message for the details.
void ExpectRepairOffer(const Question& offer, const QString& says, const std::string& engineMessage) {
  EXPECT_EQ(offer.Kind, DialogKind::dkMessage);
  EXPECT_EQ(offer.ButtonCaptions, (QStringList{"Repair", "Cancel"}));
  EXPECT_TRUE(offer.Text.startsWith(says)) << offer.Text.toStdString();
  EXPECT_TRUE(offer.Text.contains("copies of its files are kept")) << offer.Text.toStdString();
  EXPECT_TRUE(offer.Details.endsWith(QString::fromStdString(engineMessage))) << offer.Details.toStdString();
}

// The questions after an accepted offer: the progress dialog, brought to
// 100 percent, and the report.
const Question& ExpectProgressAndReport(const ui::TScriptedDialogProvider& dialogs) {
  static const Question none{};
  EXPECT_EQ(dialogs.Questions().size(), 3u) << dialogs.Messages().join("; ").toStdString();
  if (dialogs.Questions().size() < 3) return none;
  EXPECT_EQ(dialogs.Questions()[1].Kind, DialogKind::dkProgress);
  const std::vector<int>& percents = dialogs.ProgressPercents;
  EXPECT_TRUE(!percents.empty() && percents.back() == 100 && std::is_sorted(percents.begin(), percents.end()))
      << testing::PrintToString(percents);
  return dialogs.Questions()[2];
}

class DamagedKnowledgeBaseTest : public app_test::SampleWindowFixture, public testing::WithParamInterface<TDamage> {
 protected:
  DamagedKnowledgeBaseTest() {
    GetParam().Apply(fs::path(dir_.path()) / "Delphi-E");
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) before_[ext] = FileBytes(TableFile(ext));
    engine_ = ReadThroughEngine(Folder().toStdString());
  }

  fs::path TableFile(const char* ext) const { return (fs::path(dir_.path()) / "Delphi-E").replace_extension(ext); }

  std::map<std::string, std::string> before_;
  TEngineView engine_;
};

TEST_P(DamagedKnowledgeBaseTest, ShowsTheEngineMessageAndStaysUsable) {
  ASSERT_EQ(engine_.OpenError.empty(), GetParam().TableOpens) << engine_.OpenError;
  OpenWindow();

  if (!GetParam().TableOpens) {
    // The start-up stops at the topics table with the engine's own text,
    // or with the repair offer, declined.
    if (!GetParam().OffersRepair) {
      EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromStdString(engine_.OpenError)});
    } else {
      ASSERT_EQ(dialogs_.Questions().size(), 1u) << NoMessages();
      ExpectRepairOffer(dialogs_.Questions()[0], "The knowledge base Delphi-E.DAT is damaged", engine_.OpenError);
    }
    EXPECT_FALSE(window_->TopicsTable->Active());
    EXPECT_EQ(window_->TopicTree->topLevelItemCount(), 0);
    EXPECT_EQ(Panel(2), app::kNoSizeText);
    EXPECT_TRUE(window_->TutorEditor->Text().isEmpty());
  } else {
    // Moving to a topic with a damaged text shows what the engine says
    // about it; the other topics show theirs without a word, and the tree
    // follows every move.
    ASSERT_FALSE(engine_.MemoErrors.empty());
    ASSERT_LT(engine_.MemoErrors.size(), engine_.Ids.size());
    dialogs_.Clear();
    for (int id : engine_.Ids) {
      const qsizetype before = dialogs_.Messages().size();
      Select(id);
      EXPECT_EQ(CurrentId(), id);
      const QStringList shown = dialogs_.Messages().mid(before);
      auto errors = engine_.MemoErrors.find(id);
      if (errors == engine_.MemoErrors.end()) {
        EXPECT_TRUE(shown.isEmpty()) << "topic " << id << ": " << shown.join("; ").toStdString();
        continue;
      }
      EXPECT_FALSE(shown.isEmpty()) << "topic " << id;
      for (const QString& message : shown)
        EXPECT_TRUE(errors->second.contains(message.toStdString())) << message.toStdString();
    }
  }

  TryEveryCommand(*window_);
  EXPECT_TRUE(window_->isVisible());

  // A sound knowledge base opened afterwards is shown as usual.
  testing_support::TempDir sound;
  kbtool::WriteSampleKnowledgeBase(sound.path(), false);
  dialogs_.Clear();
  dialogs_.FileAnswers = {QString::fromStdString(sound.File("Delphi-E.DAT"))};
  window_->FileOpen->trigger();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());
  window_.reset();
  for (const char* ext : {".DAT", ".IDX", ".BLB"})
    EXPECT_TRUE(FileBytes(TableFile(ext)) == before_[ext]) << "the browser wrote to " << ext;
}

class RepairedKnowledgeBaseTest : public DamagedKnowledgeBaseTest {};

TEST_P(RepairedKnowledgeBaseTest, TheAcceptedRepairKeepsCopiesAndTheWindowShowsTheTopics) {
  dialogs_.AskAnswers = {0};
  OpenWindow();
  ASSERT_FALSE(dialogs_.Questions().empty());
  ExpectRepairOffer(dialogs_.Questions()[0], "The knowledge base Delphi-E.DAT is damaged", engine_.OpenError);
  const Question& report = ExpectProgressAndReport(dialogs_);

  EXPECT_EQ(report.Message, ui::TMessageKind::mkInformation);
  EXPECT_TRUE(report.Text.startsWith("Delphi-E.DAT has been repaired.")) << report.Text.toStdString();
  EXPECT_TRUE(report.Text.contains("kept as Delphi-E.DAT.bak, Delphi-E.IDX.bak, Delphi-E.BLB.bak"))
      << report.Text.toStdString();
  EXPECT_TRUE(report.Details.contains("Changed:")) << report.Details.toStdString();
  // The window's index definitions are only the fallback for a lost index header.
  EXPECT_FALSE(report.Details.contains("the ones given are not used")) << report.Details.toStdString();
  // The start-up went on: the tree, the first topic's text, the bookmarks.
  ASSERT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());
  EXPECT_TRUE(window_->BookmarkTable->Active());
  Select(2);
  EXPECT_EQ(CurrentId(), 2);
  window_.reset();
  for (const char* ext : {".DAT", ".IDX", ".BLB"})
    EXPECT_TRUE(FileBytes(TableFile(ext).string() + ".bak") == before_[ext]) << "the copy of " << ext;
  EXPECT_TRUE(kbtool::CheckTable(TableFile(".DAT").string()).empty());
}

// Open on a damaged knowledge base offers the repair as the start-up does.
class OpenDamagedKnowledgeBaseTest : public app_test::SampleWindowFixture {};

TEST_F(OpenDamagedKnowledgeBaseTest, TheRepairIsOfferedAndTheMendedKnowledgeBaseShown) {
  testing_support::TempDir other;
  kbtool::WriteSampleKnowledgeBase(other.path(), false);
  fs::resize_file(other.File("Delphi-E.IDX"), 5000);
  OpenWindow();
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  dialogs_.FileAnswers = {QString::fromStdString(other.File("Delphi-E.DAT"))};
  dialogs_.AskAnswers = {0};
  window_->FileOpen->trigger();
  ASSERT_FALSE(dialogs_.Questions().empty());
  EXPECT_TRUE(dialogs_.Questions()[1].Text.startsWith("The knowledge base Delphi-E.DAT is damaged"));
  ASSERT_EQ(dialogs_.Questions().size(), 4u) << NoMessages();  // the open dialog first
  EXPECT_TRUE(dialogs_.Questions()[3].Text.startsWith("Delphi-E.DAT has been repaired."));
  ASSERT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());
  EXPECT_TRUE(fs::exists(other.File("Delphi-E.IDX.bak")));
}

// A bookmark file that is no table: the start-up stops there with the
// engine's message, after the topics table has opened; the topics are
// browsed as usual and the bookmark commands report the closed table.
class DamagedBookmarkTableTest : public app_test::SampleWindowFixture {};

TEST_F(DamagedBookmarkTableTest, TheTopicsAreShownAndTheBookmarkCommandsReportTheClosedTable) {
  std::ofstream(dir_.File("Bookmark.DAT"), std::ios::binary) << std::string(3000, '\x5A');
  std::string engineMessage;
  try {
    kelmar::TKELMARTable bookmarks;
    bookmarks.SetDatabaseName(dir_.path() + "/");
    bookmarks.SetTableName("Bookmark.DAT");
    bookmarks.Open();
  } catch (const std::exception& e) {
    engineMessage = e.what();
  }
  ASSERT_FALSE(engineMessage.empty());

  OpenWindow();
  EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromStdString(engineMessage)});
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_FALSE(window_->BookmarkTable->Active());
  Select(2);
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());

  dialogs_.Clear();
  window_->tbtnSetBookmark->click();
  ASSERT_EQ(dialogs_.Messages().size(), 1) << NoMessages();
  TryEveryCommand(*window_);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->close());
}

std::string DamageName(const testing::TestParamInfo<TDamage>& info) { return info.param.Name; }

// Another program has the damaged knowledge base open: the repair is
// refused with the reason and changes nothing; once the other program lets
// go, Open offers it again and it mends the table.
TEST_F(OpenDamagedKnowledgeBaseTest, ARepairWhileAnotherProgramHasTheFilesOpenIsRefused) {
  fs::resize_file(dir_.File("Delphi-E.IDX"), 5000);
  const std::string damaged = FileBytes(dir_.File("Delphi-E.IDX"));
  auto other = std::make_unique<kelmar::TFileHandler>();
  other->SetFileName(dir_.File("Delphi-E.DAT"));
  other->OpenFile();
  dialogs_.AskAnswers = {0};
  OpenWindow();
  const Question& report = ExpectProgressAndReport(dialogs_);
  EXPECT_EQ(report.Message, ui::TMessageKind::mkError);
  EXPECT_TRUE(report.Text.startsWith("Delphi-E.DAT could not be repaired, and nothing was changed.\n\nThe reason: "))
      << report.Text.toStdString();
  EXPECT_TRUE(report.Text.contains("is open in another program; close it there first")) << report.Text.toStdString();
  EXPECT_FALSE(window_->TopicsTable->Active());
  EXPECT_TRUE(FileBytes(dir_.File("Delphi-E.IDX")) == damaged);
  EXPECT_FALSE(fs::exists(dir_.File("Delphi-E.DAT.bak")));

  other.reset();
  dialogs_.Clear();
  dialogs_.FileAnswers = {QString::fromStdString(dir_.File("Delphi-E.DAT"))};
  dialogs_.AskAnswers = {0};
  window_->FileOpen->trigger();
  ASSERT_EQ(dialogs_.Questions().size(), 4u) << NoMessages();
  EXPECT_TRUE(dialogs_.Questions()[3].Text.startsWith("Delphi-E.DAT has been repaired."));
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
}

// Which failures of the open are damage a repair mends: the engine's codes
// for corrupt files, a read failure or a wrong version, when kbtool's check
// finds problems and the repair could go ahead; never a file that is
// missing, barred, busy or locked, nor damage no repair undoes.
class DamageClassificationTest : public app_test::SampleWindowFixture {};

TEST_F(DamageClassificationTest, OnlyDamageARepairMendsIsOffered) {
  const uint16_t damageCodes[] = {kelmar::errHeaderCorrupt,      kelmar::errRecordBuffersCorrupt,
                                  kelmar::errBlobBuffersCorrupt, kelmar::errIndexBuffersCorrupt,
                                  kelmar::errReadFile,           kelmar::errWrongVersion};
  const uint16_t otherCodes[] = {kelmar::errInvalidPath,     kelmar::errAccessDenied,    kelmar::errFileInUse,
                                 kelmar::errTableLocked,     kelmar::errLockFailure,     kelmar::errRecordLocked,
                                 kelmar::errInvalidPassword, kelmar::errPasswordRequired};
  const struct {
    const char* Table;
    std::function<void()> Damage;
    bool Mendable;
  } states[] = {
      {"sound", [] {}, false},
      {"index cut short", [this] { fs::resize_file(dir_.File("Delphi-E.IDX"), 5000); }, true},
      {"field descriptors garbled too", [this] { Overwrite(dir_.File("Delphi-E.DAT"), 6000, 3000); }, false},
  };
  std::unique_ptr<platform::TDataSet> table = backend_.MakeTopicsTable();
  backend_.SetLocation(*table, Folder(), "Delphi-E.DAT");
  for (const auto& state : states) {
    state.Damage();
    for (uint16_t code : damageCodes)
      EXPECT_EQ(backend_.IsRepairableDamage(*table, kelmar::EKELMAREngineError(code)), state.Mendable)
          << code << ", " << state.Table;
    for (uint16_t code : otherCodes)
      EXPECT_FALSE(backend_.IsRepairableDamage(*table, kelmar::EKELMAREngineError(code)))
          << code << ", " << state.Table;
    EXPECT_FALSE(backend_.IsRepairableDamage(*table, std::runtime_error("not the engine's")));
  }
  // Neither a missing table nor a file that is no table.
  std::ofstream(dir_.File("Broken.DAT"), std::ios::binary) << "not a table at all";
  for (const char* name : {"Missing.DAT", "Broken.DAT"}) {
    backend_.SetLocation(*table, Folder(), name);
    EXPECT_FALSE(backend_.IsRepairableDamage(*table, kelmar::EKELMAREngineError(kelmar::errHeaderCorrupt))) << name;
  }
}

// Bookmarks set through the window, then the bookmark table's index file cut
// short: the start-up offers the repair after the topics have opened.
class RepairedBookmarkTableTest : public app_test::SampleWindowFixture, public testing::WithParamInterface<bool> {
 protected:
  RepairedBookmarkTableTest() {
    OpenWindow();
    for (int id : {2, 3}) {
      Select(id);
      window_->tbtnSetBookmark->click();
    }
    EXPECT_TRUE(window_->close());
    window_.reset();
    fs::resize_file(dir_.File("Bookmark.IDX"), 1000);
    for (const char* ext : {".DAT", ".IDX"}) before_[ext] = FileBytes(dir_.File(std::string("Bookmark") + ext));
    dialogs_.Clear();
  }
  std::map<std::string, std::string> before_;
};

TEST_P(RepairedBookmarkTableTest, AcceptedTheBookmarksAreBackDeclinedNothingChanges) {
  const bool accept = GetParam();
  dialogs_.AskAnswers = {accept ? 0 : 1};
  OpenWindow();
  ASSERT_FALSE(dialogs_.Questions().empty());
  const Question& offer = dialogs_.Questions()[0];
  EXPECT_TRUE(
      offer.Text.startsWith("The bookmark list Bookmark.DAT is damaged and cannot be opened. Your topics "
                            "are not affected."))
      << offer.Text.toStdString();
  EXPECT_EQ(offer.ButtonCaptions, (QStringList{"Repair", "Cancel"}));
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  if (!accept) {
    EXPECT_EQ(dialogs_.Questions().size(), 1u) << NoMessages();
    EXPECT_FALSE(window_->BookmarkTable->Active());
    window_.reset();
    for (const char* ext : {".DAT", ".IDX"})
      EXPECT_TRUE(FileBytes(dir_.File(std::string("Bookmark") + ext)) == before_[ext]) << ext;
    EXPECT_FALSE(fs::exists(dir_.File("Bookmark.DAT.bak")));
    return;
  }
  const Question& report = ExpectProgressAndReport(dialogs_);
  EXPECT_TRUE(report.Text.startsWith("Bookmark.DAT has been repaired.")) << report.Text.toStdString();
  ASSERT_TRUE(window_->BookmarkTable->Active());
  EXPECT_EQ(window_->BookmarkTable->RecordCount(), 2);
  window_->BookmarkTable->MoveLast();
  window_->tbtnGoBookmark->click();
  EXPECT_EQ(CurrentId(), 3);
  window_.reset();
  EXPECT_TRUE(FileBytes(dir_.File("Bookmark.IDX.bak")) == before_[".IDX"]);
  EXPECT_TRUE(kbtool::CheckTable(dir_.File("Bookmark.DAT")).empty());
}

INSTANTIATE_TEST_SUITE_P(Answer, RepairedBookmarkTableTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Repair" : "Cancel"; });

INSTANTIATE_TEST_SUITE_P(Damage, DamagedKnowledgeBaseTest, testing::ValuesIn(kDamages), DamageName);
INSTANTIATE_TEST_SUITE_P(Damage, RepairedKnowledgeBaseTest, testing::ValuesIn(RepairOffered()), DamageName);

}  // namespace

// A program killed in the middle of a change leaves its undo journal valid
// and the files half written: the window opens the knowledge base with the
// change rolled back, without a word, and the journal is done with.
class InterruptedChangeTest : public app_test::SampleWindowFixture {};

TEST_F(InterruptedChangeTest, TheKnowledgeBaseOpensWithTheChangeRolledBack) {
  const fs::path data = (fs::path(dir_.path()) / "Delphi-E").replace_extension(".DAT");
  const std::string original = FileBytes(data);
  const std::vector<uint8_t> bytes(original.begin(), original.end());
  constexpr size_t kHeader = 127, kSlot = 306;
  const size_t lastSlot = bytes.size() - kSlot;
  {
    kelmar::TUndoJournal journal(kelmar::DefaultFileContext(), data.string(), false);
    journal.Begin({bytes.size(), kelmar::TUndoJournal::kNoFile, kelmar::TUndoJournal::kNoFile});
    journal.Append(0, 0, std::span(bytes).first(kHeader));
    journal.Append(0, lastSlot, std::span(bytes).subspan(lastSlot, kSlot));
  }
  // The change's writes so far: the header, a record and a slot added.
  Overwrite(data, 0, kHeader);
  Overwrite(data, static_cast<std::streamoff>(lastSlot), kSlot);
  fs::resize_file(data, bytes.size() + kSlot);

  OpenWindow();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  ASSERT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());
  EXPECT_EQ(kelmar::TUndoJournal(kelmar::DefaultFileContext(), data.string(), false).Inspect(),
            kelmar::TUndoJournal::TState::Invalid);
  window_.reset();
  EXPECT_EQ(FileBytes(data), original);
}
