// The About box and the splash window: version texts from the build, the
// System page from this machine, the pictures taking turns, the credits and
// the link failure box.
#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "about_box.h"
#include "animated_picture.h"
#include "app_test_support.h"
#include "dialog_provider.h"
#include "lightup_label.h"
#include "link_opener.h"
#include "marquee.h"
#include "program_version.h"
#include "splash.h"
#include "window_fixture.h"

namespace {

// Made before the box, which needs the application.
struct TApplicationFirst {
  TApplicationFirst() { app_test::EnsureApplication(); }
};

// Base classes are constructed before members, so inheriting from TApplicationFirst puts
// EnsureApplication ahead of box_. A call in the constructor's body would come too late, because
// the box already exists by then.
class AboutBoxTest : public testing::Test, private TApplicationFirst {
 protected:
  AboutBoxTest() {
    // Records each address instead of starting a browser or mail program; connects_ decides
    // whether the attempt counts as successful.
    ui::SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return connects_;
    });
  }
  // The opener outlives the fixture and its lambda holds this, so it is replaced before the
  // members go.
  ~AboutBoxTest() override { ui::SetUrlOpener({}); }

  // Declared before box_, which is constructed with it; the box is also destroyed first.
  ui::TScriptedDialogProvider dialogs_;
  app::TAboutBox box_{dialogs_};
  std::vector<QUrl> opened_;
  bool connects_ = true;
};

// MemTotal of /proc/meminfo, read here on its own.
std::string MemTotalKB() {
  std::ifstream in("/proc/meminfo");
  std::string key, value;
  // Words are taken in pairs without regard to line ends. This relies on MemTotal being the first
  // line, as the kernel writes it, so that its name and number form the first pair.
  while (in >> key >> value)
    if (key == "MemTotal:") return value;
  return {};
}

