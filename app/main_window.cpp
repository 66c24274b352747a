/*
 * Builds the main window from declaration tables and fixed settings, binds its controls to the
 * topics and bookmark tables, and shows the content of the current topic. The constructor makes
 * tables, actions, menus, toolbars, pages and status bar in that order, connects them, and then
 * lets FormCreate open the tables and read the settings. When the tree reports a change,
 * TopicTreeChange has ShowCurrentTopic load the record's content through TopicLoader into the
 * Tutor page, then updates tab pictures and fonts. The Example and Notes editors follow
 * TopicsSource by themselves. Most handlers run inside Guarded, so an exception ends that handler
 * but not the program. TrackHistory and CollapsingAll control what a topic change does.
 */
#include "main_window.h"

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
#include "app_paths.h"
#include "busy_cursor.h"
#include "db_error.h"
#include "db_grid.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "engine_text.h"
#include "fields.h"
#include "format_bar.h"
#include "guarded_dialog.h"
#include "main_window_layout.h"
#include "quillon_application.h"
#include "ruler.h"
#include "settings_store.h"
#include "splash.h"
#include "status_panels.h"
#include "table_backend.h"
#include "table_repair_messages.h"

namespace app {

namespace {

// A field counts as filled only above this size: an Example of size 124 still gets kTabImageEmpty,
// one of size 125 gets kTabImageText.
constexpr size_t kExampleShownAbove = 124;
constexpr size_t kNotesShownAbove = 112;

// Takes one byte as one character, so the strings in the declaration tables must be plain Latin-1;
// UTF-8 sequences would come out as several wrong characters.
QString Latin(const char* text) { return QString::fromLatin1(text); }

}  // namespace

// The rest of the handler is skipped after a throw, but the caller carries on as if it had
// returned normally. Qt does not support exceptions leaving a slot, which is why the connections
// below wrap their handlers in this.
template <class F>
void TMainWindow::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    // Takes no argument, so it has to be called inside the catch block, while the exception is
    // still the current one.
    platform::HandleApplicationException();
  }
}

TMainWindow::TMainWindow(const TMainWindowSetup& setup, QWidget* parent)
    : QMainWindow(parent),
      tables_(setup.Tables),
      dialogs_(setup.Dialogs),
      settings_(setup.Settings),
      dataFolder_(setup.DataFolder) {
  InitQuillonResources();
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Orba Quillon"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  resize(843, 623);
  // From here on settings_ is the pointer to use, whoever owns the store; ownSettings_ only keeps
  // the window's own one alive.
  if (!settings_) {
    ownSettings_ = std::make_unique<ui::TSettingsStore>();
    settings_ = ownSettings_.get();
  }
  // Both lists must be filled before CreateActions and CreateToolBar, which copy icons out of
  // them.
  ActionImages = ui::TImageList::FromFiles(QStringLiteral(":/images/actions/"), kActionImageCount, QSize(16, 16));
  PatternImages = ui::TImageList::FromFiles(QStringLiteral(":/images/pattern/"), kPatternImageCount, QSize(16, 16));

  // Without a backend the three table pointers stay null and the sources have no data set, so
  // later code has to test the pointers before use.
  if (tables_) {
    TopicsTable = tables_->MakeTopicsTable();
    BookmarkTable = tables_->MakeBookmarkTable();
    ImportSourceTable = tables_->MakeSourceTable();
    TopicsSource.SetDataSet(TopicsTable.get());
    BookmarkSource.SetDataSet(BookmarkTable.get());
  }

  // Actions come first: CreateMenus finds them by object name, and CreateToolBar reads the member
  // pointers that CreateActions fills.
  CreateActions();
  CreateMenus();
  FileToolBar = CreateToolBar("FileToolBar", ActionImages, kFileToolBar);
  TopicsToolBar = CreateToolBar("TopicsToolBar", PatternImages, kTopicsToolBar);
  HelpToolBar = CreateToolBar("HelpToolBar", ActionImages, kHelpToolBar);
  CreatePages();
  CreateStatusBar();
  // Needs the pages to exist, since it dereferences their controls, and comes before FormCreate so
  // that the handlers are in place when the tables open.
  ConnectHandlers();

  // A failing step ends FormCreate there; the window is still made and shown.
  Guarded([this] { FormCreate(); });
}

