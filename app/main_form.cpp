/*
 * Builds the main window and drives the topic display. The constructor makes images, actions,
 * menus, toolbars, pages and status bar in that order, because later steps use what earlier ones
 * made, then connects the handlers and runs FormCreate, which opens the tables and loads the
 * settings. The first show event runs FormShow; after that a change in the tree goes through
 * qvDBTreeView1Change to wwDBGrid1RowChanged, which unpacks the Content field into the Tutor
 * editor. The Example and Notes editors follow the same table through wwDataSource1. CollapsingAll
 * and TrackHistory, shared by the handlers, decide what a row change does.
 */
#include "main_form.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "about_box.h"
#include "box1.h"
#include "busy_cursor.h"
#include "content_blob.h"
#include "content_archive_writer.h"
#include "db_error.h"
#include "db_grid.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "engine_text.h"
#include "fields.h"
#include "main_form_layout.h"
#include "ruler.h"
#include "memory_stream.h"
#include "quillon_application.h"
#include "settings_store.h"
#include "splash.h"
#include "status_panels.h"
#include "stream_adapter.h"
#include "table_backend.h"
#include "app_paths.h"

namespace app {

namespace {

// Sizes of the stored field values up to which a page's tab counts as empty. The comparison is
// strict: an Example value of 124 still gets kTabImageEmpty, one of 125 gets kTabImageText.
constexpr size_t kExampleShownAbove = 124;
constexpr size_t kNotesShownAbove = 112;

QString Latin(const char* text) { return QString::fromLatin1(text); }

// Passes a view of the caller's bytes without copying them first, so the buffer must stay alive
// and unchanged until SetContentBytes returns.
void LoadRichText(ui::TRichEdit& editor, std::span<const std::uint8_t> bytes) {
  editor.SetContentBytes(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

// Keeps exceptions from leaving a slot and unwinding through Qt's event loop. The steps of the
// handler after the throw are skipped and nothing it already did is undone.
template <class F>
void TForm1::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    // Takes no argument, so it has to be called inside the catch block, where the exception is
    // still the current one.
    platform::HandleApplicationException();
  }
}

TForm1::TForm1(const TForm1Setup& setup, QWidget* parent)
    : QMainWindow(parent),
      tables_(setup.Tables),
      dialogs_(setup.Dialogs),
      settings_(setup.Settings),
      dataFolder_(setup.DataFolder) {
  // Has to come before the image lists, which load their files from the ":/" resource paths.
  InitQuillonResources();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Orba Quillon"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  resize(843, 623);
  // Without a store from the caller the window makes its own; ownSettings_ keeps it alive while
  // settings_ is the pointer used in either case.
  if (!settings_) {
    ownSettings_ = std::make_unique<ui::TSettingsStore>();
    settings_ = ownSettings_.get();
  }
  // Both lists must be filled before CreateActions, CreateToolBar and CreatePages, which take
  // icons and icon sizes from them.
  ImageList1 = ui::TImageList::FromFiles(QStringLiteral(":/images/actions/"), kActionImageCount, QSize(16, 16));
  PatternImages = ui::TImageList::FromFiles(QStringLiteral(":/images/pattern/"), kPatternImageCount, QSize(16, 16));

  // Without a backend the three table pointers stay null and the data sources have no data set, so
  // code that uses a table has to test its pointer first.
  if (tables_) {
    wwTable1 = tables_->MakeTopicsTable();
    tblBookmark = tables_->MakeBookmarkTable();
    KELMARTable2 = tables_->MakeSourceTable();
    wwDataSource1.SetDataSet(wwTable1.get());
    dsBookmark.SetDataSet(tblBookmark.get());
  }

  CreateActions();
  CreateMenus();
  ToolBar4 = CreateToolBar("ToolBar4", ImageList1, kToolBar4);
  ToolBar1 = CreateToolBar("ToolBar1", PatternImages, kToolBar1);
  ToolBar3 = CreateToolBar("ToolBar3", ImageList1, kToolBar3);
  CreatePages();
  CreateStatusBar();
  ConnectHandlers();

  // A failing step ends FormCreate there; the window is still made and shown.
  Guarded([this] { FormCreate(); });
}

// Detaches before it closes: closing a table can move or clear the current row, and a control
// still connected would call handlers of a window that is being taken down.
TForm1::~TForm1() {
  FormDestroy();
  // The controls stop following the tables before these close.
  qvDBTreeView1->disconnect(this);
  qvDBTreeView1->SetDataSource(nullptr);
  dbgDBGrid1->SetDataSource(nullptr);
  // Both callbacks hold this window and write to its status panels, so they are dropped before the
  // rest of the window goes away.
  Zipper.OnFilePercentDone = nullptr;
  Zipper.OnEndUnZip = nullptr;
  if (wwTable1) wwTable1->Close();
  if (tblBookmark) tblBookmark->Close();
  if (KELMARTable2) KELMARTable2->Close();
}

// Used while the pages are built as well as later, so it depends on dialogs_ alone, which the
// constructor sets in its initializer list.
ui::TDialogProvider& TForm1::Dialogs() const {
  return dialogs_ ? *dialogs_ : ApplicationDialogs();
}

// ---- Building the window ----

void TForm1::CreateActions() {
  // Turns each row of kActions into a QAction that is a direct child of the window and carries the
  // row's name; CreateMenus finds the actions by exactly these two properties.
  for (int i = 0; i < kActionCount; ++i) {
    const TActionDecl& decl = kActions[i];
    auto* action = new QAction(Latin(decl.Caption), this);
    action->setObjectName(Latin(decl.Name));
    action->setProperty("ActionList", Latin(decl.List));
    action->setProperty("Category", Latin(decl.Category));
    const QString shortHint = Latin(decl.ShortHint), longHint = Latin(decl.LongHint);
    // Joins the two hints as "short|long"; with no long hint the bar is left out, so "Copy" stays
    // "Copy".
    action->setProperty("Hint", longHint.isEmpty() ? shortHint : shortHint + QLatin1Char('|') + longHint);
    // An action without a short hint shows its caption instead, with the accelerator mark removed:
    // "&Open" gives "Open".
    action->setToolTip(shortHint.isEmpty() ? QString(action->text()).remove(QLatin1Char('&')) : shortHint);
    action->setStatusTip(longHint);
    action->setProperty("ImageIndex", decl.Image);
    // A negative image number means no icon; PatternImage chooses which of the two lists the
    // number refers to.
    if (decl.Image >= 0) action->setIcon((decl.PatternImage ? PatternImages : ImageList1).Icon(decl.Image));
    if (*decl.Shortcut) action->setShortcut(QKeySequence(Latin(decl.Shortcut)));
    // The member pointer is copied into the lambda, so the connection does not depend on the
    // loop's reference decl.
    const auto execute = decl.Execute;
    connect(action, &QAction::triggered, this, [this, execute] { Guarded([&] { (this->*execute)(); }); });
    // Rows without a Member get no field in the window; their action can still be found by its
    // object name.
    if (decl.Member) this->*decl.Member = action;
  }
}

void TForm1::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu2"));
  for (int i = 0; i < kMenuCount; ++i) {
    const TMenuDecl& decl = kMenus[i];
    QMenu* menu = bar->addMenu(Latin(decl.Caption));
    menu->setObjectName(Latin(decl.Name));
    menu->menuAction()->setStatusTip(Latin(decl.Hint));
    menu->setToolTipsVisible(true);
    // The item list ends at a null pointer, and "-" stands for a separator. Any other entry must
    // be the name of an action made by CreateActions, because findChild returns null for an
    // unknown name.
    for (const char* const* item = decl.Items; *item; ++item) {
      if (QLatin1String(*item) == QLatin1String("-")) menu->addSeparator();
      else menu->addAction(findChild<QAction*>(Latin(*item), Qt::FindDirectChildrenOnly));
    }
  }
}

// Builds a bar from a table that ends at the row with a null Name. A row without Member is a
// spacer when its Width is above 0 and a separator otherwise; a row with Member is a button,
// driven by a shared action or by its own click handler.
QToolBar* TForm1::CreateToolBar(const char* name, const ui::TImageList& images, const TButtonDecl* buttons) {
  auto* bar = new QToolBar(Latin(name), this);
  bar->setObjectName(Latin(name));
  bar->setIconSize(images.Size());
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, bar);
  for (const TButtonDecl* decl = buttons; decl->Name; ++decl) {
    QAction* item = nullptr;
    if (!decl->Member) {
      if (decl->Width > 0) {
        auto* spacer = new QWidget(bar);
        spacer->setFixedWidth(decl->Width);
        item = bar->addWidget(spacer);
      } else {
        item = bar->addSeparator();
      }
    } else {
      auto* button = new QToolButton(bar);
      button->setObjectName(Latin(decl->Name));
      button->setAutoRaise(true);
      if (decl->Action) {
        // Reads the window's field for the action, which is filled in by CreateActions, so the
        // toolbars have to be made after it.
        QAction* action = this->*decl->Action;
        // The icon is set on the shared action, so its menu entry changes with it, and a bar made
        // later overrides an earlier one. If this bar's list has no picture for the number, the
        // action keeps the icon it had.
        if (!images.Icon(action->property("ImageIndex").toInt()).isNull())
          action->setIcon(images.Icon(action->property("ImageIndex").toInt()));
        button->setDefaultAction(action);
      } else {
        button->setText(Latin(decl->Caption));
        button->setIcon(images.Icon(decl->Image));
        const auto click = decl->Click;
        connect(button, &QToolButton::clicked, this, [this, click] { Guarded([&] { (this->*click)(); }); });
      }
      // Hint and enabled state are set after setDefaultAction, which copies both from the action
      // and would overwrite them.
      if (*decl->Hint) button->setToolTip(Latin(decl->Hint));
      button->setEnabled(decl->Enabled);
      this->*decl->Member = button;
      // In a toolbar a widget is shown and hidden through the QAction that addWidget returns, not
      // through the widget itself. That action is therefore what gets the visibility and what
      // toolItems_ stores for ToolItem.
      item = bar->addWidget(button);
    }
    item->setObjectName(Latin(decl->Name));
    item->setVisible(decl->Visible);
    toolItems_[Latin(decl->Name)] = item;
  }
  return bar;
}

