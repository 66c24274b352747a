// The small controls of the About box: the scrolling text, the link label,
// the animated picture and the web and mail launcher.
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "animated_picture.h"
#include "go_to_web.h"
#include "lightup_label.h"
#include "link_opener.h"
#include "marquee.h"
#include "ui_test_support.h"

namespace {

TEST(MarqueeTest, ScrollsTheTextUpOnceThenStopsAndStartsAgainFromTheBottom) {
  ui_test::EnsureApplication();
  ui::TddgMarquee marquee;
  marquee.resize(200, 60);
  marquee.SetItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
  // The shortest interval keeps the run brief; the long limits further down are there for slow
  // machines.
  marquee.SetInterval(1);
  int done = 0;
  int topWhenDone = 0;
  // The position is taken inside the callback, at the very moment of the report, so the later
  // check does not depend on what the control does afterwards.
  marquee.OnDone = [&](ui::TddgMarquee& sender) {
    ++done;
    topWhenDone = sender.TextTop();
  };
  marquee.show();
  marquee.Start();
  EXPECT_EQ(marquee.TextTop(), 60);  // the text enters at the bottom edge
  EXPECT_TRUE(marquee.Active());
  // The macro runs the event loop while it waits, which the scrolling needs in order to advance.
  QTRY_COMPARE_WITH_TIMEOUT(done, 1, 10000);
  EXPECT_FALSE(marquee.Active());
  // Done exactly when the last line has left at the top.
  EXPECT_EQ(topWhenDone, -marquee.TextHeight());
  // Gives a timer left running by mistake time for many more ticks, any of which could report a
  // second time.
  QTest::qWait(20);
  EXPECT_EQ(done, 1);

  marquee.Start();
  EXPECT_EQ(marquee.TextTop(), 60);
  QTRY_COMPARE_WITH_TIMEOUT(done, 2, 10000);
}

TEST(MarqueeTest, AnEmptyTextIsDoneOnceItWouldHaveLeft) {
  ui_test::EnsureApplication();
  ui::TddgMarquee marquee;
  // With no lines there is just the height of the box to cross, so a low box ends the test soon.
  marquee.resize(100, 5);
  marquee.SetInterval(1);
  int done = 0;
  marquee.OnDone = [&](ui::TddgMarquee&) { ++done; };
  marquee.Start();
  QTRY_COMPARE_WITH_TIMEOUT(done, 1, 5000);
}

TEST(LightupLabelTest, LightsUpUnderTheMouseAndReportsAClickOnlyWhenReleasedOverIt) {
  ui_test::EnsureApplication();
  QWidget window;
  window.resize(300, 100);
  // The window is the parent and deletes the label, so the test must not.
  auto* label = new ui::TLightupLabel(QStringLiteral("www.example.org"), &window);
  label->move(10, 10);
  label->adjustSize();
  window.show();
  EXPECT_TRUE(label->font().underline());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::blue));

  // The events are sent straight to the label, which makes the result independent of where the
  // real pointer is.
  QEnterEvent enter(QPointF(2, 2), QPointF(12, 12), QPointF(12, 12));
  QCoreApplication::sendEvent(label, &enter);
  EXPECT_TRUE(label->LitUp());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::cyan));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(label, &leave);
  EXPECT_FALSE(label->LitUp());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::blue));

  int clicks = 0;
  label->OnClick = [&](ui::TLightupLabel& sender) {
    EXPECT_EQ(&sender, label);
    ++clicks;
  };
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  QTest::mouseClick(label, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  // Pressed over the label, released beside it: no click.
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
  // The release still goes to the label, at a position 20 pixels beyond its right edge. The label
  // itself has to compare that position with its own area.
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() + 20, 2));
  EXPECT_EQ(clicks, 1);
}

TEST(AnimatedPictureTest, MovesOnlyWhileAnimatingAndShown) {
  ui_test::EnsureApplication();
  ui::TAnimatedPicture picture;
  // The pictures are never looked at, just the index of the current one, so their content does not
  // matter. A QPixmap needs the application object, which is why that is made first.
  std::vector<QPixmap> frames(3, QPixmap(8, 8));
  picture.SetFrames(frames);
  picture.SetInterval(1);
  picture.SetAnimating(true);
  // Twenty times the interval: a picture that moved while hidden would very likely have left frame
  // 0 by then.
  QTest::qWait(20);
  EXPECT_EQ(picture.FrameIndex(), 0);  // hidden
  picture.show();
  QTRY_VERIFY_WITH_TIMEOUT(picture.FrameIndex() != 0, 5000);
  picture.SetAnimating(false);
  // Read after the stop, because the picture may have halted at any frame.
  const int stopped = picture.FrameIndex();
  QTest::qWait(20);
  EXPECT_EQ(picture.FrameIndex(), stopped);
}

class GoToWebTest : public testing::Test {
 protected:
  GoToWebTest() {
    ui_test::EnsureApplication();
    // Takes the place of the desktop's opener, so no browser or mail program starts. Each address
    // is recorded and the answer is the one the test has chosen.
    ui::SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return answer_;
    });
  }
  // The opener holds a pointer to this fixture and has to be taken back before the fixture is
  // gone.
  ~GoToWebTest() override { ui::SetUrlOpener({}); }

  std::vector<QUrl> opened_;
  bool answer_ = true;
};

TEST_F(GoToWebTest, OpensTheWebAddressAndReportsWhetherTheDesktopTookIt) {
  ui::TGoToWeb web;
  web.Url = QStringLiteral("www.orba-quillon.example");
  EXPECT_TRUE(web.Execute());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl(QStringLiteral("http://www.orba-quillon.example")));
  answer_ = false;
  EXPECT_FALSE(web.Execute());
  // A link that could start a program is not handed on at all.
  web.Url = QStringLiteral("file:///bin/sh");
  EXPECT_FALSE(web.Execute());
  // The two addresses are from the first two calls, as a refused one is recorded too. The file
  // link has added none, so it was stopped before the opener.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(GoToWebTest, StartsAMessageWithTheSubject) {
  ui::TGoToWeb web;
  web.MailAddress = QStringLiteral("feedback@orba-quillon.example");
  // Left unescaped, the "&" would end the subject within the query. Comparing the decoded value
  // shows that the text arrives whole.
  web.Subject = QStringLiteral("Hi & bye?");
  EXPECT_TRUE(web.SendMail());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(opened_[0].path(), QStringLiteral("feedback@orba-quillon.example"));
  EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), web.Subject);
  // An address that smuggles in an attachment stays an address.
  web.MailAddress = QStringLiteral("a@b.example?attach=/etc/passwd");
  web.SendMail();
  EXPECT_FALSE(opened_.back().query().contains(QStringLiteral("attach")));
  web.MailAddress.clear();
  // Without an address there is nothing to send to, and that is reported as a failure even while
  // the opener would answer true.
  EXPECT_FALSE(web.SendMail());
  answer_ = false;
  web.MailAddress = QStringLiteral("feedback@orba-quillon.example");
  EXPECT_FALSE(web.SendMail());
}

}  // namespace