TMainWindow::~TMainWindow() {
  FormDestroy();
  // The controls stop following the tables before these close.
  TopicTree->disconnect(this);
  // Child widgets are deleted by the QWidget base destructor, after this class's own members are
  // gone. The tree and the grid therefore let go of TopicsSource and BookmarkSource while those
  // still exist.
  TopicTree->SetDataSource(nullptr);
  BookmarkGrid->SetDataSource(nullptr);
  Zipper.OnFilePercentDone = nullptr;
  Zipper.OnEndUnZip = nullptr;
  // The pointers are null when the window was made without a backend.
  if (TopicsTable) TopicsTable->Close();
  if (BookmarkTable) BookmarkTable->Close();
  if (ImportSourceTable) ImportSourceTable->Close();
}

ui::TDialogProvider& TMainWindow::Dialogs() const { return dialogs_ ? *dialogs_ : ApplicationDialogs(); }

// ---- Building the window ----

void TMainWindow::CreateActions() {
  for (int i = 0; i < kActionCount; ++i) {
    const TActionDecl& decl = kActions[i];
    auto* action = new QAction(Latin(decl.Caption), this);
    action->setObjectName(Latin(decl.Name));
    action->setProperty("ActionList", Latin(decl.List));
    action->setProperty("Category", Latin(decl.Category));
    const QString shortHint = Latin(decl.ShortHint), longHint = Latin(decl.LongHint);
    // Joins both hints with a bar: "Open" and "Open a file" give "Open|Open a file", while "Open"
    // alone stays "Open".
    action->setProperty("Hint", longHint.isEmpty() ? shortHint : shortHint + QLatin1Char('|') + longHint);
    // Without a short hint the caption serves as the tooltip, minus its accelerator marks: "&Open"
    // becomes "Open".
    action->setToolTip(shortHint.isEmpty() ? QString(action->text()).remove(QLatin1Char('&')) : shortHint);
    action->setStatusTip(longHint);
    action->setProperty("ImageIndex", decl.Image);
    if (decl.Image >= 0) action->setIcon((decl.PatternImage ? PatternImages : ActionImages).Icon(decl.Image));
    // Reads the first character, so an action without a shortcut must be declared with "" and not
    // with nullptr.
    if (*decl.Shortcut) action->setShortcut(QKeySequence(Latin(decl.Shortcut)));
    // Copied so that the lambda holds the member pointer itself. It is called unchecked when the
    // action fires, so an entry without work needs a function such as NoOperation rather than
    // nullptr.
    const auto execute = decl.Execute;
    connect(action, &QAction::triggered, this, [this, execute] { Guarded([&] { (this->*execute)(); }); });
    if (decl.Member) this->*decl.Member = action;
  }
}

void TMainWindow::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  for (int i = 0; i < kMenuCount; ++i) {
    const TMenuDecl& decl = kMenus[i];
    QMenu* menu = bar->addMenu(Latin(decl.Caption));
    menu->setObjectName(Latin(decl.Name));
    menu->menuAction()->setStatusTip(Latin(decl.Hint));
    menu->setToolTipsVisible(true);
    // Only a nullptr stops this loop, and Items has room for 10 pointers, so a menu can hold at
    // most 9 names and separators. A name must match an entry of kActions exactly, because the
    // action is looked up by its object name among the window's direct children.
    for (const char* const* item = decl.Items; *item; ++item) {
      if (QLatin1String(*item) == QLatin1String("-"))
        menu->addSeparator();
      else
        menu->addAction(findChild<QAction*>(Latin(*item), Qt::FindDirectChildrenOnly));
    }
  }
}