// Digits in groups of three, with the locale's separator.
std::string Grouped(const std::string& digits) {
  const std::string separator = QLocale().groupSeparator().toStdString();
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the number of digits left is a multiple of three: 16318464 has 8
    // digits, so separators precede index 2 (6 left) and index 5 (3 left), giving 16,318,464. The
    // test for i > 0 keeps 999 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

TEST_F(AboutBoxTest, SystemPageShowsThisMachine) {
  EXPECT_EQ(box_.txtNum->text(), QString::number(sysconf(_SC_NPROCESSORS_ONLN)));
  const std::string total = MemTotalKB();
  ASSERT_FALSE(total.empty());
  EXPECT_EQ(box_.PhysMem->text().toStdString(), Grouped(total) + " KB");
  // Only the ending is checked, since memory use changes between the box's reading and any reading
  // made here.
  EXPECT_TRUE(box_.FreeRes->text().endsWith(QStringLiteral(" %")));
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(box_.txtPlatform->text(), QStringLiteral("Linux"));
  EXPECT_EQ(box_.txtMajor->text(), QString::fromLatin1(names.release).section(u'.', 0, 0));
  // The second cut removes a suffix that follows the minor number directly: 6.1-rc3 gives 1-rc3
  // and then 1.
  EXPECT_EQ(box_.txtMinor->text(), QString::fromLatin1(names.release).section(u'.', 1, 1).section(u'-', 0, 0));
  if (std::string(names.machine) == "x86_64") {
    EXPECT_EQ(box_.txtArch->text(), QStringLiteral("x86-64"));
    // The text depends on the processor, so the test only rules out "0", which the page shows for
    // a type it does not know.
    EXPECT_NE(box_.txtType->text(), QStringLiteral("0"));
  }
}

TEST_F(AboutBoxTest, SystemPageNamesTheCodesItKnowsAndLeavesZeroForOthers) {
  app::TSystemInfo system;
  system.ProcessorArchitecture = 0;
  system.ProcessorType = 586;
  system.NumberOfProcessors = 4;
  // Replaces the machine's own data with fixed values, so the texts can be compared exactly. The
  // load of 75 is passed in, not worked out from the two memory sizes.
  box_.ShowSystemData({16318464, 4079616, 75}, system, {app::kPlatformWindowsNT, 4, 0});
  EXPECT_EQ(box_.txtArch->text(), QStringLiteral("Intel"));
  EXPECT_EQ(box_.txtType->text(), QStringLiteral("Intel Pentium"));
  EXPECT_EQ(box_.txtNum->text(), QStringLiteral("4"));
  EXPECT_EQ(box_.PhysMem->text(), QStringLiteral("16,318,464 KB"));
  EXPECT_EQ(box_.FreeRes->text(), QStringLiteral("75 %"));
  EXPECT_EQ(box_.txtPlatform->text(), QStringLiteral("Windows NT"));
  EXPECT_EQ(box_.txtMajor->text(), QStringLiteral("4"));
  EXPECT_EQ(box_.txtMinor->text(), QStringLiteral("0"));
  system.ProcessorType = 686;
  // Neither type 686 nor platform 7 has a name in the tables, so both fields must fall back to "0"
  // and not keep the names from the call before.
  box_.ShowSystemData({}, system, {7, 0, 0});
  EXPECT_EQ(box_.txtType->text(), QStringLiteral("0"));
  EXPECT_EQ(box_.txtPlatform->text(), QStringLiteral("0"));
}

TEST_F(AboutBoxTest, TheTwoAnimationsTakeTurnsOnTheTimer) {
  // A child widget counts as visible only once its window is shown. Being covered by a sibling
  // does not matter, which is why both pictures report visible at first.
  box_.show();
  EXPECT_EQ(box_.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(box_.size(), QSize(370, 374));
  ASSERT_TRUE(box_.AnimationTimer.isActive());
  EXPECT_EQ(box_.AnimationTimer.interval(), 2500);
  // BookAnimation lies over TreeAnimation until the first turn.
  EXPECT_TRUE(box_.TreeAnimation->isVisible());
  EXPECT_TRUE(box_.BookAnimation->isVisible());
  // Shortens the wait between turns; the real interval has been checked above. Each turn needs the
  // event loop, which the QTRY macros run while they wait.
  box_.AnimationTimer.setInterval(5);
  QTRY_VERIFY_WITH_TIMEOUT(!box_.BookAnimation->isVisible(), 5000);
  EXPECT_TRUE(box_.TreeAnimation->isVisible());
  EXPECT_TRUE(box_.TreeAnimation->Animating());
  QTRY_VERIFY_WITH_TIMEOUT(box_.BookAnimation->isVisible(), 5000);
  EXPECT_FALSE(box_.TreeAnimation->isVisible());
}

TEST_F(AboutBoxTest, CreditsHidePicturesAndLinksUntilScrolledThroughAndStartAgain) {
  box_.show();
  const std::vector<QWidget*> extras = {box_.CreditsDrumPicture, box_.CreditsQuillPicture, box_.CreditsBookPicture,
                                        box_.CreditsWebSiteLink, box_.CreditsQtLink,       box_.CreditsZlibLink};
  auto shown = [&] {
    int n = 0;
    for (QWidget* w : extras) n += w->isVisible();
    return n;
  };
  // Speed and step are set before the page is opened, because opening it starts the scrolling.
  box_.Credits->SetInterval(1);
  box_.Credits->SetStepSize(8);
  box_.Pages->setCurrentIndex(2);
  EXPECT_EQ(shown(), 0);
  EXPECT_TRUE(box_.Credits->Active());
  // The text starts just below the visible area. No events have run since the page change, so the
  // marquee cannot have moved yet.
  EXPECT_EQ(box_.Credits->TextTop(), box_.Credits->height());
  QTest::qWait(50);
  EXPECT_EQ(shown(), 0);  // still scrolling
  // Six is the number of widgets in extras: all of them have to come back once the text has
  // scrolled through.
  QTRY_COMPARE_WITH_TIMEOUT(shown(), 6, 20000);
  EXPECT_FALSE(box_.Credits->Active());

  // Going to another page first is necessary, since selecting the current page again signals no
  // change and would not restart the credits.
  box_.Pages->setCurrentIndex(3);
  box_.Pages->setCurrentIndex(2);
  EXPECT_EQ(shown(), 0);
  EXPECT_TRUE(box_.Credits->Active());
  EXPECT_EQ(box_.Credits->TextTop(), box_.Credits->height());
}

TEST_F(AboutBoxTest, LinksOpenTheWebOrStartAMailAndTellWhenTheyCannot) {
  box_.show();
  QTest::mouseClick(box_.WebSiteLink, Qt::LeftButton);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].scheme(), QStringLiteral("http"));
  EXPECT_EQ(opened_[0].host(), box_.WebSiteLink->text());
  QTest::mouseClick(box_.MailLink, Qt::LeftButton);
  ASSERT_EQ(opened_.size(), 2u);
  // QUrl::toString gives the readable form by default, with encoded spaces turned back into
  // spaces, so the subject can be compared as plain text.
  EXPECT_EQ(opened_[1].toString(), QStringLiteral("mailto:") + box_.MailLink->text() + QStringLiteral("?subject=") +
                                       QString::fromLatin1(app::kFeedbackSubject));
  EXPECT_TRUE(box_.WebLauncher.Url.isEmpty());
  EXPECT_TRUE(dialogs_.Questions().empty());

  // From here the opener still records the address but reports failure, so each of the two clicks
  // must lead to one error box.
  connects_ = false;
  QTest::mouseClick(box_.KnowledgeBaseLink, Qt::LeftButton);
  QTest::mouseClick(box_.MailLink, Qt::LeftButton);
  ASSERT_EQ(dialogs_.Questions().size(), 2u);
  for (const auto& question : dialogs_.Questions()) {
    EXPECT_EQ(question.Message, ui::TMessageKind::mkError);
    EXPECT_EQ(question.Caption, QStringLiteral("Error"));
    EXPECT_EQ(question.Text, QStringLiteral("Impossible to Connect..."));
  }
}