// Builds one page with format bar, ruler and editor stacked from top to bottom, and hands the
// three controls back through the reference parameters. PageCtl1 must exist already, as it is the
// page's parent; the caller adds the tab.
QWidget* TForm1::CreateTextPage(const char* pageName, const char* boxName, const char* rulerName,
                                const char* editorName, TBox1*& box, ui::TanlRuler*& ruler, ui::TDBRichEdit*& editor,
                                bool readOnly) {
  auto* page = new QWidget(PageCtl1);
  page->setObjectName(Latin(pageName));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  box = new TBox1(page);
  box->setObjectName(Latin(boxName));
  ruler = new ui::TanlRuler(page);
  ruler->setObjectName(Latin(rulerName));
  ruler->setFixedHeight(25);
  ruler->setFont(QFont(QStringLiteral("Small Fonts"), 7));
  ruler->SetMarginLeft(20);
  ruler->SetIndentFirst(2);
  ruler->SetIndentLeft(2);
  ruler->SetIndentRight(449);
  editor = new ui::TDBRichEdit(page);
  editor->setObjectName(Latin(editorName));
  editor->SetReadOnly(readOnly);
  editor->setFont(QFont(QStringLiteral("Arial"), 10));
  // The box is wired up once all three controls exist, since it is given both the editor and the
  // ruler it works with.
  box->SetDialogs(&Dialogs());
  box->SetRichEditor(editor);
  box->SetRuler(ruler);
  layout->addWidget(box);
  layout->addWidget(ruler);
  // The stretch factor of 1 gives the editor all height that the box and the ruler leave over.
  layout->addWidget(editor, 1);
  return page;
}