QToolBar* TMainWindow::CreateToolBar(const char* name, const ui::TImageList& images, const TButtonDecl* buttons) {
  auto* bar = new QToolBar(Latin(name), this);
  bar->setObjectName(Latin(name));
  bar->setIconSize(images.Size());
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, bar);
  for (const TButtonDecl* decl = buttons; decl->Name; ++decl) {
    QAction* item = nullptr;
    // Entries without a member are gaps. A positive Width makes an empty widget of that many
    // pixels, as a toolbar separator has no width of its own to set; 0 makes the standard
    // separator.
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
        QAction* action = this->*decl->Action;
        // The action's image number is looked up again in this toolbar's list. If a picture is
        // found, it replaces the icon of the shared action, so the menu item showing the same
        // action changes too.
        if (!images.Icon(action->property("ImageIndex").toInt()).isNull())
          action->setIcon(images.Icon(action->property("ImageIndex").toInt()));
        button->setDefaultAction(action);
      } else {
        button->setText(Latin(decl->Caption));
        button->setIcon(images.Icon(decl->Image));
        const auto click = decl->Click;
        connect(button, &QToolButton::clicked, this, [this, click] { Guarded([&] { (this->*click)(); }); });
      }
      // Has to follow setDefaultAction, which copies the action's tooltip to the button and would
      // overwrite this one.
      if (*decl->Hint) button->setToolTip(Latin(decl->Hint));
      button->setEnabled(decl->Enabled);
      this->*decl->Member = button;
      item = bar->addWidget(button);
    }
    item->setObjectName(Latin(decl->Name));
    // Visibility is set on the action that addWidget returned, because a toolbar ignores show and
    // hide calls made on the embedded widget itself.
    item->setVisible(decl->Visible);
    // Separators and spacers are registered too, since FormShow hides one by name. Names must
    // differ across all three toolbars; a repeated name would replace the earlier item.
    toolItems_[Latin(decl->Name)] = item;
  }
  return bar;
}

// Returns the page without adding it to a tab, which is left to the caller. The box, ruler and
// editor are references to the window's members and are set here. TextPages must already exist, as
// it becomes the page's parent.
QWidget* TMainWindow::CreateTextPage(const char* pageName, const char* boxName, const char* rulerName,
                                     const char* editorName, TFormatBar*& box, ui::TanlRuler*& ruler,
                                     ui::TDBRichEdit*& editor, bool readOnly) {
  auto* page = new QWidget(TextPages);
  page->setObjectName(Latin(pageName));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  box = new TFormatBar(page);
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
  box->SetDialogs(&Dialogs());
  box->SetRichEditor(editor);
  box->SetRuler(ruler);
  layout->addWidget(box);
  layout->addWidget(ruler);
  // The only item with a stretch factor, so the editor takes the height that the bar and the ruler
  // leave over.
  layout->addWidget(editor, 1);
  return page;
}

