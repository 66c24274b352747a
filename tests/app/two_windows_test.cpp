// Two browser windows in two processes on one copy of the sample knowledge
// base: this process's window, and a second one in app_window_peer driven
// through its standard input. Notes posted in one window show in the other
// after its next move; typing into a topic the other window holds in edit
// shows the engine's record-lock message.
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "db_rich_edit.h"
#include "errors.h"
#include "sample_window_fixture.h"

namespace {

// How long one command of the peer may take, its start and the engine's lock
// retries included.
constexpr int kAnswerMilliseconds = 30000;

class TWindowPeer {
 public:
  explicit TWindowPeer(const QString& folder) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(QUILLON_WINDOW_PEER), {folder});
    started_ = process_.waitForStarted(kAnswerMilliseconds);
    if (started_) startAnswer_ = ReadAnswer();
  }
  ~TWindowPeer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (process_.waitForFinished(kAnswerMilliseconds)) return;
    process_.kill();
    process_.waitForFinished();
  }

  bool Started() const { return started_; }
  const QStringList& StartAnswer() const { return startAnswer_; }

  // The lines the peer answered, up to its "done"; the line "no answer"
  // when it gave none in time.
  QStringList Send(const QString& command) {
    process_.write((command + QLatin1Char('\n')).toUtf8());
    return ReadAnswer();
  }
  QString Notes() {
    const QStringList answer = Send(QStringLiteral("notes"));
    return answer.isEmpty() ? QString() : answer.front().mid(6);
  }
  int ExitCode() {
    Send(QStringLiteral("quit"));
    process_.waitForFinished(kAnswerMilliseconds);
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QStringList ReadAnswer() {
    QStringList lines;
    while (true) {
      while (!process_.canReadLine())
        if (!process_.waitForReadyRead(kAnswerMilliseconds)) return lines << QStringLiteral("no answer");
      const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
      if (line == QLatin1String("done")) return lines;
      lines << line;
    }
  }

  QProcess process_;
  bool started_ = false;
  QStringList startAnswer_;
};

class TwoWindowsTest : public app_test::SampleWindowFixture {
 protected:
  TwoWindowsTest() : peer_(Folder()) { OpenWindow(); }

  void TypeNotes(const char* text) {
    window_->TextPages->setCurrentWidget(window_->NotesPage);
    window_->NotesEditor->setFocus();
    QTest::keyClicks(window_->NotesEditor, QString::fromLatin1(text));
  }
  QString Notes() const { return window_->NotesEditor->Text(); }
  // What the engine says when another program holds a row of the topics table.
  std::string RecordLockMessage() const {
    try {
      kelmar::RaiseEngineError(kelmar::errRecordLocked, Folder().toStdString() + "Delphi-E.DAT");
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  TWindowPeer peer_;
};

TEST_F(TwoWindowsTest, NotesPostedInOneWindowShowInTheOtherAfterItsNextMove) {
  ASSERT_TRUE(peer_.Started());
  ASSERT_TRUE(peer_.StartAnswer().isEmpty()) << peer_.StartAnswer().join("; ").toStdString();
  // The peer has read topic 3 before it changes.
  ASSERT_TRUE(peer_.Send("select 3").isEmpty());
  ASSERT_FALSE(peer_.Notes().contains("from the first window"));
  ASSERT_TRUE(peer_.Send("select 2").isEmpty());

  Select(3);
  TypeNotes("from the first window");
  Select(1);  // posts
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(peer_.Send("select 3").isEmpty());
  EXPECT_TRUE(peer_.Notes().contains("from the first window")) << peer_.Notes().toStdString();

  // And the other way round.
  Select(4);
  EXPECT_TRUE(peer_.Send("select 4").isEmpty());
  EXPECT_TRUE(peer_.Send("type from the second window").isEmpty());
  EXPECT_TRUE(peer_.Send("select 1").isEmpty());             // posts
  EXPECT_FALSE(Notes().contains("from the second window"));  // this window has not moved yet
  Select(1);
  Select(4);
  EXPECT_TRUE(Notes().contains("from the second window")) << Notes().toStdString();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_EQ(peer_.ExitCode(), 0);
}

TEST_F(TwoWindowsTest, TypingIntoATopicTheOtherWindowHoldsInEditShowsTheRecordLockMessage) {
  ASSERT_TRUE(peer_.Started());
  ASSERT_TRUE(peer_.Send("select 5").isEmpty());
  ASSERT_TRUE(peer_.Send("type held by the second window").isEmpty());
  ASSERT_EQ(peer_.Send("state"), QStringList{"state edit"});

  Select(5);
  const QString shownBefore = Notes();
  TypeNotes("x");
  EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromStdString(RecordLockMessage())});
  EXPECT_EQ(Notes(), shownBefore);
  EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsBrowse);

  // Once the peer has posted and moved on, the row is free for this window.
  EXPECT_TRUE(peer_.Send("select 1").isEmpty());
  dialogs_.Clear();
  Select(1);
  Select(5);
  EXPECT_TRUE(Notes().contains("held by the second window")) << Notes().toStdString();
  TypeNotes(" and then the first");
  EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsEdit);
  Select(1);
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(peer_.Send("select 5").isEmpty());
  const QString notes = peer_.Notes();
  EXPECT_TRUE(notes.contains("held by the second window") && notes.contains("and then the first"))
      << notes.toStdString();
  EXPECT_EQ(peer_.ExitCode(), 0);
}

}  // namespace
