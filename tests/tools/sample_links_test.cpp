// The sample's links as the browser sees them: its RTF reader loads each
// text and its link detection finds every topic link whole, with the marker
// its link handler recognises.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <map>
#include <memory>

#include "link_detection.h"
#include "rtf_reader.h"
#include "sample_writer.h"
#include "topic_link.h"

namespace kbtool {
namespace {

// Lives until the tests are over, then goes before static destructors run.
class TGuiEnvironment : public ::testing::Environment {
 public:
  // When no test called EnsureGuiApplication the pointer is still empty and the reset does
  // nothing.
  void TearDown() override { Application().reset(); }
  // Returned by reference, so that EnsureGuiApplication can fill the same pointer that TearDown
  // empties.
  static std::unique_ptr<QGuiApplication>& Application() {
    static std::unique_ptr<QGuiApplication> instance;
    return instance;
  }
};
::testing::Environment* const kGuiEnvironment = ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

void EnsureGuiApplication() {
  (void)kGuiEnvironment;
  auto& application = TGuiEnvironment::Application();
  if (QGuiApplication::instance()) return;
  // Has to come before the application is built, which picks its platform then. A platform already
  // set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // cannot be plain locals.
  static int argc = 1;
  static char name[] = "tools_tests";
  static char* argv[] = {name, nullptr};
  application = std::make_unique<QGuiApplication>(argc, argv);
}

TEST(SampleLinksTest, EveryLinkIsDetectedWholeAndLeadsToATopic) {
  EnsureGuiApplication();
  const std::vector<TSampleTopic> topics = LoadSampleTopics();
  std::map<std::string, int32_t, std::less<>> ids;
  for (const TSampleTopic& t : topics) ids.emplace(t.Caption, t.Id);
  // The transparent std::less<> of the map lets find take the string_view without building a
  // string.
  const TCaptionLookup lookup = [&](std::string_view caption) -> std::optional<int32_t> {
    auto it = ids.find(caption);
    return it == ids.end() ? std::nullopt : std::optional<int32_t>(it->second);
  };
  for (const TSampleTopic& t : topics) {
    for (const std::string* markup : {&t.Tutorial, &t.Notes}) {
      if (markup->empty()) continue;
      size_t written = 0;
      // Counts the links as written, to be compared with those found after rendering and loading.
      for (size_t at = markup->find("[["); at != std::string::npos; at = markup->find("[[", at + 2)) ++written;
      const std::string rtf = RenderRichText(*markup, lookup);
      QTextDocument document;
      rtf::ReadRTF(QByteArrayView(rtf.data(), static_cast<qsizetype>(rtf.size())), document);
      size_t found = 0;
      for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (const ui::TLinkRange& range : ui::FindLinks(text)) {
          const QString link = text.mid(range.Start, range.Length);
          if (!link.startsWith(QString::fromLatin1(kTopicLinkMarker))) continue;
          ++found;
          bool ok = false;
          const int id = link.mid(12).toInt(&ok);
          EXPECT_TRUE(ok) << t.Caption << ": " << link.toStdString();
          EXPECT_TRUE(std::any_of(topics.begin(), topics.end(), [id](const TSampleTopic& x) { return x.Id == id; }))
              << t.Caption << ": " << link.toStdString();
        }
      }
      // A link that was missed or run together with another shows up here, since the checks above
      // see only the links that were found.
      EXPECT_EQ(found, written) << t.Caption;
    }
  }
}

}  // namespace
}  // namespace kbtool
