// Link detection over single paragraphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_detection.h"

namespace {

// Cuts each range that FindLinks reports out of the text, so the tests compare the links' wording
// instead of offsets. Start and Length count QString's UTF-16 units, which is why the cut is made
// before the conversion to UTF-8.
std::vector<std::string> LinksIn(const QString& text) {
  std::vector<std::string> links;
  for (const ui::TLinkRange& range : ui::FindLinks(text))
    links.push_back(text.mid(range.Start, range.Length).toStdString());
  return links;
}

using Links = std::vector<std::string>;

// The marker has a slash and a number after its name; the link must take in both, or a click could
// not tell which topic is meant.
TEST(LinkDetectionTest, TheTopicLinkMarkerIsOneLinkWithItsTarget) {
  const QString link = QStringLiteral("www.quillon/42");
  // Here the link has words on both sides and ends at a space.
  EXPECT_EQ(LinksIn("See " + link + " for the observer."), (Links{"www.quillon/42"}));
  // Here it starts at offset 0 and ends with the text, with no white space to mark either end.
  EXPECT_EQ(LinksIn(link), (Links{"www.quillon/42"}));
}

struct Case {
  // Read as UTF-8, since some cases spell characters outside ASCII as escaped bytes.
  const char* text;
  // The expected links in text order; an empty list means that nothing in the text may be taken
  // for a link.
  Links links;
};

// Holds no state of its own; it only ties the Case parameter to the test below, which each group
// of cases then runs.
class LinkCases : public ::testing::TestWithParam<Case> {};

// Whole lists are compared, so a missing link, an extra one, a wrong order or one character too
// many at either end all fail.
TEST_P(LinkCases, FindsExactlyTheseLinks) {
  EXPECT_EQ(LinksIn(QString::fromUtf8(GetParam().text)), GetParam().links) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, LinkCases,
    ::testing::Values(Case{"http://a.example/x", {"http://a.example/x"}},
                      Case{"https://a.example", {"https://a.example"}},
                      Case{"ftp://files.example/pub", {"ftp://files.example/pub"}},
                      Case{"mailto:me@example.org", {"mailto:me@example.org"}},
                      Case{"file:///etc/passwd", {"file:///etc/passwd"}}, Case{"news:comp.lang", {"news:comp.lang"}},
                      Case{"telnet://host", {"telnet://host"}}, Case{"gopher://hole", {"gopher://hole"}},
                      Case{"www.example.org", {"www.example.org"}}, Case{"irc://chat.example smb://share", {}},
                      Case{"example.org and a.b.c", {}}));

INSTANTIATE_TEST_SUITE_P(LetterCase, LinkCases,
                         ::testing::Values(Case{"HTTP://A.EXAMPLE", {"HTTP://A.EXAMPLE"}},
                                           Case{"MailTo:x@y", {"MailTo:x@y"}},
                                           Case{"WWW.Quillon/7", {"WWW.Quillon/7"}}));

// A link runs to white space only: inner punctuation stays in it.
INSTANTIATE_TEST_SUITE_P(
    Extent, LinkCases,
    ::testing::Values(Case{"http://a.example/p?q=1,2;x=(y)&z=[w]#frag", {"http://a.example/p?q=1,2;x=(y)&z=[w]#frag"}},
                      Case{"www.quillon/12 www.quillon/13", {"www.quillon/12", "www.quillon/13"}},
                      Case{"www.quillon/12\twww.quillon/13", {"www.quillon/12", "www.quillon/13"}},
                      Case{"www.a.example\xC2\xA0next", {"www.a.example"}},
                      Case{"http://a/\xEF\xBF\xBCpicture", {"http://a/"}},
                      Case{"http://a.example/x,y", {"http://a.example/x,y"}},
                      Case{"http://a.example/?u=http://b.example", {"http://a.example/?u=http://b.example"}}));

// Sentence punctuation after a link is not part of it, so a topic link at the
// end of a sentence still names its topic.
INSTANTIATE_TEST_SUITE_P(TrailingPunctuation, LinkCases,
                         ::testing::Values(Case{"Go to www.quillon/12.", {"www.quillon/12"}},
                                           Case{"www.quillon/12, then", {"www.quillon/12"}},
                                           Case{"see http://a.example/x;", {"http://a.example/x"}},
                                           Case{"really www.a.example?!", {"www.a.example"}},
                                           Case{"(see www.quillon/12)", {"www.quillon/12"}},
                                           Case{"(see www.quillon/12).", {"www.quillon/12"}},
                                           Case{"http://w.example/Foo_(bar)", {"http://w.example/Foo_(bar)"}},
                                           Case{"\"http://a.example\"", {"http://a.example"}},
                                           Case{"<http://a.example>", {"http://a.example"}}));

// The prefix must start a word and be followed by something.
INSTANTIATE_TEST_SUITE_P(Boundaries, LinkCases,
                         ::testing::Values(Case{"xhttp://a.example", {}}, Case{"awww.example", {}},
                                           Case{"2www.example", {}}, Case{"-www.a.example", {"www.a.example"}},
                                           Case{"/http://a.example", {"http://a.example"}},
                                           Case{"http: and www. alone", {}}, Case{"www.", {}}, Case{"www..", {}},
                                           Case{"http:.", {}}, Case{"", {}}));

}  // namespace