void TForm1::CreatePages() {
  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);

  pgcPageControl1 = new QTabWidget(Splitter1);
  pgcPageControl1->setObjectName(QStringLiteral("pgcPageControl1"));
  tsTopics = new QWidget(pgcPageControl1);
  tsTopics->setObjectName(QStringLiteral("tsTopics"));
  auto* topicsLayout = new QVBoxLayout(tsTopics);
  topicsLayout->setContentsMargins(0, 0, 0, 0);
  qvDBTreeView1 = new ui::TDBTreeView(tsTopics);
  qvDBTreeView1->setObjectName(QStringLiteral("qvDBTreeView1"));
  // ID and Parent link the rows into a tree; a row whose Parent is 0 stands at the top level.
  qvDBTreeView1->SetKeyField(QStringLiteral("ID"));
  qvDBTreeView1->SetParentField(QStringLiteral("Parent"));
  qvDBTreeView1->SetRootValue(QStringLiteral("0"));
  qvDBTreeView1->SetDisplayField(QStringLiteral("Topic"));
  qvDBTreeView1->SetImageIndexField(QStringLiteral("Status"));
  qvDBTreeView1->SetSequenceField(QStringLiteral("Sequence"));
  qvDBTreeView1->SetImages(&PatternImages);
  qvDBTreeView1->setIndentation(19);
  qvDBTreeView1->setFont(QFont(QStringLiteral("Arial"), 8));
  // Delete removes no topic: trDBCanDelete stays off.
  qvDBTreeView1->SetOptions(ui::trDBConfirmDelete | ui::trCanDBNavigate | ui::trSmartRecordCopy |
                            ui::trCheckHasChildren);
  qvDBTreeView1->SetDialogs(&Dialogs());
  topicsLayout->addWidget(qvDBTreeView1);
  pgcPageControl1->addTab(tsTopics, QStringLiteral("Topics"));

  tsBookmarks = new QWidget(pgcPageControl1);
  tsBookmarks->setObjectName(QStringLiteral("tsBookmarks"));
  auto* bookmarksLayout = new QVBoxLayout(tsBookmarks);
  bookmarksLayout->setContentsMargins(0, 0, 0, 0);
  dbgDBGrid1 = new ui::TDBGrid(tsBookmarks);
  dbgDBGrid1->setObjectName(QStringLiteral("dbgDBGrid1"));
  dbgDBGrid1->SetColumns({{QStringLiteral("ID"), QStringLiteral("ID"), Qt::AlignCenter, 34},
                          {QStringLiteral("Topic"), QStringLiteral("Topic"), Qt::AlignLeft | Qt::AlignVCenter, 363}});
  bookmarksLayout->addWidget(dbgDBGrid1);
  pgcPageControl1->addTab(tsBookmarks, QStringLiteral("Bookmarks"));
  pgcPageControl1->setCurrentWidget(tsTopics);

  Panel2 = new QWidget(Splitter1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto* panelLayout = new QVBoxLayout(Panel2);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  PageCtl1 = new QTabWidget(Panel2);
  PageCtl1->setObjectName(QStringLiteral("PageCtl1"));
  PageCtl1->setIconSize(PatternImages.Size());
  panelLayout->addWidget(PageCtl1);

  TabSheet1 = new QWidget(PageCtl1);
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  auto* listLayout = new QVBoxLayout(TabSheet1);
  listLayout->setContentsMargins(0, 0, 0, 0);
  wwDBGrid1 = new ui::TDBGrid(TabSheet1);
  wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
  listLayout->addWidget(wwDBGrid1);
  PageCtl1->addTab(TabSheet1, QStringLiteral("List"));
  // The List page is hidden but keeps index 0, so Tutor, Example and Notes are pages 1, 2 and 3.
  PageCtl1->setTabVisible(0, false);

  TabSheet2 = CreateTextPage("TabSheet2", "Box3", "anlRuler3", "wwDBRichEdit3", Box3, anlRuler3, wwDBRichEdit3, true);
  PageCtl1->addTab(TabSheet2, QStringLiteral("Tutor"));
  TabSheet4 = CreateTextPage("TabSheet4", "Box4", "anlRuler4", "wwDBRichEdit4", Box4, anlRuler4, wwDBRichEdit4, true);
  PageCtl1->addTab(TabSheet4, QStringLiteral("Example"));
  TabSheet3 = CreateTextPage("TabSheet3", "Box5", "anlRuler5", "wwDBRichEdit5", Box5, anlRuler5, wwDBRichEdit5, false);
  PageCtl1->addTab(TabSheet3, QStringLiteral("Notes"));
  wwDBRichEdit3->SetScrollBars(ui::TScrollStyle::ssVertical);
  wwDBRichEdit5->SetScrollBars(ui::TScrollStyle::ssVertical);
  // The Tutor tab gets its picture once, here; those of Example and Notes are set again on each
  // topic change.
  SetTabImage(TabSheet2, kTabImageText);
  PageCtl1->setCurrentWidget(TabSheet2);

  Splitter1->addWidget(pgcPageControl1);
  Splitter1->addWidget(Panel2);
  // Extra width goes to the right side when the window grows, and the topic list keeps its width.
  Splitter1->setStretchFactor(1, 1);
  // The sizes match the window's initial width: 359 for the left side, 3 for the handle and 843 -
  // 359 - 3 = 481 for the right side.
  Splitter1->setSizes({359, 843 - 359 - 3});
  setCentralWidget(Splitter1);
}

