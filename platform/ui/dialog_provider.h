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
};

// Answers from queues filled by a test, and a record of every question.
// A question without a queued answer is answered as a cancel (the message
// box: its cancel button, else OK), so an unexpected dialog cannot block.
class TScriptedDialogProvider final : public TDialogProvider {
 public:
  enum class TDialogKind { dkOpen, dkSave, dkFont, dkColor, dkPrint, dkMessage };
  struct TQuestion {
    TDialogKind Kind;
    TFileDialogRequest File;  // open and save
    TMessageKind Message = TMessageKind::mkInformation;
    QString Caption;
    QString Text;
    TMessageButtons Buttons = 0;
    QFont Font;  // the font dialog's initial font
  };

  std::deque<std::optional<QString>> FileAnswers;  // open and save share one queue
  std::deque<std::optional<QFont>> FontAnswers;
  std::deque<std::optional<QColor>> ColorAnswers;
  std::deque<bool> PrintAnswers;
  // A confirmed print dialog sends the printing to this PDF file, when set.
  QString PrintFileName;
  std::deque<TMessageButton> MessageAnswers;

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
