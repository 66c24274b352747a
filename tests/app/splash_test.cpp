/*
 * Checks that a splash window losing activation hides itself, clears its global pointer and drops
 * the wait cursor.
 */
#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "app_test_support.h"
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

}  // namespace
