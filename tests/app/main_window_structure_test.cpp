/*
 * Checks the main window as built: captions, shortcuts, menus, toolbars, tab pages, text editors
 * and status panels, plus what a few actions do when triggered. Most tests run on a fixture that
 * stores one topic and then creates and shows the window, so they see the state left by the show
 * code; the caption test takes the plain fixture and leaves the window hidden. The larger tests
 * keep their expected values in a local table of cases and compare it in a loop with the live
 * widgets. A trace or a streamed name tells which row failed.
 */
#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "db_grid.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "format_bar.h"
#include "ruler.h"
#include "status_panels.h"
#include "window_fixture.h"

namespace {

using app_test::WindowFixture;

class MainWindowStructureTest : public WindowFixture {
 protected:
  // The row goes in before the window is created, because the backend gives its table away when
  // asked for it and tables_.Topics is then empty. Later access to the data goes through Topics()
  // instead.
  void SetUp() override {
    app_test::AddTopic(*tables_.Topics, {0, 1, 1, 1, "First", {}, "", ""});
    CreateAndShowWindow();
  }
  // Looks only among the window's direct children, so an action of the same name owned by a
  // toolbar or page is not picked up. An unknown name gives nullptr, which a caller has to check
  // before using the result.
  QAction* Action(const char* name) const { return window_->findChild<QAction*>(name, Qt::FindDirectChildrenOnly); }
};

TEST_F(WindowFixture, WindowCaptionNameAndDesignSize) {
  CreateWindow();  // not shown: the design size
  EXPECT_EQ(window_->objectName(), "MainWindow");
  EXPECT_EQ(window_->windowTitle(), "Orba Quillon");
  EXPECT_EQ(window_->size(), QSize(843, 623));
}

// The tool tip depends on the stored hint. With a bar it is the part before it: "New|Create a new
// file" gives "New". Without a bar it is the whole hint, as in "Print the Tree". With an empty
// hint Qt falls back to the caption, so actAdd shows "actAdd".
TEST_F(MainWindowStructureTest, ActionsCarryCaptionHintsAndShortcuts) {
  struct {
    const char* Name;
    const char* Caption;
    const char* Hint;     // short|long as stored
    const char* ToolTip;  // the short hint
    const char* Shortcut;
    const char* Category;
  } cases[] = {
      {"FileNew", "&New", "New|Create a new file", "New", "Ctrl+N", "File"},
      {"FileOpen", "&Open", "Open|Open a file", "Open", "Ctrl+O", "File"},
      {"FileSave", "&Save", "Save|Save current file", "Save", "Ctrl+S", "File"},
      {"FileSaveAs", "Save &As...", "Save As|Save current file with different name", "Save As", "", "File"},
      {"FilePrint", "Print", "Print the Tree", "Print the Tree", "", "File"},
      {"FilePrintSetup", "Print Setup", "", "Print Setup", "", "File"},
      {"FileExit", "E&xit", "Exit|Exit application", "Exit", "", "File"},
      {"EditCut", "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard", "Cut", "Ctrl+X", "Edit"},
      {"EditCopy", "&Copy", "Copy|Copies the selection and puts it on the Clipboard", "Copy", "Ctrl+C", "Edit"},
      {"EditPaste", "&Paste", "Paste|Inserts Clipboard contents", "Paste", "Ctrl+V", "Edit"},
      {"RichEditPaste", "Paste", "", "Paste", "Ctrl+V", "wwRich Edit"},
      {"RichEditBold", "&Bold", "Bold", "Bold", "Ctrl+B", "wwRich Edit"},
      {"RichEditItalic", "&Italic", "Italic", "Italic", "Ctrl+I", "wwRich Edit"},
      {"RichEditUnderline", "&Underline", "Underline", "Underline", "Ctrl+U", "wwRich Edit"},
      {"HelpAbout", "&About...", "About|Displays program information, version number, and copyright", "About", "",
       "Help"},
      {"Help", "&Help", "Help", "Help", "F1", "Help"},
      {"HelpIndex", "Help &Index", "Help Index", "Help Index", "", "Help"},
      {"AllExpand", "Expand All", "Expand TreeView", "Expand TreeView", "", "DBTreeView"},
      {"AllCollapse", "Collapse All", "Collapse TreeView", "Collapse TreeView", "", "DBTreeView"},
      {"actPrior", "Prior", "", "Prior", "", ""},
      {"actNext", "Next", "", "Next", "", ""},
      {"actAdd", "actAdd", "", "actAdd", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QAction* a = Action(c.Name);
    // An assertion, not an expectation, since the lines below dereference the action. The first
    // name not found therefore ends the whole test, and the trace names it.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), c.Caption);
    EXPECT_EQ(a->property("Hint").toString(), c.Hint);
    EXPECT_EQ(a->toolTip(), c.ToolTip);
    // An empty string makes an empty key sequence, so the rows with "" require that the action has
    // no shortcut at all.
    EXPECT_EQ(a->shortcut(), QKeySequence(c.Shortcut));
    EXPECT_EQ(a->property("Category").toString(), c.Category);
    EXPECT_TRUE(a->isEnabled());
  }
}

TEST_F(MainWindowStructureTest, ActionPicturesComeFromTheirImageLists) {
  EXPECT_EQ(window_->ActionImages.Count(), app::kActionImageCount);
  EXPECT_EQ(window_->PatternImages.Count(), app::kPatternImageCount);
  // The index is streamed into the failure text, so a missing picture can be traced to its place
  // in the list.
  for (int i = 0; i < window_->PatternImages.Count(); ++i) EXPECT_FALSE(window_->PatternImages.Icon(i).isNull()) << i;
  for (int i = 0; i < window_->ActionImages.Count(); ++i) EXPECT_FALSE(window_->ActionImages.Icon(i).isNull()) << i;
  EXPECT_EQ(window_->PatternImages.Size(), QSize(16, 16));
  // A pair of opposite cases: an action may have no picture, and then its icon must be null rather
  // than some default image from the list.
  EXPECT_TRUE(Action("FileSaveAs")->icon().isNull());
  EXPECT_FALSE(Action("FileOpen")->icon().isNull());
}

// Menus are compared as whole lists of object names, so an added, missing or moved item fails the
// test. A separator is written as "-" whatever its own name is. "Other" must exist as a menu with
// no items.
TEST_F(MainWindowStructureTest, MenusListTheirItemsInOrder) {
  struct {
    const char* Title;
    const char* Hint;
    std::vector<std::string> Items;
  } cases[] = {
      {"&File",
       "File related commands",
       {"FileNew", "FileOpen", "FileSave", "FileSaveAs", "-", "FilePrint", "FilePrintSetup", "-", "FileExit"}},
      {"&Edit",
       "Edit commands",
       {"EditCut", "EditCopy", "RichEditPaste", "-", "RichEditBold", "RichEditItalic", "RichEditUnderline"}},
      {"Other", "", {}},
      {"&Help", "Help topics", {"mnuHelp", "mnuHelpIndex", "-", "HelpAbout"}},
  };
  const QList<QAction*> menus = window_->menuBar()->actions();
  // Stops here if the count is wrong, because the loop indexes both lists up to 3.
  ASSERT_EQ(menus.size(), 4);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(cases[m].Title);
    EXPECT_EQ(menus[m]->text(), cases[m].Title);
    // The menu hint is expected in the status tip of the menu's action, not in the Hint property
    // that the window's actions use.
    EXPECT_EQ(menus[m]->statusTip(), cases[m].Hint);
    std::vector<std::string> items;
    for (QAction* a : menus[m]->menu()->actions())
      items.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    EXPECT_EQ(items, cases[m].Items);
  }
  // The help menu has its own items, mnuHelp and mnuHelpIndex, separate from the actions Help and
  // HelpIndex. Their captions carry no ampersand.
  EXPECT_EQ(Action("mnuHelp")->text(), "Help");
  EXPECT_EQ(Action("mnuHelpIndex")->text(), "Help Index");
}

// Unlike in the menus, separators have object names here and are compared by them, so "sepTree"
// and "sepImport" cannot trade places unnoticed. Hidden items such as btnNew and btnRebuildTree
// are still among the toolbar's actions and belong in the lists.
TEST_F(MainWindowStructureTest, ToolbarsHoldTheirButtonsInOrder) {
  struct {
    QToolBar* Bar;
    std::vector<std::string> Items;
  } cases[] = {
      {window_->FileToolBar,
       {"btnNew", "btnOpen", "sepOpen", "btnPrint", "sepPrint", "btnExit", "sepHistory", "tbtnLinkPrior",
        "tbtnLinkNext"}},
      {window_->TopicsToolBar,
       {"btnExpand", "btnCollapse", "sepTree", "btnImport", "sepImport", "tbtnSetBookmark", "tbtnGoBookmark",
        "tbtnDeleteBookmark", "sepBookmarks", "tbtnNewFont", "tbtnCancelFont"}},
      {window_->HelpToolBar, {"btnHelpIndex", "btnHelp", "sepHelp", "btnAbout", "btnRebuildTree"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items;
    for (QAction* a : c.Bar->actions()) items.push_back(a->objectName().toStdString());
    EXPECT_EQ(items, c.Items) << c.Bar->objectName().toStdString();
  }
}

// Visibility is read from the toolbar item and the enabled state from the button itself, so each
// row checks two objects that have to agree on one name.
TEST_F(MainWindowStructureTest, ButtonsHaveTheirHintsCaptionsAndStartState) {
  struct {
    QToolButton* Button;
    const char* Name;
    const char* ToolTip;
    bool Visible;
    bool Enabled;
  } cases[] = {
      {window_->btnNew, "btnNew", "New", false, false},
      {window_->btnPrint, "btnPrint", "Print the Tree", false, false},
      {window_->tbtnLinkPrior, "tbtnLinkPrior", "Prior Topic", true, false},
      {window_->tbtnLinkNext, "tbtnLinkNext", "Next Topic", true, false},
      {window_->btnImport, "btnImport", "Import new records", true, true},
      {window_->tbtnSetBookmark, "tbtnSetBookmark", "Set Bookmark", true, true},
      {window_->tbtnGoBookmark, "tbtnGoBookmark", "Go to Bookmark", true, true},
      {window_->tbtnDeleteBookmark, "tbtnDeleteBookmark", "Delete Bookmark", true, true},
      {window_->tbtnNewFont, "tbtnNewFont", "Set your own Font", true, true},
      {window_->tbtnCancelFont, "tbtnCancelFont", "Use original fonts", true, true},
      {window_->btnRebuildTree, "btnRebuildTree", "", false, false},  // a hidden toolbar item is disabled too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Button->objectName(), c.Name);
    // An empty tool tip in the table means "not compared", not "must be empty". Only
    // btnRebuildTree uses this.
    if (*c.ToolTip) {
      EXPECT_EQ(c.Button->toolTip(), c.ToolTip);
    }
    EXPECT_EQ(window_->ToolItem(c.Name)->isVisible(), c.Visible);
    EXPECT_EQ(c.Button->isEnabled(), c.Enabled);
  }
  EXPECT_EQ(window_->btnImport->text(), "Import new records");
  EXPECT_EQ(window_->tbtnNewFont->text(), "Set New Font");
  EXPECT_EQ(window_->tbtnCancelFont->text(), "Cancel New Font");
  // The Prior and Next actions stay enabled; only their buttons start disabled.
  EXPECT_TRUE(window_->actPrior->isEnabled());
  EXPECT_TRUE(window_->actNext->isEnabled());
  EXPECT_FALSE(window_->ToolItem("sepPrint")->isVisible());  // hidden by FormShow
}

// The tree and the grid must be direct children of their tab pages, the tree on page 0 and the
// grid on page 1, with the topics page in front at the start.
TEST_F(MainWindowStructureTest, LeftPagesHoldTheTreeAndTheBookmarks) {
  QTabWidget* left = window_->NavigatorPages;
  ASSERT_EQ(left->count(), 2);
  EXPECT_EQ(left->tabText(0), "Topics");
  EXPECT_EQ(left->tabText(1), "Bookmarks");
  EXPECT_EQ(left->currentIndex(), 0);
  EXPECT_EQ(window_->TopicTree->parentWidget(), left->widget(0));
  EXPECT_EQ(window_->BookmarkGrid->parentWidget(), left->widget(1));
  EXPECT_EQ(window_->TopicTree->indentation(), 19);
  // Options is a set of bits. Masking with trDBCanDelete and expecting zero says that this one bit
  // is off and leaves the others open.
  EXPECT_EQ(window_->TopicTree->Options() & ui::trDBCanDelete, 0u);
  // The header items are dereferenced below, so the test stops here when a column is missing.
  ASSERT_EQ(window_->BookmarkGrid->columnCount(), 2);
  EXPECT_EQ(window_->BookmarkGrid->horizontalHeaderItem(0)->text(), "ID");
  EXPECT_EQ(window_->BookmarkGrid->columnWidth(0), 34);
  EXPECT_EQ(window_->BookmarkGrid->horizontalHeaderItem(1)->text(), "Topic");
  EXPECT_EQ(window_->BookmarkGrid->columnWidth(1), 363);
  EXPECT_EQ(window_->PaneSplitter->handleWidth(), 3);
}

// A hidden tab keeps its place: the count is still 4 and "Tutor" stays at index 1. Code that works
// with page indexes must therefore count the list page as well.
TEST_F(MainWindowStructureTest, RightPagesWithTheListTabHidden) {
  QTabWidget* right = window_->TextPages;
  ASSERT_EQ(right->count(), 4);
  const char* captions[] = {"List", "Tutor", "Example", "Notes"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(right->tabText(i), captions[i]);
  EXPECT_FALSE(right->isTabVisible(0));
  EXPECT_EQ(right->currentWidget(), window_->TutorPage);
  EXPECT_EQ(window_->TabImage(window_->TutorPage), app::kTabImageText);
}

// Each text page has the same build: toolbar at layout position 0, ruler at 1, editor at 2. The
// bar must also point to the ruler and editor of its own page, since mixed-up pointers would make
// it act on another page's text. Only the notes editor accepts typing.
TEST_F(MainWindowStructureTest, TextPagesStackToolbarRulerAndEditor) {
  struct {
    app::TFormatBar* Box;
    ui::TanlRuler* Ruler;
    ui::TDBRichEdit* Editor;
    bool ReadOnly;
    const char* Field;
  } cases[] = {
      {window_->TutorBar, window_->TutorRuler, window_->TutorEditor, true, ""},
      {window_->ExampleBar, window_->ExampleRuler, window_->ExampleEditor, true, "Example"},
      {window_->NotesBar, window_->NotesRuler, window_->NotesEditor, false, "Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Box->objectName().toStdString());
    EXPECT_EQ(c.Box->height(), 22);
    EXPECT_EQ(c.Ruler->height(), 25);
    EXPECT_EQ(c.Box->RichEditor(), c.Editor);
    EXPECT_EQ(c.Box->Ruler(), c.Ruler);
    QLayout* page = c.Box->parentWidget()->layout();
    // indexOf gives -1 for a widget outside the layout, so these three lines check membership as
    // well as order.
    EXPECT_EQ(page->indexOf(c.Box), 0);
    EXPECT_EQ(page->indexOf(c.Ruler), 1);
    EXPECT_EQ(page->indexOf(c.Editor), 2);
    EXPECT_EQ(c.Editor->ReadOnly(), c.ReadOnly);
    EXPECT_EQ(c.Editor->DataField(), c.Field);
  }
}

// The three bars share one set of controls, and the notes bar alone shows the clear button and two
// of the separators. The check runs both ways: with notes false, the same line requires the
// control to be hidden.
TEST_F(MainWindowStructureTest, TheClearButtonShowsOnlyOnTheNotesPage) {
  for (app::TFormatBar* box : {window_->TutorBar, window_->ExampleBar, window_->NotesBar}) {
    const bool notes = box == window_->NotesBar;
    for (const char* name : {"tbtnClear", "sepClear", "sepPrint"})
      EXPECT_EQ(box->Control(name)->isVisible(), notes) << box->objectName().toStdString() << " " << name;
    EXPECT_TRUE(box->Control("sepFile")->isVisible());
  }
}

// Fitted panels are checked against a lower bound, the others exactly. A caps lock panel of 46
// passes because 46 is at least 40, while a date panel of 51 fails against 50.
TEST_F(MainWindowStructureTest, StatusBarHasNinePanels) {
  using ui::TPanelKind;
  struct {
    TPanelKind Kind;
    int Width;
    bool Fitted;
  } cases[] = {
      {TPanelKind::pkText, 200, false},     {TPanelKind::pkGauge, 200, false},  {TPanelKind::pkText, 100, false},
      {TPanelKind::pkText, 100, false},     {TPanelKind::pkCapsLock, 40, true}, {TPanelKind::pkNumLock, 34, true},
      {TPanelKind::pkScrollLock, 53, true}, {TPanelKind::pkDate, 50, false},    {TPanelKind::pkTime, 50, false},
  };
  ASSERT_EQ(window_->StatusPanels->Count(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window_->StatusPanels->Kind(i), cases[i].Kind);
    if (cases[i].Fitted) {
      EXPECT_GE(window_->StatusPanels->Width(i), cases[i].Width);
    } else {
      EXPECT_EQ(window_->StatusPanels->Width(i), cases[i].Width);
    }
  }
  // Panels 4 to 6 are the three lock-key panels of the table above. The blanks around each word
  // are part of the expected text.
  EXPECT_EQ(window_->StatusPanels->Text(4), " CAPS ");
  EXPECT_EQ(window_->StatusPanels->Text(5), " NUM ");
  EXPECT_EQ(window_->StatusPanels->Text(6), " SCROLL ");
}

// The two help actions are triggered along with the four in the test name. "Nothing" is measured
// as no question asked, the window still visible, the table still browsing and the current topic's
// caption unchanged.
TEST_F(MainWindowStructureTest, SaveSaveAsPrintAndPrintSetupDoNothing) {
  const std::string before = Topics().FieldNamed("Topic").AsString();
  for (const char* name : {"FileSave", "FileSaveAs", "FilePrint", "FilePrintSetup", "Help", "HelpIndex"})
    Action(name)->trigger();
  EXPECT_TRUE(dialogs_.Questions().empty());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Topics().State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(Topics().FieldNamed("Topic").AsString(), before);
}

TEST_F(MainWindowStructureTest, ExitClosesTheWindow) {
  window_->FileExit->trigger();
  // Checked straight after the trigger, with no event processing in between, so the window has to
  // close within the call.
  EXPECT_FALSE(window_->isVisible());
}

}  // namespace
