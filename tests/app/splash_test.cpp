#include <QApplication>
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
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(splash.isNull());
}

// A box the start-up shows over the splash takes the activation from it, and
// the splash goes while the box runs, taking the box with it: the box is
// answered as closed, and nothing is destroyed twice.
TEST(SplashTest, ABoxOverTheSplashOutlivesTheSplashGoingWhileItRuns) {
  app_test::EnsureApplication();
  app::TQuillonApplication::Instance()->SetDialogs(nullptr);  // the Qt dialogs
  QPointer<app::TSplash> splash = new app::TSplash;
  app::SplashWindow = splash;
  splash->ShowNow();
  QTimer::singleShot(0, [] {
    if (app::SplashWindow) app::SplashWindow->FormDeactivate();
  });
  EXPECT_EQ(app::ApplicationDialogs().MessageBox(splash, ui::TMessageKind::mkError, "Quillon", "Failed",
                                                 ui::mbOK | ui::mbCancel),
            ui::mbCancel);
  EXPECT_TRUE(splash.isNull());
  EXPECT_EQ(app::SplashWindow, nullptr);
}

}  // namespace
