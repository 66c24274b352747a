// A second browser window in a process of its own, for the tests of two
// windows on one knowledge base (two_windows_test.cpp).
//
//   app_window_peer FOLDER
//
// Opens the main window on the knowledge base in FOLDER and then obeys one
// command a line from its standard input. Each answer is the lines the
// command produced, then the messages the window showed meanwhile
// ("message TEXT"), then "done". Start-up answers the same way.
//   select ID   selects topic ID in the tree, as a click does
//   type TEXT   types TEXT into the Notes page
//   notes       "notes TEXT": the Notes page's plain text, lines joined by spaces
//   state       "state edit" or "state browse": the topics table's state
//   quit        closes the window as the user does and ends
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "kelmar_backend.h"
#include "main_window.h"
#include "quillon_application.h"
#include "settings_store.h"

namespace {

QString OneLine(QString text) {
  text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

class TPeer {
 public:
  explicit TPeer(const QString& folder) {
    app::TQuillonApplication::Instance()->SetDialogs(&dialogs_);
    app::TMainWindowSetup setup;
    setup.Tables = &backend_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    setup.DataFolder = folder;
    window_ = std::make_unique<app::TMainWindow>(setup);
    window_->show();
    Answer();
  }

  // False once the window has closed.
  bool Obey(const std::string& line) {
    const std::string command = line.substr(0, line.find(' '));
    const QString argument =
        line.size() > command.size() ? QString::fromStdString(line.substr(command.size() + 1)) : QString();
    bool goOn = true;
    if (command == "select") {
      if (QTreeWidgetItem* node = window_->TopicTree->FindNode(argument))
        window_->TopicTree->setCurrentItem(node);
      else
        Say("no topic " + argument);
    } else if (command == "type") {
      window_->TextPages->setCurrentWidget(window_->NotesPage);
      window_->NotesEditor->setFocus();
      QTest::keyClicks(window_->NotesEditor, argument);
    } else if (command == "notes") {
      Say("notes " + OneLine(window_->NotesEditor->Text()));
    } else if (command == "state") {
      const bool editing = window_->TopicsTable->State() == platform::TDataSetState::dsEdit;
      Say(editing ? QStringLiteral("state edit") : QStringLiteral("state browse"));
    } else if (command == "quit") {
      window_->close();
      window_.reset();
      goOn = false;
    } else {
      Say("unknown command " + QString::fromStdString(command));
    }
    Answer();
    return goOn;
  }

 private:
  static void Say(const QString& text) { std::printf("%s\n", text.toUtf8().constData()); }
  void Answer() {
    QCoreApplication::processEvents();
    const QStringList messages = dialogs_.Messages();
    for (qsizetype i = reported_; i < messages.size(); ++i) Say("message " + OneLine(messages[i]));
    reported_ = messages.size();
    Say(QStringLiteral("done"));
    std::fflush(stdout);
  }

  QTemporaryDir settingsDir_;
  ui::TSettingsStore settings_{settingsDir_.path()};
  ui::TScriptedDialogProvider dialogs_;
  app::TKelmarBackend backend_;
  std::unique_ptr<app::TMainWindow> window_;
  qsizetype reported_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::TQuillonApplication application(argc, argv);
  TPeer peer(QString::fromLocal8Bit(argv[1]));
  std::string line;
  while (std::getline(std::cin, line))
    if (!peer.Obey(line)) return 0;
  return 0;  // the test went away: the window closes with the peer
}