void TForm1::CreateStatusBar() {
  DFSStatusBar1 = new QStatusBar(this);
  DFSStatusBar1->setObjectName(QStringLiteral("DFSStatusBar1"));
  DFSStatusBar1->setFont(QFont(QStringLiteral("Arial"), 8));
  setStatusBar(DFSStatusBar1);
  using ui::TPanelKind;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  // The order is fixed by the panel constants, which count from 0: the gauge is kGaugePanel (1),
  // and the two texts after it are kSizePanel (2) and kFormPanel (3). A panel inserted before them
  // shifts these numbers.
  StatusPanels = new ui::TStatusPanels(DFSStatusBar1, {
                                                          {TPanelKind::pkText, 200, left, {}, false},
                                                          {TPanelKind::pkGauge, 200, Qt::AlignCenter, {}, false},
                                                          {TPanelKind::pkText, 100, left, {}, false},
                                                          {TPanelKind::pkText, 100, left, {}, false},
                                                          {TPanelKind::pkCapsLock, 40, left, QStringLiteral(" CAPS "), true},
                                                          {TPanelKind::pkNumLock, 34, left, QStringLiteral(" NUM "), true},
                                                          {TPanelKind::pkScrollLock, 53, left, QStringLiteral(" SCROLL "), true},
                                                          {TPanelKind::pkDate, 50, left, {}, false},
                                                          {TPanelKind::pkTime, 50, left, {}, false},
                                                      });
}

