// The browser's main window: the topic tree and the bookmark list on the
// left, the Tutor, Example and Notes pages on the right, three toolbars
// above and the status bar below, and the handlers that tie them to the
// topics and bookmark tables.
//
// The window reaches its tables only through the data-access base; which
// table objects it gets and where they look for their files is the
// backend's business (table_backend.h). Without a backend it has no tables
// and behaves as with a missing topics file. What a topic's content yields
// is TTopicLoader's business and the visited topics are TTopicHistory's; the
// window shows them.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>

#include "content_zip.h"
#include "data_source.h"
#include "dialog_provider.h"
#include "image_list.h"
#include "topic_history.h"
#include "topic_loader.h"

class QAction;
class QMenu;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidgetItem;

namespace ui {
class TDBGrid;
class TDBRichEdit;
class TRichEdit;
class TDBTreeView;
class TSettingsStore;
class TStatusPanels;
class TanlRuler;
}  // namespace ui

namespace app {

class TFormatBar;
class TTableBackend;
struct TButtonDecl;
enum class TRepairedTable;

struct TMainWindowSetup {
  TTableBackend* Tables = nullptr;         // not owned
  ui::TDialogProvider* Dialogs = nullptr;  // not owned; none: the application's
  ui::TSettingsStore* Settings = nullptr;  // not owned; none: the user's store
  QString DataFolder;                      // empty: the executable's folder
};

// Picture numbers in PatternImages that the window itself uses.
inline constexpr int kTabImageText = 24;
inline constexpr int kTabImageEmpty = 26;
inline constexpr int kPatternImageCount = 35;
inline constexpr int kActionImageCount = 28;

// Status bar panels the window writes: the gauge of unpacking and import,
// and the size and form of the shown topic's text.
inline constexpr int kGaugePanel = 1;
inline constexpr int kSizePanel = 2;
inline constexpr int kFormPanel = 3;

class TMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainWindow(const TMainWindowSetup& setup = {}, QWidget* parent = nullptr);
  ~TMainWindow() override;

  // ---- Window-wide state ----
  TTopicHistory History;  // Prior and Next follow it
  bool TrackHistory = false;
  bool CollapsingAll = false;
  QString PrefFontName;
  int32_t PrefFontSize = 0;

  // ---- Components ----
  std::unique_ptr<platform::TDataSet> TopicsTable;
  std::unique_ptr<platform::TDataSet> BookmarkTable;
  std::unique_ptr<platform::TDataSet> ImportSourceTable;
  platform::TDataSource TopicsSource;
  platform::TDataSource BookmarkSource;
  codec::TContentZip Zipper;
  TTopicLoader TopicLoader{Zipper};
  ui::TImageList ActionImages;
  ui::TImageList PatternImages;
  // What Open and Import ask the open-file dialog.
  ui::TFileDialogRequest OpenDialog{QString(), QStringLiteral("Orba Quillon Files|*.dat|All Files (*.*)|*.*"),
                                    QStringLiteral("*.dat"), QString()};
  // The font the font dialog starts with: the last one chosen.
  QFont LastChosenFont{QStringLiteral("MS Sans Serif"), 8};

  QAction *FileNew = nullptr, *FileOpen = nullptr, *FileSave = nullptr, *FileSaveAs = nullptr;
  QAction *FilePrint = nullptr, *FilePrintSetup = nullptr, *FileExit = nullptr;
  QAction *EditCut = nullptr, *EditCopy = nullptr, *EditPaste = nullptr;
  QAction *RichEditPaste = nullptr, *RichEditBold = nullptr, *RichEditItalic = nullptr, *RichEditUnderline = nullptr;
  QAction *HelpAbout = nullptr, *Help = nullptr, *HelpIndex = nullptr;
  QAction *AllExpand = nullptr, *AllCollapse = nullptr;
  QAction *actPrior = nullptr, *actNext = nullptr, *actAdd = nullptr;

  QToolBar *FileToolBar = nullptr, *TopicsToolBar = nullptr, *HelpToolBar = nullptr;
  QToolButton *btnNew = nullptr, *btnOpen = nullptr, *btnPrint = nullptr, *btnExit = nullptr;
  QToolButton *tbtnLinkPrior = nullptr, *tbtnLinkNext = nullptr;
  QToolButton *btnExpand = nullptr, *btnCollapse = nullptr, *btnImport = nullptr;
  QToolButton *tbtnSetBookmark = nullptr, *tbtnGoBookmark = nullptr, *tbtnDeleteBookmark = nullptr;
  QToolButton *tbtnNewFont = nullptr, *tbtnCancelFont = nullptr;
  QToolButton *btnHelpIndex = nullptr, *btnHelp = nullptr, *btnAbout = nullptr, *btnRebuildTree = nullptr;

  QTabWidget* NavigatorPages = nullptr;
  QWidget *tsTopics = nullptr, *tsBookmarks = nullptr;
  ui::TDBTreeView* TopicTree = nullptr;
  ui::TDBGrid* BookmarkGrid = nullptr;
  QSplitter* PaneSplitter = nullptr;
  QWidget* TextPanel = nullptr;
  QTabWidget* TextPages = nullptr;
  QWidget *ListPage = nullptr, *TutorPage = nullptr, *ExamplePage = nullptr, *NotesPage = nullptr;
  ui::TDBGrid* TopicGrid = nullptr;
  TFormatBar *TutorBar = nullptr, *ExampleBar = nullptr, *NotesBar = nullptr;
  ui::TanlRuler *TutorRuler = nullptr, *ExampleRuler = nullptr, *NotesRuler = nullptr;
  ui::TDBRichEdit *TutorEditor = nullptr, *ExampleEditor = nullptr, *NotesEditor = nullptr;
  QStatusBar* MainStatusBar = nullptr;
  ui::TStatusPanels* StatusPanels = nullptr;

