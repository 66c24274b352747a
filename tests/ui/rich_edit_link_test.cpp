// Links in the rich editor: how they show, what a click on one does, and
// which links the desktop's opener gets.
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_error.h"
#include "link_opener.h"
#include "rich_edit.h"
#include "ui_test_support.h"

namespace {

using ui::TRichEdit;

// Keeps the expected values plain std::string, which GoogleTest prints readably when a check
// fails.
std::string Str(const QString& s) { return s.toStdString(); }

// The desktop's opener, replaced for the duration of a test.
class TRecordingOpener {
 public:
  // SetUrlOpener hands back the opener it replaces, which is kept for the destructor. The new one
  // captures this, so the recorder has to stay alive and in place while it is installed.
  TRecordingOpener() {
    previous_ = ui::SetUrlOpener([this](const QUrl& url) {
      // Recorded before the possible throw, so an attempt that fails is counted too.
      opened.push_back(url.toString().toStdString());
      // The pointer is null when no override cursor is set. It has to be read here, because the
      // cursor is expected to be gone again once the click returns.
      const QCursor* cursor = QApplication::overrideCursor();
      cursorWhileOpening = cursor ? std::optional(cursor->shape()) : std::nullopt;
      if (fail) throw std::runtime_error("no browser");
      return true;
    });
  }
  ~TRecordingOpener() { ui::SetUrlOpener(previous_); }
  // A copy would put the previous opener back when it is destroyed, while the first recorder is
  // still in use.
  TRecordingOpener(const TRecordingOpener&) = delete;
  TRecordingOpener& operator=(const TRecordingOpener&) = delete;

  std::vector<std::string> opened;
  // Empty until a link is opened, and also when it was opened without an override cursor.
  std::optional<Qt::CursorShape> cursorWhileOpening;
  bool fail = false;

 private:
  ui::TUrlOpener previous_;
};

// Runs a real, visible editor. A test loads RTF with Show, finds a link's place with Middle and
// presses there with Click; the editor then calls OnURLOpen, which notes the link and passes the
// flag on to the test's own handler_.
class RichEditLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::EnsureApplication();
    editor_ = std::make_unique<TRichEdit>();
    editor_->resize(600, 300);
    editor_->show();
    // Clicks are aimed at positions on screen, so the window has to be shown before a test relies
    // on them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    // The link and the flag are noted before handler_ runs, so they are kept even if it throws.
    // Without a handler_ the flag stays as the editor set it.
    editor_->OnURLOpen = [this](TRichEdit&, const QString& link, bool& useDefault) {
      clicked_.push_back(Str(link));
      useDefaultSeen_ = useDefault;
      if (handler_) handler_(useDefault);
    };
  }

  void Show(const QByteArray& rtf) { editor_->SetContentBytes(rtf); }

  // For texts with a single link. The check is not a fatal one, since GoogleTest allows those only
  // in functions that return void.
  const ui::TDocumentLink& OnlyLink() {
    EXPECT_EQ(editor_->Links().size(), 1u);
    return editor_->Links().front();
  }

  // In viewport coordinates, so the result holds only until the editor scrolls or its text
  // changes.
  QPoint Middle(const ui::TDocumentLink& link) { return editor_->LinkRect(link).center(); }

  // Sent to the viewport, not the editor, because a Qt scroll area receives its mouse events
  // there.
  void Click(QPoint at) { QTest::mouseClick(editor_->viewport(), Qt::LeftButton, Qt::NoModifier, at); }

  std::unique_ptr<TRichEdit> editor_;
  std::vector<std::string> clicked_;
  // Starts false, so finding it true proves that the editor passed true.
  bool useDefaultSeen_ = false;
  // Set by tests that want to clear the flag or throw; left empty, the link goes on to the default
  // opener.
  std::function<void(bool& useDefault)> handler_;
};

