// kbtool sample: the knowledge base it writes is consistent, holds every
// topic of the sources with the browser's fields and indexes, and keeps
// the rules of the content: archives from 1000 bytes, links that resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "content_blob.h"
#include "content_zip.h"
#include "sample_writer.h"
#include "session.h"
#include "table_check.h"
#include "tools_test_support.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using namespace testing_tools;

// One sample for the whole suite, made through the command line.
class Sample {
 public:
  // Made on first use, so a test run alone gets it too. The tests share it and must not change its
  // files; those that replace or lock a knowledge base make their own.
  static Sample& Instance() {
    static Sample sample;
    return sample;
  }
  std::string Folder() const { return dir_.path(); }
  std::string Table() const { return dir_.File("Delphi-E.DAT"); }
  const TRun& Made() const { return made_; }
  const TJson& Dump() const { return dump_; }
  const std::string& DumpText() const { return dumpText_; }

 private:
  // A constructor cannot use the ASSERT macros, so the result of the run is kept and the first
  // test checks it. The dump is read once and serves as parsed JSON and as text to compare with.
  Sample() {
    made_ = Kbtool({"sample", dir_.path()});
    const TRun dump = Kbtool({"dump", "--json", Table()});
    dumpText_ = dump.Out;
    dump_ = ParseJson(dump.Out);
  }
  testing_support::TempDir dir_;
  TRun made_;
  std::string dumpText_;
  TJson dump_;
};

// The dump carries blob fields as Base64; this gives back the stored bytes, which may still be an
// archive.
std::string Bytes(const TJson& value) {
  const std::vector<uint8_t> bytes = DecodeBase64(value.Text);
  return std::string(bytes.begin(), bytes.end());
}

// The rich text of a Content value, unpacked when it is an archive.
std::string RichText(const std::string& content) {
  const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  if (!codec::HasArchiveSignature(blob)) return content;
  codec::TContentUnZip zipper;
  std::optional<std::vector<uint8_t>> text = codec::UnpackContentArchive(zipper, blob);
  // An archive that cannot be unpacked gives an empty text, which then fails the caller's check
  // for the rich text header instead of throwing.
  return text ? std::string(text->begin(), text->end()) : std::string();
}

TEST(SampleTest, IsWrittenAndChecksClean) {
  const Sample& s = Sample::Instance();
  ASSERT_EQ(s.Made().Code, 0) << s.Made().Err;
  EXPECT_NE(s.Made().Out.find("Delphi-E.DAT"), std::string::npos);
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    EXPECT_TRUE(std::filesystem::exists(s.Folder() + "/Delphi-E" + extension)) << extension;
  // The check is made through the library and through the command, and both must find nothing to
  // report.
  EXPECT_EQ(CheckTable(s.Table()), std::vector<std::string>{});
  const TRun check = Kbtool({"check", s.Table()});
  EXPECT_EQ(check.Code, 0);
  EXPECT_EQ(check.Out, "");
}

TEST(SampleTest, HasTheFieldsAndIndexesOfTheBrowsersNewCommand) {
  const TJson& doc = Sample::Instance().Dump();
  struct Expected {
    const char* Name;
    int Type, SubType, Size;
  };
  // The order matters: a field's place in this list plus one is its number, so Parent is 1, ID 2
  // and Sequence 3. The index checks below refer to fields by these numbers.
  const std::vector<Expected> fields = {
      {"Parent", 6, 0, 0}, {"ID", 6, 0, 0},       {"Sequence", 6, 0, 0}, {"Status", 6, 0, 0},   {"Topic", 1, 0, 250},
      {"Notes", 3, 22, 0}, {"Modified", 2, 0, 0}, {"Content", 3, 22, 0}, {"Example", 3, 22, 0}, {"Code", 3, 22, 0}};
  ASSERT_EQ(doc["fields"].Items.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const TJson& f = doc["fields"][i];
    EXPECT_EQ(f["number"].Integer(), static_cast<long long>(i + 1));
    EXPECT_EQ(f["name"].Text, fields[i].Name);
    EXPECT_EQ(f["type"].Integer(), fields[i].Type) << fields[i].Name;
    EXPECT_EQ(f["subtype"].Integer(), fields[i].SubType) << fields[i].Name;
    EXPECT_EQ(f["size"].Integer(), fields[i].Size) << fields[i].Name;
    EXPECT_FALSE(f["required"].BooleanValue);
  }
  const TJson& indexes = doc["indexes"];
  ASSERT_EQ(indexes.Items.size(), 2u);
  EXPECT_EQ(indexes[0]["fields"].Items.size(), 1u);
  // The first index is over ID alone and unique. "ParentTopic" is over Parent and Sequence, and is
  // not declared unique.
  EXPECT_EQ(indexes[0]["fields"][0].Integer(), 2);
  EXPECT_TRUE(indexes[0]["unique"].BooleanValue);
  EXPECT_FALSE(indexes[0]["caseInsensitive"].BooleanValue);
  EXPECT_EQ(indexes[1]["name"].Text, "ParentTopic");
  ASSERT_EQ(indexes[1]["fields"].Items.size(), 2u);
  EXPECT_EQ(indexes[1]["fields"][0].Integer(), 1);
  EXPECT_EQ(indexes[1]["fields"][1].Integer(), 3);
  EXPECT_FALSE(indexes[1]["unique"].BooleanValue);
  EXPECT_TRUE(indexes[1]["caseInsensitive"].BooleanValue);
  for (const TJson& index : indexes.Items) {
    EXPECT_FALSE(index["descending"].BooleanValue);
    EXPECT_EQ(index["compression"].Integer(), 0);
  }
}