void TForm1::ConnectHandlers() {
  // Example and Notes are bound straight to their fields. The Tutor editor gets no data source,
  // because Content may be packed; wwDBGrid1RowChanged loads it by hand.
  wwDBRichEdit4->SetDataSource(&wwDataSource1);
  wwDBRichEdit4->SetDataField("Example");
  wwDBRichEdit5->SetDataSource(&wwDataSource1);
  wwDBRichEdit5->SetDataField("Notes");
  qvDBTreeView1->SetDataSource(&wwDataSource1);
  dbgDBGrid1->SetDataSource(&dsBookmark);
  // Connected after the tree has its data source but before FormCreate opens the table, so the
  // tree's changes on opening already reach the handler.
  connect(qvDBTreeView1, &ui::TDBTreeView::Change, this,
          [this](QTreeWidgetItem* node) { Guarded([&] { qvDBTreeView1Change(node); }); });
  connect(qvDBTreeView1, &ui::TDBTreeView::Changing, this, &TForm1::qvDBTreeView1Changing);
  connect(qvDBTreeView1, &ui::TDBTreeView::DragDropTreeNode, this, &TForm1::qvDBTreeView1DragDropTreeNode);
  connect(qvDBTreeView1, &QTreeWidget::itemClicked, this, [this] { Guarded([&] { qvDBTreeView1Click(); }); });
  connect(dbgDBGrid1, &ui::TDBGrid::DblClick, this, [this] { Guarded([&] { dbgDBGrid1DblClick(); }); });
  connect(PageCtl1, &QTabWidget::currentChanged, this, &TForm1::PageCtl1Change);
  // Only the Tutor editor has a link handler; the Example and Notes editors
  // open every link with the desktop's opener.
  wwDBRichEdit3->OnURLOpen = [this](ui::TRichEdit& sender, const QString& link, bool& useDefault) {
    wwDBRichEdit3URLOpen(sender, link, useDefault);
  };
  Zipper.OnFilePercentDone = [this](codec::TContentUnZip&, int percent) { ZipperFilePercentDone(percent); };
  Zipper.OnEndUnZip = [this](codec::TContentUnZip&, int entry, const std::string& name) {
    ZipperEndUnZip(entry, name);
  };
  Zipper.ShowMessageHook = [this](const std::string& text) {
    Dialogs().MessageBox(this, ui::TMessageKind::mkInformation, Latin(kApplicationTitle),
                         ui::DecodeEngineText(text), ui::mbOK);
  };
  Zipper.BusyCursorHook = [](bool busy) {
    // Qt keeps override cursors on a stack, so each call with true needs one with false, or the
    // wait cursor stays.
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  };
}