TEST_F(RichEditLinkTest, TopicLinksInStoredTextAreDetectedAsOneLinkEach) {
  Show("{\\rtf1 Read www.\\b quillon\\b0 /12 first.\\par Then www.quillon/7.\\par}");
  ASSERT_EQ(editor_->Links().size(), 2u);
  EXPECT_EQ(Str(editor_->Links()[0].Text), "www.quillon/12") << "a change of format inside is no end";
  EXPECT_EQ(Str(editor_->Links()[1].Text), "www.quillon/7");
  // Start counts from the beginning of the whole text, not of the link's own paragraph.
  EXPECT_EQ(editor_->Links()[1].Start, static_cast<int>(editor_->Text().indexOf(u"www.quillon/7")));
}

// The link look is laid over the text as extra selections, which are not part of the document.
// Were it set as character format, underline and colour would end up in the saved RTF.
TEST_F(RichEditLinkTest, LinksAddNoMarkupToTheSavedText) {
  const QByteArray rtf = "{\\rtf1 See http://a.example/x here.\\par}";
  Show(rtf);
  EXPECT_EQ(editor_->Links().size(), 1u);
  const QByteArray saved = editor_->ContentBytes();
  EXPECT_FALSE(saved.contains("HYPERLINK")) << saved.toStdString();
  EXPECT_FALSE(saved.contains("\\ul")) << saved.toStdString();
  EXPECT_FALSE(saved.contains("\\cf")) << saved.toStdString();
  // But they are shown as links.
  const auto selections = editor_->extraSelections();
  ASSERT_EQ(selections.size(), 1);
  EXPECT_TRUE(selections[0].format.fontUnderline());
  EXPECT_EQ(selections[0].cursor.selectedText(), QStringLiteral("http://a.example/x"));
}

// Links stacked on the lines of one paragraph, each under the one before,
// below paragraphs that put its lines at fractions of a pixel: every one of
// them is drawn in the link colour.
TEST_F(RichEditLinkTest, EveryLinkOfAWrappedParagraphIsDrawnAsALink) {
  QByteArray links;
  for (int id = 1; id <= 30; ++id) links += "www.quillon/" + QByteArray::number(id) + " ";
  // The mask drops the alpha byte, so that only red, green and blue are compared.
  const QRgb linkColour = editor_->palette().color(QPalette::Link).rgb() & 0xFFFFFF;
  // \sa counts twentieths of a point: 50 is 2.5 points, or about 3.33 pixels at 96 dpi, which
  // moves the next paragraph off whole pixels. 0 is the plain case.
  for (int space : {0, 50, 70, 100}) {
    SCOPED_TRACE(space);
    Show("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\\sa" + QByteArray::number(space) + " Lead.\\par\\sa0 " +
         links + "\\par}");
    // If some links went undetected, the loop below would pass without having looked at them.
    ASSERT_EQ(editor_->Links().size(), 30u);
    const QImage picture = editor_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const ui::TDocumentLink& link : editor_->Links()) {
      // Cut to the picture, as pixels outside it cannot be read.
      const QRect rect = editor_->LinkRect(link) & picture.rect();
      if (rect.isEmpty()) continue;  // scrolled out of view
      int inLinkColour = 0;
      // QRect's bottom and right are the last row and column inside it, hence <=.
      for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
          inLinkColour += (picture.pixel(x, y) & 0xFFFFFF) == linkColour;
      // One row of underline gives roughly as many coloured pixels as the link is wide. Asking for
      // half, 40 for a link 80 wide, leaves room for gaps but fails if the underline is missing.
      EXPECT_GE(inLinkColour, rect.width() / 2) << Str(link.Text);  // its underline at least
    }
  }
}