TEST(SampleTest, ListsEveryTopicOfTheSources) {
  // The sources are parsed afresh here, so the table is compared with what it was made from and
  // not with another reading of itself.
  const std::vector<TSampleTopic> topics = LoadSampleTopics();
  const TJson& records = Sample::Instance().Dump()["records"];
  ASSERT_EQ(records.Items.size(), topics.size());
  EXPECT_GE(topics.size(), 40u);
  // Looked up by ID, so the order of the records does not matter. The pointers lead into the
  // shared dump, which outlives the test.
  std::map<long long, const TJson*> byId;
  for (const TJson& r : records.Items) byId[r["values"]["ID"].Integer()] = &r["values"];
  for (const TSampleTopic& t : topics) {
    // Has to stop the test: the lookup below would otherwise add a null pointer for the missing ID
    // and follow it.
    ASSERT_TRUE(byId.count(t.Id)) << t.Caption;
    const TJson& v = *byId[t.Id];
    EXPECT_EQ(v["Topic"].Text, t.Caption);
    EXPECT_EQ(v["Parent"].Integer(), t.Parent) << t.Caption;
    EXPECT_EQ(v["Sequence"].Integer(), t.Sequence) << t.Caption;
    EXPECT_EQ(v["Status"].Integer(), t.Status) << t.Caption;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.Modified.Year, t.Modified.Month, t.Modified.Day);
    EXPECT_EQ(v["Modified"].Text, date) << t.Caption;
    // Compares two conditions, so it fails both when empty notes are stored as a value and when
    // written notes come out as null.
    EXPECT_EQ(v["Notes"].Kind == TJson::Null, t.Notes.empty()) << t.Caption;
    EXPECT_EQ(v["Code"].Kind, TJson::Null);
  }
}

TEST(SampleTest, HasThreeLevelsStatusesAndNotes) {
  const std::vector<TSampleTopic> topics = LoadSampleTopics();
  std::map<int32_t, int32_t> parentOf;
  for (const TSampleTopic& t : topics) parentOf[t.Id] = t.Parent;
  std::map<int, int> perLevel, perStatus;
  int withNotes = 0;
  for (const TSampleTopic& t : topics) {
    int level = 1;
    // Climbs to the root and counts the steps: a topic whose parent is 3, itself under 1, passes 3
    // and 1 and is on level 3. The loop ends because the parent links have no cycle.
    for (int32_t p = t.Parent; p != 0; p = parentOf[p]) ++level;
    ++perLevel[level];
    ++perStatus[t.Status];
    withNotes += t.Notes.empty() ? 0 : 1;
  }
  EXPECT_EQ(perLevel.size(), 3u);
  EXPECT_GT(perStatus[1], static_cast<int>(topics.size()) / 2) << "most topics are ordinary";
  EXPECT_GE(perStatus[17], 1);
  EXPECT_LE(perStatus[17], 2);
  // Statuses 1 and 17 are among those counted, so at least two others must occur.
  EXPECT_GE(perStatus.size(), 4u) << "some other pictures";
  EXPECT_GE(withNotes, 3);
}

TEST(SampleTest, LongTutorialsAreArchivesAndShortOnesPlainRichText) {
  const TJson& records = Sample::Instance().Dump()["records"];
  size_t archived = 0;
  for (const TJson& r : records.Items) {
    const std::string content = Bytes(r["values"]["Content"]);
    const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    const std::string rtf = RichText(content);
    const std::string caption = r["values"]["Topic"].Text;
    EXPECT_TRUE(rtf.starts_with("{\\rtf1")) << caption;
    // The threshold is held against the unpacked text and checked in both directions: a long text
    // left plain fails just as a short one packed does.
    if (codec::HasArchiveSignature(blob)) {
      ++archived;
      EXPECT_GE(rtf.size(), kArchiveThreshold) << caption;
    } else {
      EXPECT_LT(rtf.size(), kArchiveThreshold) << caption;
    }
    EXPECT_TRUE(Bytes(r["values"]["Example"]).starts_with("{\\rtf1")) << caption;
    for (const char* mark : {"\\b", "\\f0"}) EXPECT_NE(rtf.find(mark), std::string::npos) << caption << " " << mark;
  }
  // Multiplying avoids the rounding of a division. Of 40 records, 13 archives give 39 and fail,
  // whereas 40 / 3 would round down to 13 and let them pass.
  EXPECT_GE(archived * 3, records.Items.size()) << "at least a third archived";
  EXPECT_LT(archived, records.Items.size()) << "some plain";
}