TEST_F(AboutBoxTest, VersionFromTheBuildAndReleaseNotesForIt) {
  EXPECT_EQ(box_.VersionText->text(), QString::fromUtf8(app::kProgramVersion));
  EXPECT_TRUE(box_.CopyrightText->text().contains(QString::fromUtf8(app::kReleaseDate).left(4)));
  EXPECT_TRUE(box_.WhatsNewText->isReadOnly());
  // The newest block of the notes is this version's.
  const QString notes = box_.WhatsNewText->toPlainText();
  // This offset also serves findBlock below: plain text has one character for each document
  // position, with a line feed for each block end.
  const qsizetype first = notes.indexOf(QStringLiteral("Version "));
  ASSERT_GE(first, 0) << notes.toStdString();
  EXPECT_TRUE(notes.mid(first).startsWith(QStringLiteral("Version ") + QString::fromUtf8(app::kProgramVersion) +
                                          QStringLiteral(" - ") + QString::fromUtf8(app::kReleaseDate)));
  // Headings are coloured and underlined.
  const QTextCharFormat heading =
      box_.WhatsNewText->document()->findBlock(static_cast<int>(first)).begin().fragment().charFormat();
  EXPECT_TRUE(heading.fontUnderline());
  EXPECT_NE(heading.foreground().color(), QColor(Qt::black));

  app::TSplash splash;
  EXPECT_EQ(splash.VersionLabel->text(), QStringLiteral("Version ") + QString::fromUtf8(app::kProgramVersion));
  EXPECT_EQ(splash.ReleaseDateLabel->text(), QString::fromUtf8(app::kReleaseDate));
  // Compares two conditions at once: a picture with several frames must be moving, and one with a
  // single frame must stand still.
  EXPECT_EQ(splash.Quill->FrameCount() > 1, splash.Quill->Animating());
}

// Fonts differ between machines; every text must still fit where it stands.
void ExpectNoTextCut(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // isVisibleTo leaves out labels on tab pages that are not in front. Labels that show a picture
    // have no text to cut.
    if (!label->isVisibleTo(&window) || !label->pixmap().isNull()) continue;
    const QRect inWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
    EXPECT_TRUE(window.rect().contains(inWindow)) << label->text().toStdString();
    // A wrapping label breaks its lines to the width it has, so its preferred width is no lower
    // limit.
    if (!label->wordWrap()) {
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
  }
}

TEST_F(AboutBoxTest, EveryTextFitsOnItsPage) {
  box_.show();
  for (int page = 0; page < box_.Pages->count(); ++page) {
    box_.Pages->setCurrentIndex(page);
    // Ends the credits at once, so that the links they hide while scrolling are measured too.
    box_.CreditsDone();
    QCoreApplication::processEvents();
    ExpectNoTextCut(box_);
  }
  app::TSplash splash;
  splash.show();
  ExpectNoTextCut(splash);
  EXPECT_FALSE(splash.VersionLabel->geometry().intersects(splash.ReleaseDateLabel->geometry()));
}

TEST_F(AboutBoxTest, OkClosesTheBox) {
  box_.show();
  QTest::mouseClick(box_.OkButton, Qt::LeftButton);
  EXPECT_FALSE(box_.isVisible());
  EXPECT_EQ(box_.result(), QDialog::Accepted);
}

class HelpAboutTest : public app_test::WindowFixture {};

TEST_F(HelpAboutTest, HelpAboutShowsANewBoxModally) {
  CreateAndShowWindow();
  QString title;
  bool modal = false;
  // trigger() does not return until the modal box closes, so the checks are queued beforehand and
  // run inside the box's own event loop. The click at the end is what lets trigger() return. If
  // the active window is not an About box, title stays empty.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<app::TAboutBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    modal = box->isModal();
    EXPECT_EQ(box->parent(), window_.get());
    box->OkButton->click();
  });
  window_->HelpAbout->trigger();
  EXPECT_EQ(title, QStringLiteral("About"));
  EXPECT_TRUE(modal);
  EXPECT_EQ(window_->findChild<app::TAboutBox*>(), nullptr);  // released again
}

}  // namespace