TEST_F(RichEditLinkTest, LinksFollowTheTextAsItIsTyped) {
  editor_->SetText("visit ");
  // "visit " has six characters, so the caret stands at its end.
  editor_->SetSelStart(6);
  QTest::keyClicks(editor_.get(), "www.quillon/3");
  EXPECT_EQ(Str(OnlyLink().Text), "www.quillon/3");
  QTest::keyClicks(editor_.get(), " ");
  QTest::keyClick(editor_.get(), Qt::Key_Left);
  QTest::keyClick(editor_.get(), Qt::Key_Backspace);
  EXPECT_EQ(Str(OnlyLink().Text), "www.quillon/");
  editor_->SelectAll();
  QTest::keyClick(editor_.get(), Qt::Key_Delete);
  EXPECT_TRUE(editor_->Links().empty());
}

TEST_F(RichEditLinkTest, AClickOnALinkCallsTheHandlerWithItsText) {
  Show("{\\rtf1 Go to www.quillon/12 now.\\par}");
  // Clearing the flag keeps the click from reaching the desktop's real opener, as no recorder is
  // installed in this test.
  handler_ = [](bool& useDefault) { useDefault = false; };
  Click(Middle(OnlyLink()));
  EXPECT_EQ(clicked_, (std::vector<std::string>{"www.quillon/12"}));
  EXPECT_TRUE(useDefaultSeen_) << "the flag starts true";
}

TEST_F(RichEditLinkTest, ClicksBesideALinkAreNoLinkClicks) {
  Show("{\\rtf1 Go to www.quillon/12\\par second line\\par}");
  const ui::TDocumentLink link = OnlyLink();
  const QRect rect = editor_->LinkRect(link);
  handler_ = [](bool& useDefault) { useDefault = false; };
  // These three points have a link character as near neighbour, so a test for the closest text
  // position alone would wrongly count them as hits.
  Click(QPoint(rect.left() - 10, rect.center().y()));                   // on "to"
  Click(QPoint(rect.right() + 150, rect.center().y()));                 // past the line's end
  Click(QPoint(rect.center().x(), rect.center().y() + rect.height()));  // the line below
  EXPECT_TRUE(clicked_.empty());
  // Both ends of the link are still on it.
  Click(QPoint(rect.left() + 1, rect.center().y()));
  // One pixel inside each edge; the count of two shows that both clicks arrived.
  Click(QPoint(rect.right() - 1, rect.center().y()));
  EXPECT_EQ(clicked_.size(), 2u);
}

TEST_F(RichEditLinkTest, LinksAreFoundWhereTheyAreShownInAScrolledText) {
  QByteArray rtf = "{\\rtf1 ";
  // Sixty lines do not fit the 300 pixel high editor, so the link starts out below the visible
  // part.
  for (int i = 0; i < 60; ++i) rtf += "line\\par ";
  rtf += "www.quillon/99\\par}";
  Show(rtf);
  handler_ = [](bool& useDefault) { useDefault = false; };
  const ui::TDocumentLink link = OnlyLink();
  // Taken before scrolling to compare with the later point: the same link object must give a new
  // place once the scroll bar has moved.
  const QPoint unscrolled = Middle(link);
  editor_->verticalScrollBar()->setValue(editor_->verticalScrollBar()->maximum());
  // Without a real scroll the rest of the test would prove nothing.
  ASSERT_GT(editor_->verticalScrollBar()->value(), 0);
  const QPoint scrolled = Middle(link);
  ASSERT_TRUE(editor_->viewport()->rect().contains(scrolled));
  Click(scrolled);
  EXPECT_EQ(clicked_, (std::vector<std::string>{"www.quillon/99"}));
  EXPECT_NE(unscrolled, scrolled);
}

TEST_F(RichEditLinkTest, PressAndReleaseMustBeOnTheSameLink) {
  Show("{\\rtf1 www.quillon/1 and www.quillon/2\\par}");
  ASSERT_EQ(editor_->Links().size(), 2u);
  handler_ = [](bool& useDefault) { useDefault = false; };
  // Press and release are sent separately because mouseClick does both at one point.
  QTest::mousePress(editor_->viewport(), Qt::LeftButton, Qt::NoModifier, Middle(editor_->Links()[0]));
  QTest::mouseRelease(editor_->viewport(), Qt::LeftButton, Qt::NoModifier, Middle(editor_->Links()[1]));
  EXPECT_TRUE(clicked_.empty());
  QTest::mouseClick(editor_->viewport(), Qt::RightButton, Qt::NoModifier, Middle(editor_->Links()[0]));
  EXPECT_TRUE(clicked_.empty()) << "only the left button follows links";
}