TEST(SampleTest, TextsUseTheFormattingTheBrowserShows) {
  // Gathered over all topics, so no single one has to use every format. The space after a mark
  // ends the control word and keeps it from matching a longer one.
  std::set<std::string> seen;
  for (const TJson& r : Sample::Instance().Dump()["records"].Items) {
    const std::string rtf = RichText(Bytes(r["values"]["Content"]));
    for (const char* mark : {"\\fs28 ", "\\i ", "\\pnlvlblt", "\\f1 ", "\\cf2 "})
      if (rtf.find(mark) != std::string::npos) seen.insert(mark);
  }
  EXPECT_EQ(seen.size(), 5u) << "headings, italics, bullets, code and colour";
}

TEST(SampleTest, EveryLinkNamesAnExistingTopic) {
  std::set<long long> ids;
  const TJson& records = Sample::Instance().Dump()["records"];
  // The IDs are gathered before a link is looked at, since a topic may link to one that comes
  // later in the table.
  for (const TJson& r : records.Items) ids.insert(r["values"]["ID"].Integer());
  size_t links = 0;
  for (const TJson& r : records.Items) {
    for (const char* field : {"Content", "Notes"}) {
      // Topics without notes have a null here and nothing to decode.
      if (r["values"][field].Kind == TJson::Null) continue;
      const std::string rtf = RichText(Bytes(r["values"][field]));
      for (size_t at = rtf.find(kTopicLinkMarker); at != std::string::npos; at = rtf.find(kTopicLinkMarker, at + 1)) {
        ++links;
        ASSERT_EQ(rtf[at + 11], kTopicLinkSeparator);
        EXPECT_TRUE(ids.count(std::stoll(rtf.substr(at + 12)))) << rtf.substr(at, 20);
      }
    }
  }
  EXPECT_GE(links, records.Items.size()) << "topics link to related topics";
}

TEST(SampleTest, AnExistingKnowledgeBaseIsReplacedOnlyWhenAsked) {
  testing_support::TempDir dir;
  ASSERT_EQ(Kbtool({"sample", dir.path()}).Code, 0);
  // The same command again, without the option, must fail and point to it.
  const TRun again = Kbtool({"sample", dir.path()});
  EXPECT_EQ(again.Code, 1);
  EXPECT_NE(again.Err.find("exists; use --replace"), std::string::npos) << again.Err;

  const TRun replaced = Kbtool({"sample", "--replace", dir.path()});
  EXPECT_EQ(replaced.Code, 0) << replaced.Err;
  EXPECT_EQ(Kbtool({"dump", "--json", dir.File("Delphi-E.DAT")}).Out, Sample::Instance().DumpText())
      << "the sample is the same bytes each time it is made";
}

// A journal of the knowledge base replaced would, once valid, roll its bytes
// into the new one.
TEST(SampleTest, TheJournalOfAReplacedKnowledgeBaseGoesWithIt) {
  testing_support::TempDir dir;
  ASSERT_EQ(Kbtool({"sample", dir.path()}).Code, 0);
  const std::string data = dir.File("Delphi-E.DAT");
  kelmar::TUndoJournal journal(kelmar::DefaultFileContext(), data, false);
  // The journal covers the data file alone; the other two sizes are given as kNoFile.
  journal.Begin({std::filesystem::file_size(data), kelmar::TUndoJournal::kNoFile, kelmar::TUndoJournal::kNoFile});
  journal.Append(0, 0, std::vector<uint8_t>(64, 0xEE));
  journal.Close();
  ASSERT_EQ(Kbtool({"sample", "--replace", dir.path()}).Code, 0);
  EXPECT_FALSE(std::filesystem::exists(journal.FileName()));
  // The journal file being gone is not enough: the content must also match a sample made where
  // there was no journal.
  EXPECT_EQ(Kbtool({"dump", "--json", data}).Out, Sample::Instance().DumpText());
}

TEST(SampleTest, AKnowledgeBaseInUseIsNotReplaced) {
  testing_support::TempDir dir;
  ASSERT_EQ(Kbtool({"sample", dir.path()}).Code, 0);
  // All three files are kept, so a replacement that stopped halfway would show as well.
  std::map<std::string, std::vector<uint8_t>> before;
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    before[extension] = ReadFile(dir.File(std::string("Delphi-E") + extension));
  {
    // Holds the table open while the command runs. The block closes it again before the files are
    // read for the comparison.
    auto browser = OpenTable(dir.File("Delphi-E.DAT"));
    const TRun run = Kbtool({"sample", "--replace", dir.path()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("KELMAR Engine Error"), std::string::npos) << run.Err;
  }
  for (const auto& [extension, bytes] : before)
    EXPECT_EQ(ReadFile(dir.File("Delphi-E" + extension)), bytes) << extension;
}

TEST(SampleTest, AFolderIsMadeWhenMissing) {
  testing_support::TempDir dir;
  // Neither "a" nor "b" exists yet, so more than one level of folders has to be made.
  const std::string folder = dir.File("a/b");
  ASSERT_EQ(Kbtool({"sample", folder}).Code, 0);
  EXPECT_EQ(CheckTable(folder + "/Delphi-E.DAT"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kbtool
