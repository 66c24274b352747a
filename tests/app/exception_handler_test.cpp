/*
 * Delivers events to an object whose handler throws and checks what the application object then
 * shows to the user. The fixture puts a scripted dialog provider in place before each test, so
 * every message ends in a list the test can read. Exceptions that leave an event handler and
 * exceptions caught elsewhere and handed over are expected to end in that same list.
 */
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app_test_support.h"
#include "db_error.h"
#include "dialog_provider.h"
#include "quillon_application.h"

namespace {

// Fails in its event handler with the exception it was given.
class TFailingObject : public QObject {
 public:
  std::function<void()> Fail;
  int Handled = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    // Counted before the throw, so a delivery that fails still counts.
    ++Handled;
    if (Fail) Fail();
    return true;
  }
};

class ApplicationExceptionTest : public testing::Test {
 protected:
  ApplicationExceptionTest() {
    app_test::EnsureApplication();
    app::TQuillonApplication::Instance()->SetDialogs(&dialogs_);
  }
  // The application object outlives the fixture, so it must let go of dialogs_ before that member
  // is destroyed.
  ~ApplicationExceptionTest() override { app::TQuillonApplication::Instance()->SetDialogs(nullptr); }

  ui::TScriptedDialogProvider dialogs_;
  TFailingObject object_;
};

TEST_F(ApplicationExceptionTest, AnExceptionFromAnEventIsShownAndTheLoopGoesOn) {
  object_.Fail = [] { throw platform::EDatabaseError("Field 'Content' not found"); };
  QCoreApplication::postEvent(&object_, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&object_, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&object_, QEvent::User);
  // Two deliveries show that the first exception did not keep the second event from its receiver.
  EXPECT_EQ(object_.Handled, 2);
  ASSERT_EQ(dialogs_.Questions().size(), 2u);
  EXPECT_EQ(dialogs_.Questions()[0].Text, "Field 'Content' not found");
  EXPECT_EQ(dialogs_.Questions()[0].Caption, "Quillon");
  EXPECT_EQ(dialogs_.Questions()[0].Message, ui::TMessageKind::mkError);
}

TEST_F(ApplicationExceptionTest, ASilentAbortShowsNothing) {
  object_.Fail = [] { platform::Abort(); };
  QEvent e(QEvent::User);
  QCoreApplication::sendEvent(&object_, &e);
  EXPECT_EQ(object_.Handled, 1);
  EXPECT_TRUE(dialogs_.Questions().empty());
}

TEST_F(ApplicationExceptionTest, ErrorsCaughtByControlsAreShownTheSameWay) {
  try {
    throw std::runtime_error("'12a' is not a valid integer value");
  } catch (...) {
    // Takes no argument and works on the exception being handled, so it has to be called inside
    // the catch block.
    platform::HandleApplicationException();
  }
  EXPECT_EQ(dialogs_.Messages(), QStringList{"'12a' is not a valid integer value"});
}

TEST_F(ApplicationExceptionTest, SingleByteEngineTextsAreShownReadably) {
  // A lone E9 byte is not valid UTF-8, so decoding the text as UTF-8 would lose the letter.
  object_.Fail = [] { throw std::runtime_error("Caf\xe9 not found"); };  // Windows-1252
  QEvent e(QEvent::User);
  QCoreApplication::sendEvent(&object_, &e);
  EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromUtf8("Caf\u00e9 not found")});
}

}  // namespace