// Returns null for a name that no toolbar table contains; the names are matched exactly, including
// case.
QAction* TForm1::ToolItem(const QString& name) const {
  auto it = toolItems_.find(name);
  return it == toolItems_.end() ? nullptr : it->second;
}

// The number is kept as a property of the page, because a QIcon cannot tell which picture of the
// list it came from.
int TForm1::TabImage(const QWidget* page) const {
  const QVariant image = page->property("ImageIndex");
  return image.isValid() ? image.toInt() : -1;
}

void TForm1::SetTabImage(QWidget* page, int image) {
  // Every topic change sets the images; setting the same one again would
  // lay out and repaint the whole tab row.
  if (TabImage(page) == image) return;
  page->setProperty("ImageIndex", image);
  PageCtl1->setTabIcon(PageCtl1->indexOf(page), PatternImages.Icon(image));
}

// ---- Life cycle ----

void TForm1::FormCreate() {
  // Made before any step that can fail, so the history list exists even when a table cannot be
  // opened.
  HistoryList = std::make_unique<QStringList>();
  const QString folder = dataFolder_.isEmpty() ? ExecutableFolder() : dataFolder_;
  if (tables_) {
    tables_->SetLocation(*wwTable1, folder, Latin(kTopicsTableName));
    // A missing topics table is no error: wwTable1 stays closed, TopicField returns null and the
    // pages show nothing. A missing bookmark table is created instead, so that one is opened in
    // either case.
    if (tables_->TableExists(folder, Latin(kTopicsTableName))) wwTable1->Open();
    tables_->SetLocation(*tblBookmark, folder, Latin(kBookmarkTableName));
    if (!tables_->TableExists(folder, Latin(kBookmarkTableName))) tables_->CreateBookmarkTable(folder);
    tblBookmark->Open();
  }
  // Clears the preference before LoadSettings runs, so a setting it does not find means no
  // preferred font.
  PrefFontSize = 0;
  PrefFontName.clear();
  LoadSettings();
  ChangeSettings();
  ApplyPreferredBaseFont(*wwDBRichEdit5);
}

// Shows the first topic through wwDBGrid1RowChanged, then sets up the toolbar and the format bars.
// It runs after the window is made, so it relies on controls and tables that FormCreate left
// ready.
void TForm1::FormShow() {
  wwDBGrid1RowChanged();
  // The display reloads the topic's own fonts; the preference, applied in
  // FormCreate to the text shown then, holds for this topic as for any other.
  if (HasPreferredFont()) ApplyPreferredFont(*wwDBRichEdit3);
  if (wwTable1 && wwTable1->Active()) wwTable1->RefreshRecords();
  ToolItem(QStringLiteral("ToolButton2"))->setVisible(false);
  for (TBox1* box : {Box4, Box3, Box5}) {
    // Hides the editing controls on pages whose editor is read-only. Tutor and Example were
    // created that way; Notes was not, so its box keeps them.
    if (!box->RichEditor() || !box->RichEditor()->ReadOnly()) continue;
    for (const char* name : {"tbtnClear", "btnSeparator5", "btnSeparator2"}) box->Control(Latin(name))->setVisible(false);
  }
}

