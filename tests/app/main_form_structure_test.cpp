/*
 * Checks how the main window is put together: its actions, pictures, menus, toolbars, pages,
 * editors and status panels. The shared fixture stores one topic before it creates and shows the
 * form, and the tests then read the form's public members or look up actions by object name.
 * Expected values stand in local tables that a loop compares with the form, with a trace naming
 * the entry that fails. Counts and pointers that later lines index or follow are asserted first,
 * so a mismatch ends the test and not the program. The last two tests trigger actions and look at
 * what the window does.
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

#include "box1.h"
#include "db_grid.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "form_fixture.h"
#include "ruler.h"
#include "status_panels.h"

namespace {

using app_test::FormFixture;

class MainFormStructureTest : public FormFixture {
 protected:
  // The topic goes in before the form is created, so the window opens on a table with a current
  // row; the tests that read the Topic field rely on it.
  void SetUp() override {
    app_test::AddTopic(*tables_.Topics, {0, 1, 1, 1, "First", {}, "", ""});
    CreateAndShowForm();
  }
  // Only direct children of the form are searched, so an action of the same name owned by a
  // toolbar or another widget is not picked up. The result is null when there is none.
  QAction* Action(const char* name) const { return form_->findChild<QAction*>(name, Qt::FindDirectChildrenOnly); }
};

// Uses the plain fixture because the other one shows the window in SetUp, after which its size
// need no longer be the designed one.
TEST_F(FormFixture, WindowCaptionNameAndDesignSize) {
  CreateForm();  // not shown: the design size
  EXPECT_EQ(form_->objectName(), "Form1");
  EXPECT_EQ(form_->windowTitle(), "Orba Quillon");
  EXPECT_EQ(form_->size(), QSize(843, 623));
}

TEST_F(MainFormStructureTest, ActionsCarryCaptionHintsAndShortcuts) {
  // The tool tip is the part of the hint before the bar: "New|Create a new file" gives "New".
  // Where the hint is empty, the caption stands in, as with "Print Setup".
  struct {
    const char* Name;
    const char* Caption;
    const char* Hint;     // short|long as stored
    const char* ToolTip;  // the short hint
    const char* Shortcut;
    const char* Category;
  } cases[] = {
      {"FileNew1", "&New", "New|Create a new file", "New", "Ctrl+N", "File"},
      {"FileOpen1", "&Open", "Open|Open a file", "Open", "Ctrl+O", "File"},
      {"FileSave1", "&Save", "Save|Save current file", "Save", "Ctrl+S", "File"},
      {"FileSaveAs1", "Save &As...", "Save As|Save current file with different name", "Save As", "", "File"},
      {"FilePrint", "Print", "Print the Tree", "Print the Tree", "", "File"},
      {"FilePrintSetup", "Print Setup", "", "Print Setup", "", "File"},
      {"FileExit1", "E&xit", "Exit|Exit application", "Exit", "", "File"},
      {"EditCut1", "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard", "Cut", "Ctrl+X", "Edit"},
      {"EditCopy1", "&Copy", "Copy|Copies the selection and puts it on the Clipboard", "Copy", "Ctrl+C", "Edit"},
      {"EditPaste1", "&Paste", "Paste|Inserts Clipboard contents", "Paste", "Ctrl+V", "Edit"},
      {"wwRichEditPaste1", "Paste", "", "Paste", "Ctrl+V", "wwRich Edit"},
      {"wwRichEditFontBold1", "&Bold", "Bold", "Bold", "Ctrl+B", "wwRich Edit"},
      {"wwRichEditFontItalic1", "&Italic", "Italic", "Italic", "Ctrl+I", "wwRich Edit"},
      {"wwRichEditFontUnderline1", "&Underline", "Underline", "Underline", "Ctrl+U", "wwRich Edit"},
      {"HelpAbout1", "&About...", "About|Displays program information, version number, and copyright", "About", "",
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
    // Ends the whole test, since the lines below use the pointer; the entries after a missing
    // action are then not checked.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), c.Caption);
    EXPECT_EQ(a->property("Hint").toString(), c.Hint);
    EXPECT_EQ(a->toolTip(), c.ToolTip);
    // An empty string makes an empty key sequence, which equals that of an action without a
    // shortcut.
    EXPECT_EQ(a->shortcut(), QKeySequence(c.Shortcut));
    EXPECT_EQ(a->property("Category").toString(), c.Category);
    EXPECT_TRUE(a->isEnabled());
  }
}

TEST_F(MainFormStructureTest, ActionPicturesComeFromTheirImageLists) {
  // The counts are compared with the constants first, because the loops below run over whatever
  // the lists hold and would pass on empty ones.
  EXPECT_EQ(form_->ImageList1.Count(), app::kActionImageCount);
  EXPECT_EQ(form_->PatternImages.Count(), app::kPatternImageCount);
  for (int i = 0; i < form_->PatternImages.Count(); ++i) EXPECT_FALSE(form_->PatternImages.Icon(i).isNull()) << i;
  for (int i = 0; i < form_->ImageList1.Count(); ++i) EXPECT_FALSE(form_->ImageList1.Icon(i).isNull()) << i;
  EXPECT_EQ(form_->PatternImages.Size(), QSize(16, 16));
  // One action without a picture and one with: a missing image has to give a null icon and not a
  // picture borrowed from the list.
  EXPECT_TRUE(Action("FileSaveAs1")->icon().isNull());
  EXPECT_FALSE(Action("FileOpen1")->icon().isNull());
}

TEST_F(MainFormStructureTest, MenusListTheirItemsInOrder) {
  struct {
    const char* Title;
    const char* Hint;
    std::vector<std::string> Items;
  } cases[] = {
      {"&File", "File related commands",
       {"FileNew1", "FileOpen1", "FileSave1", "FileSaveAs1", "-", "FilePrint", "FilePrintSetup", "-", "FileExit1"}},
      {"&Edit", "Edit commands",
       {"EditCut1", "EditCopy1", "wwRichEditPaste1", "-", "wwRichEditFontBold1", "wwRichEditFontItalic1",
        "wwRichEditFontUnderline1"}},
      {"Other", "", {}},
      {"&Help", "Help topics", {"mnuHelp", "mnuHelpIndex", "-", "HelpAbout1"}},
  };
  const QList<QAction*> menus = form_->menuBar()->actions();
  // The loop below indexes both the menus and the four expected entries, so the count has to be
  // right before it starts.
  ASSERT_EQ(menus.size(), 4);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(cases[m].Title);
    EXPECT_EQ(menus[m]->text(), cases[m].Title);
    EXPECT_EQ(menus[m]->statusTip(), cases[m].Hint);
    std::vector<std::string> items;
    // Separators are written as "-", so their places are compared along with those of the named
    // items.
    for (QAction* a : menus[m]->menu()->actions()) items.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    EXPECT_EQ(items, cases[m].Items);
  }
  // The menu's help items are actions of their own, apart from "Help" and "HelpIndex", so their
  // captions are checked separately.
  EXPECT_EQ(Action("mnuHelp")->text(), "Help");
  EXPECT_EQ(Action("mnuHelpIndex")->text(), "Help Index");
}

TEST_F(MainFormStructureTest, ToolbarsHoldTheirButtonsInOrder) {
  struct {
    QToolBar* Bar;
    std::vector<std::string> Items;
  } cases[] = {
      {form_->ToolBar4,
       {"ToolButton14", "ToolButton15", "ToolButton3", "ToolButton1", "ToolButton2", "ToolButton10", "ToolButton12",
        "tbtnLinkPrior", "tbtnLinkNext"}},
      {form_->ToolBar1,
       {"btnExpand", "ToolButton4", "ToolButton5", "btnImport", "ToolButton6", "tbtnSetBookmark", "tbtnGoBookmark",
        "tbtnDeleteBookmark", "ToolButton7", "tbtnNewFont", "tbtnCancelFont"}},
      {form_->ToolBar3, {"btnHelpIndex", "btnHelp", "ToolButton9", "ToolButton11", "ToolButton13"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items;
    // The names are taken from the toolbar's actions, which include hidden items, so buttons that
    // are not shown still have to be in their place.
    for (QAction* a : c.Bar->actions()) items.push_back(a->objectName().toStdString());
    EXPECT_EQ(items, c.Items) << c.Bar->objectName().toStdString();
  }
}

TEST_F(MainFormStructureTest, ButtonsHaveTheirHintsCaptionsAndStartState) {
  struct {
    QToolButton* Button;
    const char* Name;
    const char* ToolTip;
    bool Visible;
    bool Enabled;
  } cases[] = {
      {form_->ToolButton14, "ToolButton14", "New", false, false},
      {form_->ToolButton1, "ToolButton1", "Print the Tree", false, false},
      {form_->tbtnLinkPrior, "tbtnLinkPrior", "Prior Topic", true, false},
      {form_->tbtnLinkNext, "tbtnLinkNext", "Next Topic", true, false},
      {form_->btnImport, "btnImport", "Import new records", true, true},
      {form_->tbtnSetBookmark, "tbtnSetBookmark", "Set Bookmark", true, true},
      {form_->tbtnGoBookmark, "tbtnGoBookmark", "Go to Bookmark", true, true},
      {form_->tbtnDeleteBookmark, "tbtnDeleteBookmark", "Delete Bookmark", true, true},
      {form_->tbtnNewFont, "tbtnNewFont", "Set your own Font", true, true},
      {form_->tbtnCancelFont, "tbtnCancelFont", "Use original fonts", true, true},
      {form_->ToolButton13, "ToolButton13", "", false, false},  // a hidden toolbar item is disabled too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Button->objectName(), c.Name);
    // An empty tool tip in the table means that it is not compared for this button.
    if (*c.ToolTip) {
      EXPECT_EQ(c.Button->toolTip(), c.ToolTip);
    }
    // Visibility is asked of the toolbar item, which decides whether the button is shown, while
    // the enabled state is that of the button itself. tbtnLinkPrior, for one, is visible but
    // cannot be pressed yet.
    EXPECT_EQ(form_->ToolItem(c.Name)->isVisible(), c.Visible);
    EXPECT_EQ(c.Button->isEnabled(), c.Enabled);
  }
  EXPECT_EQ(form_->btnImport->text(), "Import new records");
  EXPECT_EQ(form_->tbtnNewFont->text(), "Set New Font");
  EXPECT_EQ(form_->tbtnCancelFont->text(), "Cancel New Font");
  // The Prior and Next actions stay enabled; only their buttons start disabled.
  EXPECT_TRUE(form_->actPrior->isEnabled());
  EXPECT_TRUE(form_->actNext->isEnabled());
  EXPECT_FALSE(form_->ToolItem("ToolButton2")->isVisible());  // hidden by FormShow
}

TEST_F(MainFormStructureTest, LeftPagesHoldTheTreeAndTheBookmarks) {
  QTabWidget* left = form_->pgcPageControl1;
  ASSERT_EQ(left->count(), 2);
  EXPECT_EQ(left->tabText(0), "Topics");
  EXPECT_EQ(left->tabText(1), "Bookmarks");
  EXPECT_EQ(left->currentIndex(), 0);
  // The parent has to be the tab page itself, so a tree or grid placed on the wrong page, or in a
  // container between, fails here.
  EXPECT_EQ(form_->qvDBTreeView1->parentWidget(), left->widget(0));
  EXPECT_EQ(form_->dbgDBGrid1->parentWidget(), left->widget(1));
  EXPECT_EQ(form_->qvDBTreeView1->indentation(), 19);
  // The options are bit flags; the mask picks out the one for deleting, which must be off whatever
  // else is set.
  EXPECT_EQ(form_->qvDBTreeView1->Options() & ui::trDBCanDelete, 0u);
  ASSERT_EQ(form_->dbgDBGrid1->columnCount(), 2);
  EXPECT_EQ(form_->dbgDBGrid1->horizontalHeaderItem(0)->text(), "ID");
  EXPECT_EQ(form_->dbgDBGrid1->columnWidth(0), 34);
  EXPECT_EQ(form_->dbgDBGrid1->horizontalHeaderItem(1)->text(), "Topic");
  EXPECT_EQ(form_->dbgDBGrid1->columnWidth(1), 363);
  EXPECT_EQ(form_->Splitter1->handleWidth(), 3);
}

TEST_F(MainFormStructureTest, RightPagesWithTheListTabHidden) {
  QTabWidget* right = form_->PageCtl1;
  ASSERT_EQ(right->count(), 4);
  const char* captions[] = {"List", "Tutor", "Example", "Notes"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(right->tabText(i), captions[i]);
  // Hiding a tab does not remove it: the count stays 4 and Tutor keeps index 1, so code that
  // addresses pages by index is not shifted.
  EXPECT_FALSE(right->isTabVisible(0));
  EXPECT_EQ(right->currentWidget(), form_->TabSheet2);
  EXPECT_EQ(form_->TabImage(form_->TabSheet2), app::kTabImageText);
}

TEST_F(MainFormStructureTest, TextPagesStackToolbarRulerAndEditor) {
  // Each page has its own toolbar box, ruler and editor. Only the notes can be typed into; the
  // other two editors are read-only.
  struct {
    app::TBox1* Box;
    ui::TanlRuler* Ruler;
    ui::TDBRichEdit* Editor;
    bool ReadOnly;
    const char* Field;
  } cases[] = {
      {form_->Box3, form_->anlRuler3, form_->wwDBRichEdit3, true, ""},
      {form_->Box4, form_->anlRuler4, form_->wwDBRichEdit4, true, "Example"},
      {form_->Box5, form_->anlRuler5, form_->wwDBRichEdit5, false, "Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Box->objectName().toStdString());
    EXPECT_EQ(c.Box->height(), 22);
    EXPECT_EQ(c.Ruler->height(), 25);
    // The box has to point at the editor and ruler of its own page; a mixed-up pair would make its
    // buttons act on another page's text.
    EXPECT_EQ(c.Box->RichEditor(), c.Editor);
    EXPECT_EQ(c.Box->Ruler(), c.Ruler);
    QLayout* page = c.Box->parentWidget()->layout();
    // The layout positions 0, 1 and 2 fix the order of box, ruler and editor.
    EXPECT_EQ(page->indexOf(c.Box), 0);
    EXPECT_EQ(page->indexOf(c.Ruler), 1);
    EXPECT_EQ(page->indexOf(c.Editor), 2);
    EXPECT_EQ(c.Editor->ReadOnly(), c.ReadOnly);
    EXPECT_EQ(c.Editor->DataField(), c.Field);
  }
}

TEST_F(MainFormStructureTest, TheClearButtonShowsOnlyOnTheNotesPage) {
  for (app::TBox1* box : {form_->Box3, form_->Box4, form_->Box5}) {
    const bool notes = box == form_->Box5;
    // The clear button and the two separators named with it change together, so no stray separator
    // remains on the pages without the button.
    for (const char* name : {"tbtnClear", "btnSeparator5", "btnSeparator2"})
      EXPECT_EQ(box->Control(name)->isVisible(), notes) << box->objectName().toStdString() << " " << name;
    // The counterpart that has to be visible in each box. This holds for Box4 and Box5 as well,
    // although the window opens on the Tutor page.
    EXPECT_TRUE(box->Control("btnSeparator1")->isVisible());
  }
}

TEST_F(MainFormStructureTest, StatusBarHasNinePanels) {
  using ui::TPanelKind;
  struct {
    TPanelKind Kind;
    int Width;
    bool Fitted;
  } cases[] = {
      {TPanelKind::pkText, 200, false},      {TPanelKind::pkGauge, 200, false},   {TPanelKind::pkText, 100, false},
      {TPanelKind::pkText, 100, false},      {TPanelKind::pkCapsLock, 40, true},  {TPanelKind::pkNumLock, 34, true},
      {TPanelKind::pkScrollLock, 53, true},  {TPanelKind::pkDate, 50, false},     {TPanelKind::pkTime, 50, false},
  };
  ASSERT_EQ(form_->StatusPanels->Count(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(form_->StatusPanels->Kind(i), cases[i].Kind);
    // The panels for the lock keys may be wider than the given figure, 40 for " CAPS " for
    // example, so only a lower limit is checked; the others must match exactly.
    if (cases[i].Fitted) {
      EXPECT_GE(form_->StatusPanels->Width(i), cases[i].Width);
    } else {
      EXPECT_EQ(form_->StatusPanels->Width(i), cases[i].Width);
    }
  }
  EXPECT_EQ(form_->StatusPanels->Text(4), " CAPS ");
  EXPECT_EQ(form_->StatusPanels->Text(5), " NUM ");
  EXPECT_EQ(form_->StatusPanels->Text(6), " SCROLL ");
}

TEST_F(MainFormStructureTest, SaveSaveAsPrintAndPrintSetupDoNothing) {
  // Kept for comparison, so that a change to the current topic, or a move to another one with a
  // different name, would show at the end.
  const std::string before = Topics().FieldNamed("Topic").AsString();
  for (const char* name : {"FileSave1", "FileSaveAs1", "FilePrint", "FilePrintSetup", "Help", "HelpIndex"})
    Action(name)->trigger();
  // No dialog may have been asked for, and the table must still be in browse mode, so none of the
  // actions began an edit.
  EXPECT_TRUE(dialogs_.Questions().empty());
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(Topics().State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(Topics().FieldNamed("Topic").AsString(), before);
}

TEST_F(MainFormStructureTest, ExitClosesTheWindow) {
  form_->FileExit1->trigger();
  // The form object still exists after the close and can be asked; the fixture destroys it later.
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
