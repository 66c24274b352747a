// The sample's markup: parsing, the faults it reports with file and line,
// the checks over the whole knowledge base, and the rich text it renders.
#include <gtest/gtest.h>

#include "sample_markup.h"

namespace kbtool {
namespace {

constexpr char kTwoTopics[] =
    "%% a comment\n"
    "@topic 7\n"
    "caption: Observer\n"
    "parent: 0\n"
    "sequence: 2\n"
    "status: 17\n"
    "modified: 2024-02-29\n"
    "\n"
    "@tutorial\n"
    "\n"
    "First line\n"
    "@@ not a directive\n"
    "\n\n"
    "@example\n"
    "  indented();\n"
    "@topic 8\n"
    "caption: Events\n"
    "parent: 7\n"
    "sequence: 1\n"
    "modified: 2024-03-01\n"
    "@notes\n"
    "n\n"
    "@tutorial\n"
    "t\n"
    "@example\n"
    "e\n";

TEST(SampleMarkupTest, ParsesTopicsWithTheirSettingsAndSections) {
  const std::vector<TSampleTopic> topics = ParseSampleTopics(kTwoTopics, "two.txt");
  ASSERT_EQ(topics.size(), 2u);
  const TSampleTopic& t = topics[0];
  EXPECT_EQ(t.Id, 7);
  EXPECT_EQ(t.Caption, "Observer");
  EXPECT_EQ(t.Sequence, 2);
  EXPECT_EQ(t.Status, 17);
  EXPECT_EQ(t.Modified.Year, 2024);
  EXPECT_EQ(t.Modified.Day, 29);
  // A doubled @ at the start of a line stands for one literal @, which would otherwise open a
  // directive.
  EXPECT_EQ(t.Tutorial, "First line\n@ not a directive") << "blank lines around a section are dropped";
  EXPECT_EQ(t.Example, "  indented();") << "listings keep their indentation";
  EXPECT_EQ(t.Where, "two.txt:2");
  EXPECT_EQ(topics[1].Status, 1) << "an ordinary topic by default";
  EXPECT_EQ(topics[1].Notes, "n");
  EXPECT_NO_THROW(ValidateSampleTopics(topics));
}

// Message is the whole text of the exception, compared for equality, so a changed wording or line
// number fails the test.
struct Fault {
  const char* Text;
  const char* Message;
};

TEST(SampleMarkupTest, FaultsNameFileAndLine) {
  const std::vector<Fault> faults = {
      {"text\n", "f.txt:1: text before the first @topic"},
      {"@topic x\n", "f.txt:1: @topic needs a positive ID"},
      {"@topic 0\n", "f.txt:1: @topic needs a positive ID"},
      {"@topic 1\ncolour: red\n", "f.txt:2: unknown setting colour"},
      {"@topic 1\nparent: -1\n", "f.txt:2: bad value for parent: -1"},
      {"@topic 1\nmodified: 2023-02-29\n", "f.txt:2: bad value for modified: 2023-02-29"},
      {"@topic 1\nstatus 3\n", "f.txt:2: a setting needs \"name: value\""},
      {"@topic 1\ncaption: a\ncaption: b\n", "f.txt:3: a second caption"},
      {"@topic 1\n@tutorial\nx\n@tutorial\n", "f.txt:4: a second @tutorial"},
      {"@topic 1\n@summary\n", "f.txt:2: unknown directive @summary"},
      {"@example\n", "f.txt:1: a section before the first @topic"},
  };
  for (const Fault& f : faults) {
    try {
      ParseSampleTopics(f.Text, "f.txt");
      // Reached when nothing was thrown. It records a failure without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << f.Text;
    } catch (const ESampleError& e) {
      EXPECT_EQ(std::string(e.what()), f.Message) << f.Text;
    }
  }
}

// Makes a topic with all that the checks ask of a single one, so that a case can break one rule at
// a time. Where becomes "w:4" for ID 4, the prefix the expected messages carry.
TSampleTopic Topic(int32_t id, int32_t parent, int32_t sequence, std::string caption) {
  TSampleTopic t;
  t.Id = id;
  t.Parent = parent;
  t.Sequence = sequence;
  t.Caption = std::move(caption);
  t.Modified = {2024, 1, 1};
  t.Tutorial = "t";
  t.Example = "e";
  t.Where = "w:" + std::to_string(id);
  return t;
}

TEST(SampleMarkupTest, TheKnowledgeBaseChecks) {
  // Topic 3 lies under 2 and 2 under 1, which is the deepest nesting allowed; the first case below
  // hangs a topic under 3 and must fail.
  std::vector<TSampleTopic> base = {Topic(1, 0, 1, "A"), Topic(2, 1, 1, "B"), Topic(3, 2, 1, "C")};
  EXPECT_NO_THROW(ValidateSampleTopics(base)) << "three levels";
  struct Case {
    const char* Name;
    std::function<void(std::vector<TSampleTopic>&)> Change;
    const char* Message;
  };
  // An added topic collides in one respect only. The second ID 2 comes with a free caption and a
  // free place, and the shared place, parent 1 with sequence 1, is the one topic B holds. The long
  // caption has 251 characters, one more than the field's 250.
  const std::vector<Case> cases = {
      {"a fourth level", [](auto& t) { t.push_back(Topic(4, 3, 1, "D")); }, "w:4: deeper than three levels"},
      {"a missing parent", [](auto& t) { t.push_back(Topic(4, 9, 1, "D")); }, "w:4: parent 9 does not exist"},
      {"a second ID", [](auto& t) { t.push_back(Topic(2, 0, 2, "D")); }, "w:2: ID 2 is used twice"},
      {"a second caption", [](auto& t) { t.push_back(Topic(4, 0, 2, "A")); }, "w:4: caption \"A\" is used twice"},
      {"a shared place", [](auto& t) { t.push_back(Topic(4, 1, 1, "D")); },
       "w:4: two topics with one parent share a sequence number"},
      {"no example", [](auto& t) { t[0].Example.clear(); }, "w:1: no @example"},
      {"a status without a picture", [](auto& t) { t[0].Status = 35; }, "w:1: status outside the pictures 0 to 34"},
      {"a caption too long", [](auto& t) { t[0].Caption = std::string(251, 'x'); },
       "w:1: the caption does not fit the Topic field"},
      {"a caption outside the code page", [](auto& t) { t[0].Caption = "\xE2\x86\x92"; },
       "w:1: the caption does not fit the Topic field"},
  };
  for (const Case& c : cases) {
    // Every case changes a fresh copy, so the fault of one does not reach the next.
    std::vector<TSampleTopic> topics = base;
    c.Change(topics);
    try {
      ValidateSampleTopics(topics);
      ADD_FAILURE() << "accepted " << c.Name;
    } catch (const ESampleError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
    }
  }
}

// The body of a rendered text, between the header and the closing brace.
std::string Body(const std::string& rtf) {
  const size_t start = rtf.find("\\viewkind4\\uc1");
  EXPECT_NE(start, std::string::npos);
  EXPECT_TRUE(rtf.ends_with("}\r\n"));
  // The marker is 14 characters long and the closing "}\r\n" 3. In a text of 100 characters with
  // the marker at 50, the body is the 33 characters from 64 on.
  return rtf.substr(start + 14, rtf.size() - start - 14 - 3);
}

// Stands in for the knowledge base when links are resolved. It knows one caption, so a link to any
// other name must be refused.
std::optional<int32_t> Lookup(std::string_view caption) {
  if (caption == "Observer") return 61;
  return std::nullopt;
}

TEST(SampleMarkupTest, RendersBlocksAndInlineMarks) {
  struct Case {
    const char* Markup;
    const char* Body;
  };
  // A single line break becomes a space and an empty line starts a new paragraph. Bold marks
  // inside a heading vanish, as the heading is bold already. An indented line continues its
  // bullet, and an unindented one ends the list. Rich text takes one space after a control word as
  // its end, which is why two spaces follow \b0 where one is shown.
  const std::vector<Case> cases = {
      {"plain\ntext", "\\pard\\sa80\\f0\\fs20 plain text\\par\r\n"},
      {"a\n\nb", "\\pard\\sa80\\f0\\fs20 a\\par\r\n\\pard\\sa80\\f0\\fs20 b\\par\r\n"},
      {"**b** __i__ `c` !!r!!", "\\pard\\sa80\\f0\\fs20 \\b b\\b0  \\i i\\i0  \\f1 c\\f0  \\cf2 r\\cf0 \\par\r\n"},
      {"= Title **x**", "\\pard\\sb120\\sa80\\cf1\\b\\f0\\fs28 Title x\\b0\\cf0\\fs20\\par\r\n"},
      {"== Part", "\\pard\\sb80\\sa60\\cf1\\b\\f0\\fs24 Part\\b0\\cf0\\fs20\\par\r\n"},
      {"* one\n  more\nafter",
       "\\pard{\\pntext\\f2\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'b7}}\\fi-"
       "360\\li360\\sa40\\f0\\fs20 "
       "one more\\par\r\n\\pard\\sa80\\f0\\fs20 after\\par\r\n"},
      {"| if (a) {\\n}", "\\pard\\li360\\f1\\fs18 if (a) \\{\\\\n\\}\\f0\\fs20\\par\r\n"},
      {"see [[Observer]].", "\\pard\\sa80\\f0\\fs20 see Observer (www.quillon/61).\\par\r\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \\** {x}", "\\pard\\sa80\\f0\\fs20 caf\\'e9 \\'80 ** \\{x\\}\\par\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(RenderRichText(c.Markup, Lookup)), c.Body) << c.Markup;
}

TEST(SampleMarkupTest, RefusesWhatItCannotRender) {
  // Covers marks left open, an unknown caption and a character that cannot be written. A link with
  // a letter or hyphen directly after it is refused too, while the full stop in the test above is
  // accepted.
  for (const char* markup :
       {"**open", "a [[Nobody]]", "a [[Observer", "[[Observer]]s", "[[Observer]]-like", "\xE2\x86\x92", "`x"})
    EXPECT_THROW(RenderRichText(markup, Lookup), ESampleError) << markup;
}

TEST(SampleMarkupTest, ListingsAreMonospacedWithCommentsInColour) {
  // The colour runs from the slashes to the end of the line, a tab becomes a control word, and the
  // final line break adds no empty paragraph.
  EXPECT_EQ(Body(RenderCodeListing("a = b;  // why\n\tx{};\n")),
            "\\pard\\f1\\fs18 a = b;  \\cf3 // why\\cf0 \\par\r\n\\tab x\\{\\};\\par\r\n");
}

TEST(SampleMarkupTest, LinksHaveTheMarkerSeparatorAndId) {
  EXPECT_EQ(TopicLinkText(12), "www.quillon/12");
  // The marker is 11 characters long, so the separator is at index 11 and the ID starts at 12.
  EXPECT_EQ(TopicLinkText(12).substr(0, 11), kTopicLinkMarker);
}

}  // namespace
}  // namespace kbtool