void TMainWindow::CreatePages() {
  PaneSplitter = new QSplitter(Qt::Horizontal, this);
  PaneSplitter->setObjectName(QStringLiteral("PaneSplitter"));
  PaneSplitter->setHandleWidth(3);
  PaneSplitter->setChildrenCollapsible(false);

  NavigatorPages = new QTabWidget(PaneSplitter);
  NavigatorPages->setObjectName(QStringLiteral("NavigatorPages"));
  tsTopics = new QWidget(NavigatorPages);
  tsTopics->setObjectName(QStringLiteral("tsTopics"));
  auto* topicsLayout = new QVBoxLayout(tsTopics);
  topicsLayout->setContentsMargins(0, 0, 0, 0);
  TopicTree = new ui::TDBTreeView(tsTopics);
  TopicTree->setObjectName(QStringLiteral("TopicTree"));
  // These fields turn flat rows into a tree: a row with ID 7 and Parent 3 goes under the row with
  // ID 3, and Parent 0 marks a top-level topic.
  TopicTree->SetKeyField(QStringLiteral("ID"));
  TopicTree->SetParentField(QStringLiteral("Parent"));
  TopicTree->SetRootValue(QStringLiteral("0"));
  TopicTree->SetDisplayField(QStringLiteral("Topic"));
  TopicTree->SetImageIndexField(QStringLiteral("Status"));
  TopicTree->SetSequenceField(QStringLiteral("Sequence"));
  TopicTree->SetImages(&PatternImages);
  TopicTree->setIndentation(19);
  TopicTree->setFont(QFont(QStringLiteral("Arial"), 8));
  // Delete removes no topic: trDBCanDelete stays off.
  TopicTree->SetOptions(ui::trDBConfirmDelete | ui::trCanDBNavigate | ui::trSmartRecordCopy | ui::trCheckHasChildren);
  TopicTree->SetDialogs(&Dialogs());
  topicsLayout->addWidget(TopicTree);
  NavigatorPages->addTab(tsTopics, QStringLiteral("Topics"));

  tsBookmarks = new QWidget(NavigatorPages);
  tsBookmarks->setObjectName(QStringLiteral("tsBookmarks"));
  auto* bookmarksLayout = new QVBoxLayout(tsBookmarks);
  bookmarksLayout->setContentsMargins(0, 0, 0, 0);
  BookmarkGrid = new ui::TDBGrid(tsBookmarks);
  BookmarkGrid->setObjectName(QStringLiteral("BookmarkGrid"));
  BookmarkGrid->SetColumns({{QStringLiteral("ID"), QStringLiteral("ID"), Qt::AlignCenter, 34},
                            {QStringLiteral("Topic"), QStringLiteral("Topic"), Qt::AlignLeft | Qt::AlignVCenter, 363}});
  bookmarksLayout->addWidget(BookmarkGrid);
  NavigatorPages->addTab(tsBookmarks, QStringLiteral("Bookmarks"));
  NavigatorPages->setCurrentWidget(tsTopics);

  TextPanel = new QWidget(PaneSplitter);
  TextPanel->setObjectName(QStringLiteral("TextPanel"));
  auto* panelLayout = new QVBoxLayout(TextPanel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  TextPages = new QTabWidget(TextPanel);
  TextPages->setObjectName(QStringLiteral("TextPages"));
  TextPages->setIconSize(PatternImages.Size());
  panelLayout->addWidget(TextPages);

  ListPage = new QWidget(TextPages);
  ListPage->setObjectName(QStringLiteral("ListPage"));
  auto* listLayout = new QVBoxLayout(ListPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  TopicGrid = new ui::TDBGrid(ListPage);
  TopicGrid->setObjectName(QStringLiteral("TopicGrid"));
  listLayout->addWidget(TopicGrid);
  TextPages->addTab(ListPage, QStringLiteral("List"));
  // Index 0 is the List page only because it was added first; adding another page before it would
  // hide that one instead.
  TextPages->setTabVisible(0, false);

  // The last argument makes Tutor and Example read-only and leaves Notes editable; FormShow later
  // hides the clearing controls according to this flag.
  TutorPage =
      CreateTextPage("TutorPage", "TutorBar", "TutorRuler", "TutorEditor", TutorBar, TutorRuler, TutorEditor, true);
  TextPages->addTab(TutorPage, QStringLiteral("Tutor"));
  ExamplePage = CreateTextPage("ExamplePage", "ExampleBar", "ExampleRuler", "ExampleEditor", ExampleBar, ExampleRuler,
                               ExampleEditor, true);
  TextPages->addTab(ExamplePage, QStringLiteral("Example"));
  NotesPage =
      CreateTextPage("NotesPage", "NotesBar", "NotesRuler", "NotesEditor", NotesBar, NotesRuler, NotesEditor, false);
  TextPages->addTab(NotesPage, QStringLiteral("Notes"));
  TutorEditor->SetScrollBars(ui::TScrollStyle::ssVertical);
  NotesEditor->SetScrollBars(ui::TScrollStyle::ssVertical);
  // Works only after addTab, because SetTabImage finds the tab by the page's index. The Tutor
  // picture is set just here; topic changes touch only the Example and Notes tabs.
  SetTabImage(TutorPage, kTabImageText);
  TextPages->setCurrentWidget(TutorPage);

  // The order of these two calls puts the navigator at index 0 and the text panel at index 1,
  // which the stretch factor and the sizes below rely on.
  PaneSplitter->addWidget(NavigatorPages);
  PaneSplitter->addWidget(TextPanel);
  // Only the text panel grows with the window; the navigator keeps its width until the user moves
  // the splitter.
  PaneSplitter->setStretchFactor(1, 1);
  // Divides the window's starting width of 843: 359 for the navigator, 3 for the handle and the
  // remaining 481 for the text panel.
  PaneSplitter->setSizes({359, 843 - 359 - 3});
  setCentralWidget(PaneSplitter);
}

void TMainWindow::CreateStatusBar() {
  MainStatusBar = new QStatusBar(this);
  MainStatusBar->setObjectName(QStringLiteral("MainStatusBar"));
  MainStatusBar->setFont(QFont(QStringLiteral("Arial"), 8));
  setStatusBar(MainStatusBar);
  using ui::TPanelKind;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  // The order is fixed by kGaugePanel, kSizePanel and kFormPanel, which are 1, 2 and 3 counted
  // from 0. A panel inserted among the first four would send their texts and the gauge position to
  // the wrong place.
  StatusPanels =
      new ui::TStatusPanels(MainStatusBar, {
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

void TMainWindow::ConnectHandlers() {
  // TutorEditor gets no data source: its text has to be unpacked from the Content field first,
  // which ShowCurrentTopic does.
  ExampleEditor->SetDataSource(&TopicsSource);
  ExampleEditor->SetDataField("Example");
  NotesEditor->SetDataSource(&TopicsSource);
  NotesEditor->SetDataField("Notes");
  TopicTree->SetDataSource(&TopicsSource);
  BookmarkGrid->SetDataSource(&BookmarkSource);
  connect(TopicTree, &ui::TDBTreeView::Change, this,
          [this](QTreeWidgetItem* node) { Guarded([&] { TopicTreeChange(node); }); });
  connect(TopicTree, &ui::TDBTreeView::Changing, this, &TMainWindow::TopicTreeChanging);
  connect(TopicTree, &ui::TDBTreeView::DragDropTreeNode, this, &TMainWindow::TopicTreeDragDropTreeNode);
  connect(TopicTree, &QTreeWidget::itemClicked, this, [this] { Guarded([&] { TopicTreeClick(); }); });
  connect(BookmarkGrid, &ui::TDBGrid::DblClick, this, [this] { Guarded([&] { BookmarkGridDblClick(); }); });
  connect(TextPages, &QTabWidget::currentChanged, this, &TMainWindow::TextPagesChange);
  // Only the Tutor editor has a link handler; the Example and Notes editors
  // open every link with the desktop's opener.
  TutorEditor->OnURLOpen = [this](ui::TRichEdit& sender, const QString& link, bool& useDefault) {
    TutorEditorURLOpen(sender, link, useDefault);
  };
  Zipper.OnFilePercentDone = [this](codec::TContentUnZip&, int percent) { ZipperFilePercentDone(percent); };
  Zipper.OnEndUnZip = [this](codec::TContentUnZip&, int entry, const std::string& name) {
    ZipperEndUnZip(entry, name);
  };
  // The engine's messages arrive as raw bytes and are decoded before they are shown.
  Zipper.ShowMessageHook = [this](const std::string& text) {
    Dialogs().MessageBox(this, ui::TMessageKind::mkInformation, Latin(kApplicationTitle), ui::DecodeEngineText(text),
                         ui::mbOK);
  };
  // Qt keeps override cursors on a stack, so each call with true needs a matching call with false,
  // or the wait cursor stays.
  Zipper.BusyCursorHook = [](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
}

// An unknown name gives nullptr and adds nothing to the map. FormShow uses the result for sepPrint
// without a test, so that name must remain in one of the toolbar tables.
QAction* TMainWindow::ToolItem(const QString& name) const {
  auto it = toolItems_.find(name);
  return it == toolItems_.end() ? nullptr : it->second;
}

// A page whose picture was never set has no such property, which yields -1 and so stays distinct
// from picture 0.
int TMainWindow::TabImage(const QWidget* page) const {
  const QVariant image = page->property("ImageIndex");
  return image.isValid() ? image.toInt() : -1;
}

void TMainWindow::SetTabImage(QWidget* page, int image) {
  // Every topic change sets the images; setting the same one again would
  // lay out and repaint the whole tab row.
  if (TabImage(page) == image) return;
  page->setProperty("ImageIndex", image);
  TextPages->setTabIcon(TextPages->indexOf(page), PatternImages.Icon(image));
}

// ---- Life cycle ----

void TMainWindow::FormCreate() {
  const QString folder = dataFolder_.isEmpty() ? ExecutableFolder() : dataFolder_;
  if (tables_) {
    tables_->SetLocation(*TopicsTable, folder, Latin(kTopicsTableName));
    // A missing topics file is no error: the table stays closed, TopicField returns nullptr and
    // the pages stay empty. A missing bookmark table, in contrast, is created below before it is
    // opened.
    if (tables_->TableExists(folder, Latin(kTopicsTableName)))
      OpenRepairingDamage(*TopicsTable, TRepairedTable::rtTopics, Latin(kTopicsTableName));
    tables_->SetLocation(*BookmarkTable, folder, Latin(kBookmarkTableName));
    if (!tables_->TableExists(folder, Latin(kBookmarkTableName))) tables_->CreateBookmarkTable(folder);
    OpenRepairingDamage(*BookmarkTable, TRepairedTable::rtBookmarks, Latin(kBookmarkTableName));
  }
  // Starts from no preference, so that HasPreferredFont is false unless a name or a positive size
  // is set afterwards.
  PrefFontSize = 0;
  PrefFontName.clear();
  LoadSettings();
  ChangeSettings();
  ApplyPreferredBaseFont(*NotesEditor);
}

void TMainWindow::FormShow() {
  ShowCurrentTopic();
  // The display reloads the topic's own fonts; the preference, applied in
  // FormCreate to the text shown then, holds for this topic as for any other.
  if (HasPreferredFont()) ApplyPreferredFont(*TutorEditor);
  if (TopicsTable && TopicsTable->Active()) TopicsTable->RefreshRecords();
  ToolItem(QStringLiteral("sepPrint"))->setVisible(false);
  for (TFormatBar* box : {ExampleBar, TutorBar, NotesBar}) {
    // Bars of writable editors are skipped, so Notes keeps its controls while Tutor and Example
    // lose the ones for clearing.
    if (!box->RichEditor() || !box->RichEditor()->ReadOnly()) continue;
    for (const char* name : {"tbtnClear", "sepClear", "sepPrint"}) box->Control(Latin(name))->setVisible(false);
  }
}

void TMainWindow::FormDestroy() { History.Clear(); }

void TMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimized window is
  // restored. FormShow is meant for the first show by the program, and shown_ is set before it
  // runs so that a nested show event cannot start it twice.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  Guarded([this] { FormShow(); });
}

void TMainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // ActivationChange is sent both when the window gains and when it loses activation; the
  // isActiveWindow test keeps only the gain.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && SplashWindow) SplashWindow->FormDeactivate();
}

// ---- Topic display ----

platform::TField* TMainWindow::TopicField(const char* name) const {
  if (!TopicsTable || !TopicsTable->Active()) return nullptr;
  return &TopicsTable->FieldNamed(name);
}

// The node is not used: the handler reads the topics table's current record, so the table must
// already stand on the new topic. If ShowCurrentTopic throws, the steps after it are skipped and
// the tab pictures stay as they were.
void TMainWindow::TopicTreeChange(QTreeWidgetItem*) {
  ShowCurrentTopic();
  const platform::TField* example = TopicField("Example");
  // A closed table gives a null field, which counts as empty.
  SetTabImage(ExamplePage, example && example->AsString().size() > kExampleShownAbove ? kTabImageText : kTabImageEmpty);
  const platform::TField* notes = TopicField("Notes");
  SetTabImage(NotesPage, notes && notes->AsString().size() > kNotesShownAbove ? kTabImageText : kTabImageEmpty);
  if (!HasPreferredFont()) return;
  // Loading a topic brings in the fonts stored with its text, so the preference has to be applied
  // again after each change.
  ApplyPreferredFont(*TutorEditor);
  NotesBar->FontName->setCurrentText(PrefFontName);
  NotesBar->FontSize->setText(QString::number(PrefFontSize));
  ApplyPreferredBaseFont(*NotesEditor);
}

void TMainWindow::ShowCurrentTopic() {
  // Collapsing the tree can move the selection, and this keeps such moves from loading topics or
  // entering the history. TopicTreeChange still goes on to the tab pictures and fonts.
  if (CollapsingAll) return;
  // Recorded before the load, so a topic whose content then fails to load is in the history all
  // the same.
  if (TrackHistory) actAddExecute();
  // A damaged archive raises its error here: the previous topic's text and
  // panels stay.
  const TLoadedTopic topic = TopicLoader.Load(TopicField("Content"));
  TutorEditor->Clear();
  // An archive without a readable entry shows nothing: the previous topic's
  // text must not stay.
  if (topic.HasText()) TutorEditor->SetContentBytes(topic.RichText);
  StatusPanels->SetText(kSizePanel, topic.SizeText);
  StatusPanels->SetText(kFormPanel, topic.FormText);
}

void TMainWindow::ZipperFilePercentDone(int percent) { StatusPanels->SetGaugePosition(kGaugePanel, percent); }

// Empties the gauge after an entry is unpacked, so that it does not stay at the last percentage.
void TMainWindow::ZipperEndUnZip(int, const std::string&) { StatusPanels->SetGaugePosition(kGaugePanel, 0); }

// ---- Tree ----

void TMainWindow::TopicTreeChanging(QTreeWidgetItem*, bool*) {}

// Leaves the flag behind the pointer untouched, so the tree's own preset decides about the drop.
void TMainWindow::TopicTreeDragDropTreeNode(QTreeWidgetItem*, QTreeWidgetItem*, bool*) {}

void TMainWindow::TextPagesChange() {}

void TMainWindow::AllExpandExecute() {
  ui::TBusyCursor busy;  // a large tree takes a while
  TopicTree->FullExpand();
}

void TMainWindow::AllCollapseExecute() {
  // Must be cleared on both ways out. Left at true, it would make ShowCurrentTopic return at once
  // for every later topic. The exception is passed on so that Guarded can show it.
  CollapsingAll = true;
  try {
    TopicTree->FullCollapse();
  } catch (...) {
    CollapsingAll = false;
    throw;
  }
  CollapsingAll = false;
}

void TMainWindow::btnRebuildTreeClick() { TopicTree->Rebuild(); }

// ---- Commands ----

ui::TRichEdit* TMainWindow::FocusedEditor() const {
  // With the focus elsewhere, for example in the tree, the result is nullptr and the editing
  // commands do nothing. A click on a tool button does not take the focus by default, so the
  // toolbar commands still reach the editor.
  for (ui::TRichEdit* editor : {TutorEditor, ExampleEditor, NotesEditor})
    if (editor->hasFocus()) return editor;
  return nullptr;
}

void TMainWindow::EditCutExecute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->CutToClipboard();
}

void TMainWindow::EditCopyExecute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->CopyToClipboard();
}

void TMainWindow::EditPasteExecute() {
  if (ui::TRichEdit* e = FocusedEditor()) e->PasteFromClipboard();
}

void TMainWindow::RichEditPasteExecute() { EditPasteExecute(); }

namespace {

void ToggleStyle(ui::TRichEdit* editor, ui::TFontStyle style) {
  if (!editor) return;
  ui::TTextAttributes attributes = editor->SelAttributes();
  // The exclusive or flips one style and keeps the others: bold and italic with fsBold gives
  // italic, and a second call restores both.
  attributes.SetStyle(attributes.Style() ^ style);
}

}  // namespace

// The nullptr of FocusedEditor may be passed on here and in the next two handlers, because
// ToggleStyle returns at once for it.
void TMainWindow::RichEditBoldExecute() { ToggleStyle(FocusedEditor(), ui::fsBold); }

void TMainWindow::RichEditItalicExecute() { ToggleStyle(FocusedEditor(), ui::fsItalic); }

void TMainWindow::RichEditUnderlineExecute() { ToggleStyle(FocusedEditor(), ui::fsUnderline); }

void TMainWindow::HelpAboutExecute() {
  ui::TGuardedDialog<TAboutBox> aboutBox(Dialogs(), this);
  aboutBox.Exec();
}

}  // namespace app