  // A toolbar item (button, separator or spacer) by its name; its
  // visibility is the button's.
  QAction* ToolItem(const QString& name) const;
  // The picture a page's tab shows (index into PatternImages, -1 for none).
  int TabImage(const QWidget* page) const;
  void SetTabImage(QWidget* page, int image);

  // ---- Handlers ----
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void TopicTreeChange(QTreeWidgetItem* node);
  void TopicTreeChanging(QTreeWidgetItem* node, bool* allow);
  void TopicTreeDragDropTreeNode(QTreeWidgetItem* destination, QTreeWidgetItem* source, bool* accept);
  void TopicTreeClick();
  void ShowCurrentTopic();
  void TextPagesChange();
  void ZipperFilePercentDone(int percent);
  void ZipperEndUnZip(int entryIndex, const std::string& fileName);
  void TutorEditorURLOpen(ui::TRichEdit& sender, const QString& link, bool& useDefault);
  void FileOpenExecute();
  void FileExitExecute();
  void EditCutExecute();
  void EditCopyExecute();
  void EditPasteExecute();
  void RichEditPasteExecute();
  void RichEditBoldExecute();
  void RichEditItalicExecute();
  void RichEditUnderlineExecute();
  void HelpAboutExecute();
  void AllExpandExecute();
  void AllCollapseExecute();
  void btnRebuildTreeClick();
  void btnImportClick();
  void FileNewExecute();
  void tbtnSetBookmarkClick();
  void tbtnGoBookmarkClick();
  void BookmarkGridDblClick();
  void tbtnDeleteBookmarkClick();
  // Records the current topic; the display and the link handler call it directly.
  void actAddExecute();
  void actPriorExecute();
  void actNextExecute();
  void LoadSettings();
  void SaveSettings();
  void ChangeSettings();
  void tbtnNewFontClick();
  void tbtnCancelFontClick();
  void NoOperation() {}

  // Empties the history: no entries, index 0, Prior and Next
  // disabled, so that neither button can point outside the list.
  void ClearHistory();
  // Posts what the user changed and the tables hold unposted (the notes of
  // the current topic) before the tables close, which would discard it.
  // When a post fails the user sees the engine's message and chooses to
  // discard the change or to stay. Returns whether the tables may close.
  bool PostPendingChanges();
  // Opens a closed table (fileName: what the user knows it by). When its
  // files are damaged the user is offered a repair (copies of the files
  // first, its progress, its report) and the table opens after it; declined
  // or failed, the table stays closed and the step ends silently, the user
  // having been told.
  void OpenRepairingDamage(platform::TDataSet& table, TRepairedTable which, const QString& fileName);

  ui::TDialogProvider& Dialogs() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Exit and the window's close box: pending changes are posted first.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  QToolBar* CreateToolBar(const char* name, const ui::TImageList& images, const TButtonDecl* buttons);
  void CreatePages();
  QWidget* CreateTextPage(const char* pageName, const char* boxName, const char* rulerName, const char* editorName,
                          TFormatBar*& box, ui::TanlRuler*& ruler, ui::TDBRichEdit*& editor, bool readOnly);
  void CreateStatusBar();
  void ConnectHandlers();

  // The field of the topics table, or nullptr while the table is closed.
  platform::TField* TopicField(const char* name) const;
  ui::TRichEdit* FocusedEditor() const;
  // A name or a size of more than 0 is preferred.
  bool HasPreferredFont() const { return !PrefFontName.isEmpty() || PrefFontSize > 0; }
  void ApplyPreferredFont(ui::TRichEdit& editor) const;
  void ApplyPreferredBaseFont(ui::TRichEdit& editor) const;
  void LocateTopic(int32_t id);
  // The Prior and Next buttons as the history offers them.
  void ShowHistoryButtons();
  // Posts a table's pending row by its browse-mode rule; on failure asks
  // whether to discard what (a text such as "the notes"). Returns whether
  // the table may close.
  bool PostOrDiscard(platform::TDataSet* table, const QString& what);
  // Runs a handler the way the event loop would: an exception is shown.
  template <class F>
  void Guarded(F&& handler);

  // Keeps TrackHistory off while it lives and puts it back afterwards: the
  // topics shown while the topics table closes and opens again (Open, New,
  // Import) are no visits of the user's.
  struct THistoryPause {
    explicit THistoryPause(TMainWindow& form) : Form(form), Tracking(form.TrackHistory) { form.TrackHistory = false; }
    ~THistoryPause() { Form.TrackHistory = Tracking; }
    THistoryPause(const THistoryPause&) = delete;
    THistoryPause& operator=(const THistoryPause&) = delete;
    TMainWindow& Form;
    const bool Tracking;
  };

  TTableBackend* tables_ = nullptr;
  ui::TDialogProvider* dialogs_ = nullptr;
  ui::TSettingsStore* settings_ = nullptr;
  std::unique_ptr<ui::TSettingsStore> ownSettings_;
  QString dataFolder_;
  std::map<QString, QAction*> toolItems_;
  bool shown_ = false;
};

}  // namespace app
