#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "quillon_application.h"
#include "splash.h"

namespace {

TEST(SplashTest, LosingActivationRestoresTheCursorAndReleasesTheWindow) {
  app_test::EnsureApplication();
  QPointer<app::TSplash> splash = new app::TSplash;
  app::SplashWindow = splash;
  splash->ShowNow();
  EXPECT_EQ(splash->size(), QSize(376, 433));
  EXPECT_FALSE(splash->testAttribute(Qt::WA_QuitOnClose));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  splash->FormDeactivate();
  EXPECT_EQ(app::SplashWindow, nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_FALSE(splash.isNull());  // released only after the handler returns
  EXPECT_FALSE(splash->isVisible());
  // Deferred deletes are delivered by hand, since no event loop runs here; the QPointer then turns
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(splash.isNull());
}

// A box the start-up shows while the splash is up: the splash is hidden and
// released first, so that the box neither runs under it nor, as its child,
// goes with it when it would lose the activation to the box.
TEST(SplashTest, ABoxAtStartUpReleasesTheSplashFirst) {
  app_test::EnsureApplication();
  app::TQuillonApplication::Instance()->SetDialogs(nullptr);  // the Qt dialogs
  QPointer<app::TSplash> splash = new app::TSplash;
  app::SplashWindow = splash;
  splash->ShowNow();
  bool splashGone = false;
  QTimer::singleShot(0, [&splash, &splashGone] {
    splashGone = splash.isNull() && !app::SplashWindow;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(app::ApplicationDialogs().MessageBox(splash, ui::TMessageKind::mkError, "Quillon", "Failed",
                                                 ui::mbOK | ui::mbCancel),
            ui::mbOK);
  EXPECT_TRUE(splashGone);
}

}  // namespace