TEST_F(RichEditLinkTest, UseDefaultOpensTheLinkUnderTheBusyCursorAndRestoresIt) {
  TRecordingOpener opener;
  Show("{\\rtf1 See www.example.org/page now.\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://www.example.org/page"}));
  EXPECT_EQ(opener.cursorWhileOpening, std::optional(Qt::WaitCursor));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RichEditLinkTest, WithoutAHandlerLinksOpenByDefault) {
  TRecordingOpener opener;
  // Removes the fixture's callback altogether, unlike an empty handler_, which still leaves one in
  // place.
  editor_->OnURLOpen = nullptr;
  Show("{\\rtf1 mailto:someone@example.org\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"mailto:someone@example.org"}));
}

TEST_F(RichEditLinkTest, AHandlerThatClearsTheFlagKeepsTheLinkFromOpening) {
  TRecordingOpener opener;
  handler_ = [](bool& useDefault) { useDefault = false; };
  Show("{\\rtf1 http://a.example\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(clicked_.size(), 1u);
  EXPECT_TRUE(opener.opened.empty());
}

// The handler's abort must end the click before the opener is reached. clicked_ still holds one
// entry because the fixture notes the link before it calls handler_.
TEST_F(RichEditLinkTest, ASilentAbortStopsEverythingWithoutAMessage) {
  TRecordingOpener opener;
  ui_test::TCaughtExceptions caught;
  handler_ = [](bool&) { platform::Abort(); };
  Show("{\\rtf1 www.quillon/12\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(clicked_.size(), 1u);
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(caught.Messages().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Unlike the silent abort, this exception's text must reach the user, and exactly once. The link
// is not opened although the handler left the flag true.
TEST_F(RichEditLinkTest, OtherFailuresOfTheHandlerAreShownAndTheLinkStaysClosed) {
  TRecordingOpener opener;
  ui_test::TCaughtExceptions caught;
  handler_ = [](bool&) { throw platform::EConvertError("'x' is not a valid integer value"); };
  Show("{\\rtf1 www.quillon/x\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(caught.Messages(), (std::vector<std::string>{"'x' is not a valid integer value"}));
}

// The exception comes from the opener while the busy cursor is set. If the cursor were not
// restored on that path, the whole application would go on showing it.
TEST_F(RichEditLinkTest, AFailingOpenerRestoresTheCursorAndIsShown) {
  TRecordingOpener opener;
  opener.fail = true;
  ui_test::TCaughtExceptions caught;
  Show("{\\rtf1 https://a.example\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(caught.Messages(), (std::vector<std::string>{"no browser"}));
}

TEST_F(RichEditLinkTest, LinksThatCouldStartAProgramAreRefused) {
  TRecordingOpener opener;
  QSignalSpy refused(editor_.get(), &TRichEdit::LinkRefused);
  Show("{\\rtf1 file:///usr/bin/xterm telnet://host gopher://hole\\par}");
  ASSERT_EQ(editor_->Links().size(), 3u);
  // A copy, so that the loop does not depend on the editor's own list while the clicks are
  // handled.
  const std::vector<ui::TDocumentLink> links = editor_->Links();
  for (const auto& link : links) Click(Middle(link));
  // Refusal comes after the handler, which leaves a program free to deal with such links itself.
  EXPECT_EQ(clicked_.size(), 3u) << "the handler still hears of them";
  EXPECT_TRUE(opener.opened.empty());
  ASSERT_EQ(refused.count(), 3);
  // The signal carries the link's text as its first argument.
  EXPECT_EQ(refused.at(0).at(0).toString(), QStringLiteral("file:///usr/bin/xterm"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RichEditLinkTest, ReadOnlyEditorsFollowLinksToo) {
  // Set before the text is loaded: read-only keeps out typing, not SetContentBytes.
  editor_->SetReadOnly(true);
  handler_ = [](bool& useDefault) { useDefault = false; };
  Show("{\\rtf1 Go to www.quillon/12 now.\\par}");
  Click(Middle(OnlyLink()));
  EXPECT_EQ(clicked_, (std::vector<std::string>{"www.quillon/12"}));
}

TEST_F(RichEditLinkTest, TheMouseShowsAPointingHandOverLinksOnly) {
  Show("{\\rtf1 plain words www.quillon/12\\par}");
  const QRect rect = editor_->LinkRect(OnlyLink());
  // Compared with later instead of a fixed shape, so the test does not rely on the editor's usual
  // cursor.
  const Qt::CursorShape before = editor_->viewport()->cursor().shape();
  QTest::mouseMove(editor_->viewport(), rect.center());
  EXPECT_EQ(editor_->viewport()->cursor().shape(), Qt::PointingHandCursor);
  // Five pixels from the left edge lies on the plain words, on the same line as the link.
  QTest::mouseMove(editor_->viewport(), QPoint(5, rect.center().y()));
  EXPECT_EQ(editor_->viewport()->cursor().shape(), before);
}

// ---- Which links the default opener takes ----

struct OpenCase {
  const char* text;
  const char* url;  // nullptr: refused
};

class LinkOpenerCases : public ::testing::TestWithParam<OpenCase> {};

TEST_P(LinkOpenerCases, OpensOnlyWebMailFtpAndNews) {
  // Needed even without an editor, as the recorder asks QApplication for the override cursor.
  ui_test::EnsureApplication();
  TRecordingOpener opener;
  const ui::TOpenLinkResult result = ui::OpenLinkByDefault(QString::fromUtf8(GetParam().text));
  // Result and recorder are checked together: a link reported as refused must not have reached the
  // opener either.
  if (GetParam().url) {
    EXPECT_EQ(result, ui::TOpenLinkResult::Opened) << GetParam().text;
    EXPECT_EQ(opener.opened, (std::vector<std::string>{GetParam().url}));
  } else {
    EXPECT_EQ(result, ui::TOpenLinkResult::Refused) << GetParam().text;
    EXPECT_TRUE(opener.opened.empty()) << GetParam().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, LinkOpenerCases,
    ::testing::Values(OpenCase{"http://a.example/x?y=1", "http://a.example/x?y=1"},
                      OpenCase{"HTTPS://A.example", "https://a.example"},
                      OpenCase{"www.quillon/12", "http://www.quillon/12"},
                      OpenCase{"WWW.Example.org", "http://www.example.org"},
                      OpenCase{"ftp://files.example/pub", "ftp://files.example/pub"},
                      OpenCase{"mailto:me@example.org", "mailto:me@example.org"},
                      OpenCase{"mailto:me@example.org?subject=Hi", "mailto:me@example.org?subject=Hi"},
                      OpenCase{"mailto:me@example.org?attach=/home/me/.ssh/id_rsa", nullptr},
                      OpenCase{"mailto:me@example.org?subject=x&ATTACHMENT=~/x", nullptr},
                      OpenCase{"news:comp.lang.pascal", "news:comp.lang.pascal"},
                      OpenCase{"file:///usr/bin/xterm", nullptr}, OpenCase{"FILE:///etc/passwd", nullptr},
                      OpenCase{"telnet://host", nullptr}, OpenCase{"gopher://hole", nullptr},
                      OpenCase{"javascript:alert(1)", nullptr}, OpenCase{"http:", nullptr},
                      OpenCase{"http:///nohost", nullptr}, OpenCase{"", nullptr}));

}  // namespace
