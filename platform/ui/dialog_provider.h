// Everything the program asks the user through a standard dialog goes
// through a TDialogProvider, so that tests can answer instead of a person.
//
// Filters are written as description and pattern pairs separated by bars
// ("Rich-text files|*.rtf|All Files (*.*)|*.*").
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QPrinter;
class QWidget;

namespace ui {

struct TFileDialogRequest {
  QString Title;
  QString Filter;
  QString DefaultExt;  // without the dot; a leading "*." or "." is dropped
  QString FileName;    // initial file name
};

enum class TMessageKind { mkInformation, mkWarning, mkError, mkConfirmation };

// Buttons of a message box, combined as bits; the answer is one of them.
enum TMessageButton : unsigned { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };
using TMessageButtons = unsigned;

// A message box with buttons of its own captions and, when Details is set,
// a longer text the user can open and scroll.
struct TMessageRequest {
  TMessageKind Kind = TMessageKind::mkInformation;
  QString Caption;
  QString Text;
  QString Details;
  // The first is the default button, the last the one Escape or closing the
  // box answers; none: a single OK.
  QStringList Buttons;
};

// A progress dialog on screen while a long job runs in the caller's thread;
// it goes when destroyed.
class TProgressDialog {
 public:
  virtual ~TProgressDialog() = default;
  virtual void SetPercent(int percent) = 0;
};

class TDialogProvider {
 public:
  virtual ~TDialogProvider() = default;

  // The chosen file, or nothing when the user cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
  virtual std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
  virtual std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) = 0;
  virtual std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) = 0;
  // Lets the user set up printer; false when cancelled.
  virtual bool SetUpPrinter(QWidget* parent, QPrinter& printer) = 0;
  // The button pressed; a box closed without a button answers mbCancel when
  // it offers one, else mbOK.
  virtual TMessageButton MessageBox(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text,
                                    TMessageButtons buttons) = 0;
  // The index of the button pressed.
  virtual int Ask(QWidget* parent, const TMessageRequest& request) = 0;
  virtual std::unique_ptr<TProgressDialog> ShowProgress(QWidget* parent, const QString& caption,
                                                        const QString& text) = 0;
};

// The bar-separated filter in the form Qt's file dialogs read
// ("Description (patterns);;..."). A description that already ends with its
// patterns in brackets is kept as it is.
QString QtFileFilter(const QString& barFilter);

class TQtDialogProvider final : public TDialogProvider {
 public:
  std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override;
  std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
  std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) override;
  std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) override;
  bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
  TMessageButton MessageBox(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text,
                            TMessageButtons buttons) override;
  int Ask(QWidget* parent, const TMessageRequest& request) override;
  std::unique_ptr<TProgressDialog> ShowProgress(QWidget* parent, const QString& caption, const QString& text) override;
};

// Answers from queues filled by a test, and a record of every question.
// A question without a queued answer is answered as a cancel (the message
// box: its cancel button, else OK), so an unexpected dialog cannot block.
class TScriptedDialogProvider final : public TDialogProvider {
 public:
  // Ask's boxes are messages too; a progress dialog is recorded when shown.
  enum class TDialogKind { dkOpen, dkSave, dkFont, dkColor, dkPrint, dkMessage, dkProgress };
  struct TQuestion {
    TDialogKind Kind;
    TFileDialogRequest File;  // open and save
    TMessageKind Message = TMessageKind::mkInformation;
    QString Caption;
    QString Text;
    TMessageButtons Buttons = 0;
    QFont Font;                  // the font dialog's initial font
    QString Details;             // Ask's
    QStringList ButtonCaptions;  // Ask's
  };

  std::deque<std::optional<QString>> FileAnswers;  // open and save share one queue
  std::deque<std::optional<QFont>> FontAnswers;
  std::deque<std::optional<QColor>> ColorAnswers;
  std::deque<bool> PrintAnswers;
  // A confirmed print dialog sends the printing to this PDF file, when set.
  QString PrintFileName;
  std::deque<TMessageButton> MessageAnswers;
  // Ask's answers: button indexes; none queued answers the last button.
  std::deque<int> AskAnswers;
  // Every percent the progress dialogs were set to, in order.
  std::vector<int> ProgressPercents;

  const std::vector<TQuestion>& Questions() const { return questions_; }
  // The texts of the message boxes shown, in order.
  QStringList Messages() const;
  void Clear();

  std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override;
  std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
  std::optional<QFont> ChooseFont(QWidget* parent, const QFont& initial) override;
  std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial) override;
  bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
  TMessageButton MessageBox(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text,
                            TMessageButtons buttons) override;
  int Ask(QWidget* parent, const TMessageRequest& request) override;
  std::unique_ptr<TProgressDialog> ShowProgress(QWidget* parent, const QString& caption, const QString& text) override;

 private:
  template <class T>
  static T Next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    // Swapped out rather than copied: copying an optional string here has
    // GCC's optimiser warn of a string that may be uninitialised.
    std::swap(fallback, queue.front());
    queue.pop_front();
    return fallback;
  }
  std::vector<TQuestion> questions_;
};

}  // namespace ui