void TForm1::FormDestroy() {
  // The list is gone after the first call, so a second call, for example from the destructor, does
  // nothing.
  if (!HistoryList) return;
  HistoryList->clear();
  HistoryList.reset();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow belongs to the first show alone. Spontaneous events come from the window system, such
  // as restoring a minimized window, and are passed over.
  if (shown_ || event->spontaneous()) return;
  // Set before FormShow runs, so a show event during it, or a failure inside it, does not start it
  // again.
  shown_ = true;
  Guarded([this] { FormShow(); });
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The splash is told as soon as this window becomes the active one; losing activation also
  // raises this event, which is why isActiveWindow is tested.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && SplashWindow) SplashWindow->FormDeactivate();
}

// ---- Topic display ----

platform::TField* TForm1::TopicField(const char* name) const {
  // Covers both a window without tables and a topics file that was not opened, so callers need one
  // null test for either case.
  if (!wwTable1 || !wwTable1->Active()) return nullptr;
  return &wwTable1->FieldNamed(name);
}

// Loads the Tutor text first and applies the preferred font last, because loading replaces the
// text together with its fonts. A closed table gives null fields, and both tabs then get the empty
// picture.
void TForm1::qvDBTreeView1Change(QTreeWidgetItem*) {
  wwDBGrid1RowChanged();
  const platform::TField* example = TopicField("Example");
  SetTabImage(TabSheet4, example && example->AsString().size() > kExampleShownAbove ? kTabImageText : kTabImageEmpty);
  const platform::TField* notes = TopicField("Notes");
  SetTabImage(TabSheet3, notes && notes->AsString().size() > kNotesShownAbove ? kTabImageText : kTabImageEmpty);
  if (!HasPreferredFont()) return;
  ApplyPreferredFont(*wwDBRichEdit3);
  // Keeps the Notes page's font controls in step with the font applied to its editor just below.
  Box5->FontName->setCurrentText(PrefFontName);
  Box5->FontSize->setText(QString::number(PrefFontSize));
  ApplyPreferredBaseFont(*wwDBRichEdit5);
}

void TForm1::wwDBGrid1RowChanged() {
  // Collapsing the whole tree can change the current node several times; none of these changes
  // should load a topic or enter the history.
  if (CollapsingAll) return;
  // The action runs its handler inside Guarded, so a failure while recording the visit is reported
  // and the topic is still shown.
  if (TrackHistory) actAdd->trigger();
  platform::TField* content = TopicField("Content");
  if (!content || content->IsNull()) {
    wwDBRichEdit3->Clear();
    StatusPanels->SetText(kSizePanel, Latin(kNoSizeText));
    StatusPanels->SetText(kFormPanel, Latin(kNoFormText));
    return;
  }
  codec::TMemoryStream value;
  CopyBlobToStream(*content, value);
  // The stored bytes themselves decide the form: without an archive signature they are taken as
  // the text and loaded unchanged.
  if (!codec::HasArchiveSignature(value.Bytes())) {
    value.SetPosition(0);
    wwDBRichEdit3->Clear();
    LoadRichText(*wwDBRichEdit3, value.Bytes());
    StatusPanels->SetText(kSizePanel, Latin(kSizeText) + QString::number(value.Size()));
    StatusPanels->SetText(kFormPanel, Latin(kUnzippedText));
    return;
  }
  // The component owns the archive stream until it is reset, whatever happens.
  struct TResetZipper {
    // The guard resets the archive on each way out of the method, including an exception during
    // extraction.
    codec::TContentZip& Zip;
    ~TResetZipper() { Zip.ResetArchive(); }
  } reset{Zipper};
  Zipper.AttachArchiveStream(std::make_unique<codec::TMemoryStream>());
  // This reference is valid until the guard's reset at the end of the method, so archive.Size()
  // can still be read for the panel below.
  codec::TStream& archive = *Zipper.ArchiveStream();
  archive.WriteBytes(value.Bytes());
  codec::TMemoryStream text;
  // Unpacks into a separate stream, so the two sizes can be shown side by side: a value of 2000
  // bytes that unpacks to 9000 gives " Size: 9000" and " Zipped: 2000".
  const int count = Zipper.ExtractEntryToStream(text, codec::kContentEntryName);
  wwDBRichEdit3->Clear();
  if (count > 0) {
    text.SetPosition(0);
    LoadRichText(*wwDBRichEdit3, text.Bytes());
    StatusPanels->SetText(kSizePanel, Latin(kSizeText) + QString::number(text.Size()));
    StatusPanels->SetText(kFormPanel, Latin(kZippedText) + QString::number(archive.Size()));
  } else {
    // No entry with a good checksum: the previous topic's text must not stay.
    StatusPanels->SetText(kSizePanel, Latin(kNoSizeText));
    StatusPanels->SetText(kFormPanel, Latin(kNotUnpackedText));
  }
}

