// Topic loading without a window: what each form of Content yields for the
// Tutor page and the status bar, and the archive component reset afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.h"
#include "content_archive_writer.h"
#include "content_samples.h"
#include "topic_loader.h"

namespace {

using app::TLoadedTopic;
using app_test::Bytes;
using TKind = TLoadedTopic::TKind;

// Goes by the byte count, so a zero byte inside the content does not cut the copy short.
QByteArray Text(const Bytes& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

class TopicLoaderTest : public testing::Test {
 protected:
  TopicLoaderTest() : topics_(app_test::MakeTopicsTable()) {}

  // The topic's content as the loader reads it from the Content field.
  TLoadedTopic Load(const platform::TVariant& content) {
    app_test::AddTopic(*topics_, {0, 1, 1, 1, "Topic", content, "", ""});
    topics_->Open();
    // Lands on the row just added only while the table holds no other, so a test that loads twice
    // needs a new table in between.
    topics_->MoveFirst();
    return loader_.Load(&topics_->FieldNamed("Content"));
  }

  std::unique_ptr<test::TMemoryDataSet> topics_;
  // Declared before loader_, which is constructed with it. Both work on this one component, so the
  // tests can look at its stream and set its events from outside the loader.
  codec::TContentZip zipper_;
  app::TTopicLoader loader_{zipper_};
};

// The size panel counts the unpacked text, 5000 for the archive, while the form panel gives the
// archive's own byte count. A wrong checksum is a result and not an exception: there is no text,
// the size panel is 14 blanks and the form panel says so.
TEST_F(TopicLoaderTest, EachContentFormYieldsItsTextAndPanelTexts) {
  const Bytes plain = app_test::RichText(500, "Plain words");
  const Bytes packed = app_test::RichText(5000, "Packed words");
  const Bytes archive = codec::MakeContentArchive(packed);
  struct {
    const char* Name;
    platform::TVariant Content;
    TKind Kind;
    QByteArray RichText;
    std::string Size;
    std::string Form;
  } cases[] = {
      {"plain", plain, TKind::tkPlain, Text(plain), " Size: 500", " UnZipped: "},
      {"archive", archive, TKind::tkArchived, Text(packed), " Size: 5000",
       " Zipped: " + std::to_string(archive.size())},
      {"null", platform::TVariant(), TKind::tkNone, {}, std::string(14, ' '), std::string(12, ' ')},
      {"wrong checksum",
       app_test::WithWrongChecksum(archive),
       TKind::tkNotUnpacked,
       {},
       std::string(14, ' '),
       app::kNotUnpackedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Load adds a row and reads the first one, so without a new table a row of an earlier case
    // could be read again.
    topics_ = app_test::MakeTopicsTable();
    const TLoadedTopic topic = Load(c.Content);
    EXPECT_EQ(topic.Kind, c.Kind);
    EXPECT_EQ(topic.HasText(), !c.RichText.isEmpty());
    EXPECT_EQ(topic.RichText, c.RichText);
    EXPECT_EQ(topic.SizeText.toStdString(), c.Size);
    EXPECT_EQ(topic.FormText.toStdString(), c.Form);
    EXPECT_EQ(zipper_.ArchiveStream(), nullptr);
  }
}

TEST_F(TopicLoaderTest, NoFieldReadsAsNoContent) {
  const TLoadedTopic topic = loader_.Load(nullptr);
  EXPECT_EQ(topic.Kind, TKind::tkNone);
  EXPECT_EQ(topic.SizeText, QString(14, ' '));
  EXPECT_EQ(topic.FormText, QString(12, ' '));
}

TEST_F(TopicLoaderTest, ADamagedArchiveRaisesTheArchiveErrorAndLeavesTheComponentReset) {
  const Bytes archive = codec::MakeContentArchive(app_test::RichText(5000, "Packed words"));
  // Sixty bytes are too few for the archive, and unlike a wrong checksum this throws. The stream
  // must be let go on that path too.
  EXPECT_THROW(Load(Bytes(archive.begin(), archive.begin() + 60)), codec::EContentZipError);
  EXPECT_EQ(zipper_.ArchiveStream(), nullptr);
}

TEST_F(TopicLoaderTest, UnpackingReportsItsProgressThroughTheComponent) {
  // Starts at -1, a value no percentage has, so a handler that was not called shows up.
  int last = -1, ends = 0;
  zipper_.OnFilePercentDone = [&](codec::TContentUnZip&, int percent) { last = percent; };
  zipper_.OnEndUnZip = [&](codec::TContentUnZip&, int, const std::string&) { ++ends; };
  Load(codec::MakeContentArchive(app_test::RichText(5000, "Packed words")));
  EXPECT_EQ(last, 100);
  EXPECT_EQ(ends, 1);
}

}  // namespace
