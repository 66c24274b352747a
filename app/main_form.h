// The browser's main window: the topic tree and the bookmark list on the
// left, the Tutor, Example and Notes pages on the right, three toolbars
// above and the status bar below, and the handlers that tie them to the
// topics and bookmark tables.
//
// The window reaches its tables only through the data-access base; which
// table objects it gets and where they look for their files is the
// backend's business (table_backend.h). Without a backend it has no tables
// and behaves as with a missing topics file.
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

class TBox1;
class TTableBackend;
struct TButtonDecl;

struct TForm1Setup {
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

// Panel texts of the topic display.
inline constexpr char kNoSizeText[] = "              ";  // 14 spaces
inline constexpr char kNoFormText[] = "            ";    // 12 spaces
inline constexpr char kSizeText[] = " Size: ";
inline constexpr char kUnzippedText[] = " UnZipped: ";
inline constexpr char kZippedText[] = " Zipped: ";
inline constexpr char kNotUnpackedText[] = " Cannot unpack";

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(const TForm1Setup& setup = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- Window-wide state ----
  std::unique_ptr<QStringList> HistoryList;  // topic IDs, oldest first
  int32_t HistoryIndex = 0;
  bool TrackHistory = false;
  bool CollapsingAll = false;
  QString PrefFontName;
  int32_t PrefFontSize = 0;

  // ---- Components ----
  std::unique_ptr<platform::TDataSet> wwTable1;
  std::unique_ptr<platform::TDataSet> tblBookmark;
  std::unique_ptr<platform::TDataSet> KELMARTable2;  // the source of an import
  platform::TDataSource wwDataSource1;
  platform::TDataSource dsBookmark;
  codec::TContentZip Zipper;
  ui::TImageList ImageList1;
  ui::TImageList PatternImages;
  // What Open and Import ask the open-file dialog.
  ui::TFileDialogRequest OpenDialog{QString(), QStringLiteral("Orba Quillon Files|*.dat|All Files (*.*)|*.*"),
                                    QStringLiteral("*.dat"), QString()};
  // The font the font dialog starts with: the last one chosen.
  QFont FontDialog1{QStringLiteral("MS Sans Serif"), 8};

  QAction *FileNew1 = nullptr, *FileOpen1 = nullptr, *FileSave1 = nullptr, *FileSaveAs1 = nullptr;
  QAction *FilePrint = nullptr, *FilePrintSetup = nullptr, *FileExit1 = nullptr;
  QAction *EditCut1 = nullptr, *EditCopy1 = nullptr, *EditPaste1 = nullptr;
  QAction *wwRichEditPaste1 = nullptr, *wwRichEditFontBold1 = nullptr, *wwRichEditFontItalic1 = nullptr,
          *wwRichEditFontUnderline1 = nullptr;
  QAction *HelpAbout1 = nullptr, *Help = nullptr, *HelpIndex = nullptr;
  QAction *AllExpand = nullptr, *AllCollapse = nullptr;
  QAction *actPrior = nullptr, *actNext = nullptr, *actAdd = nullptr;

  QToolBar *ToolBar4 = nullptr, *ToolBar1 = nullptr, *ToolBar3 = nullptr;
  QToolButton *ToolButton14 = nullptr, *ToolButton15 = nullptr, *ToolButton1 = nullptr, *ToolButton10 = nullptr;
  QToolButton *tbtnLinkPrior = nullptr, *tbtnLinkNext = nullptr;
  QToolButton *btnExpand = nullptr, *ToolButton4 = nullptr, *btnImport = nullptr;
  QToolButton *tbtnSetBookmark = nullptr, *tbtnGoBookmark = nullptr, *tbtnDeleteBookmark = nullptr;
  QToolButton *tbtnNewFont = nullptr, *tbtnCancelFont = nullptr;
  QToolButton *btnHelpIndex = nullptr, *btnHelp = nullptr, *ToolButton11 = nullptr, *ToolButton13 = nullptr;

  QTabWidget* pgcPageControl1 = nullptr;
  QWidget *tsTopics = nullptr, *tsBookmarks = nullptr;
  ui::TDBTreeView* qvDBTreeView1 = nullptr;
  ui::TDBGrid* dbgDBGrid1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* Panel2 = nullptr;
  QTabWidget* PageCtl1 = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet4 = nullptr, *TabSheet3 = nullptr;
  ui::TDBGrid* wwDBGrid1 = nullptr;
  TBox1 *Box3 = nullptr, *Box4 = nullptr, *Box5 = nullptr;
  ui::TanlRuler *anlRuler3 = nullptr, *anlRuler4 = nullptr, *anlRuler5 = nullptr;
  ui::TDBRichEdit *wwDBRichEdit3 = nullptr, *wwDBRichEdit4 = nullptr, *wwDBRichEdit5 = nullptr;
  QStatusBar* DFSStatusBar1 = nullptr;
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
  void qvDBTreeView1Change(QTreeWidgetItem* node);
  void qvDBTreeView1Changing(QTreeWidgetItem* node, bool* allow);
  void qvDBTreeView1DragDropTreeNode(QTreeWidgetItem* destination, QTreeWidgetItem* source, bool* accept);
  void qvDBTreeView1Click();
  void wwDBGrid1RowChanged();
  void PageCtl1Change();
  void ZipperFilePercentDone(int percent);
  void ZipperEndUnZip(int entryIndex, const std::string& fileName);
  void wwDBRichEdit3URLOpen(ui::TRichEdit& sender, const QString& link, bool& useDefault);
  void FileOpen1Execute();
  void FileExit1Execute();
  void EditCut1Execute();
  void EditCopy1Execute();
  void EditPaste1Execute();
  void wwRichEditPaste1Execute();
  void wwRichEditFontBold1Execute();
  void wwRichEditFontItalic1Execute();
  void wwRichEditFontUnderline1Execute();
  void HelpAbout1Execute();
  void AllExpandExecute();
  void AllCollapseExecute();
  void ToolButton13Click();
  void btnImportClick();
  void FileNew1Execute();
  void tbtnSetBookmarkClick();
  void tbtnGoBookmarkClick();
  void dbgDBGrid1DblClick();
  void tbtnDeleteBookmarkClick();
  void actAddExecute();
  void actPriorExecute();
  void actNextExecute();
  void LoadSettings();
  void SaveSettings();
  void ChangeSettings();
  void tbtnNewFontClick();
  void tbtnCancelFontClick();
  void NoOperation() {}

  // Empties the history: no entries, HistoryIndex 0, Prior and Next
  // disabled, so that neither button can point outside the list.
  void ClearHistory();
  // Posts what the user changed and the tables hold unposted (the notes of
  // the current topic) before the tables close, which would discard it.
  // When a post fails the user sees the engine's message and chooses to
  // discard the change or to stay. Returns whether the tables may close.
  bool PostPendingChanges();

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
                          TBox1*& box, ui::TanlRuler*& ruler, ui::TDBRichEdit*& editor, bool readOnly);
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
    explicit THistoryPause(TForm1& form) : Form(form), Tracking(form.TrackHistory) { form.TrackHistory = false; }
    ~THistoryPause() { Form.TrackHistory = Tracking; }
    THistoryPause(const THistoryPause&) = delete;
    THistoryPause& operator=(const THistoryPause&) = delete;
    TForm1& Form;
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