void TForm1::ZipperFilePercentDone(int percent) { StatusPanels->SetGaugePosition(kGaugePanel, percent); }

// Sets the gauge back to empty when an entry is finished, so it does not stay at its last
// percentage.
void TForm1::ZipperEndUnZip(int, const std::string&) { StatusPanels->SetGaugePosition(kGaugePanel, 0); }

// ---- Tree ----

void TForm1::qvDBTreeView1Changing(QTreeWidgetItem*, bool*) {}

// Leaves accept as the tree passed it.
void TForm1::qvDBTreeView1DragDropTreeNode(QTreeWidgetItem*, QTreeWidgetItem*, bool*) {}

void TForm1::PageCtl1Change() {}

void TForm1::AllExpandExecute() {
  ui::TBusyCursor busy;  // a large tree takes a while
  qvDBTreeView1->FullExpand();
}

void TForm1::AllCollapseExecute() {
  // The flag is cleared on the exception path too; left on, it would make wwDBGrid1RowChanged
  // return at once and no further topic would appear in the Tutor page.
  CollapsingAll = true;
  try {
    qvDBTreeView1->FullCollapse();
  } catch (...) {
    CollapsingAll = false;
    throw;
  }
  CollapsingAll = false;
}

void TForm1::ToolButton13Click() { qvDBTreeView1->Rebuild(); }

// ---- Commands ----

ui::TRichEdit* TForm1::FocusedEditor() const {
  // Finds the target of the edit and style commands. Clicking a tool button does not take the
  // keyboard focus, so the editor in use is still found; with the focus in the tree or a list the
  // result is null and the commands do nothing.
  for (ui::TRichEdit* editor : {wwDBRichEdit3, wwDBRichEdit4, wwDBRichEdit5})
    if (editor->hasFocus()) return editor;
  return nullptr;
}

void TForm1::EditCut1Execute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->CutToClipboard();
}

void TForm1::EditCopy1Execute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->CopyToClipboard();
}

void TForm1::EditPaste1Execute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->PasteFromClipboard();
}

// A second action for the same paste; sharing the method keeps both alike.
void TForm1::wwRichEditPaste1Execute() { EditPaste1Execute(); }

namespace {

void ToggleStyle(ui::TRichEdit* editor, ui::TFontStyle style) {
  if (!editor) return;
  ui::TTextAttributes attributes = editor->SelAttributes();
  // The exclusive or flips this one style and keeps the others: bold and italic with fsBold leaves
  // italic, and a second call brings bold back.
  attributes.SetStyle(attributes.Style() ^ style);
}

}  // namespace

void TForm1::wwRichEditFontBold1Execute() { ToggleStyle(FocusedEditor(), ui::fsBold); }

void TForm1::wwRichEditFontItalic1Execute() { ToggleStyle(FocusedEditor(), ui::fsItalic); }

void TForm1::wwRichEditFontUnderline1Execute() { ToggleStyle(FocusedEditor(), ui::fsUnderline); }

void TForm1::HelpAbout1Execute() {
  TAboutBox2 AboutBox2(Dialogs(), this);
  // Runs modally, so the box can live on the stack and is destroyed once the user closes it.
  AboutBox2.exec();
}

}  // namespace app
