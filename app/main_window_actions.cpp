// The main window's actions with their captions, hints, pictures and
// shortcuts; its three toolbars; its menus.
#include "main_window_layout.h"

#include <iterator>

#include "main_window.h"

namespace app {

// Each row is filled by position, so a value must stay in the order of TActionDecl's fields. The
// member pointer and the name string beside it serve different readers: the toolbars refer to an
// action by member, kMenus by name, so renaming one means changing both. The picture number counts
// within the list that PatternImage selects: 11 and 12 of AllExpand and AllCollapse are places in
// PatternImages, while 14 of FilePrint is a place in ActionImages. The two rows without a member,
// mnuHelp and mnuHelpIndex, can therefore stand in a menu but not on a toolbar.
const TActionDecl kActions[] = {
    {&TMainWindow::FileNew, "FileNew", "MainActions", "File", "&New", "New", "Create a new file", 6, false, "Ctrl+N",
     &TMainWindow::FileNewExecute},
    {&TMainWindow::FileOpen, "FileOpen", "MainActions", "File", "&Open", "Open", "Open a file", 7, false, "Ctrl+O",
     &TMainWindow::FileOpenExecute},
    {&TMainWindow::FileSave, "FileSave", "MainActions", "File", "&Save", "Save", "Save current file", 8, false,
     "Ctrl+S", &TMainWindow::NoOperation},
    {&TMainWindow::FileSaveAs, "FileSaveAs", "MainActions", "File", "Save &As...", "Save As",
     "Save current file with different name", -1, false, "", &TMainWindow::NoOperation},
    {&TMainWindow::FilePrint, "FilePrint", "MainActions", "File", "Print", "Print the Tree", "", 14, false, "",
     &TMainWindow::NoOperation},
    {&TMainWindow::FilePrintSetup, "FilePrintSetup", "MainActions", "File", "Print Setup", "", "", -1, false, "",
     &TMainWindow::NoOperation},
    {&TMainWindow::FileExit, "FileExit", "MainActions", "File", "E&xit", "Exit", "Exit application", 18, false, "",
     &TMainWindow::FileExitExecute},
    {&TMainWindow::EditCut, "EditCut", "MainActions", "Edit", "Cu&t", "Cut",
     "Cuts the selection and puts it on the Clipboard", 0, false, "Ctrl+X", &TMainWindow::EditCutExecute},
    {&TMainWindow::EditCopy, "EditCopy", "MainActions", "Edit", "&Copy", "Copy",
     "Copies the selection and puts it on the Clipboard", 1, false, "Ctrl+C", &TMainWindow::EditCopyExecute},
    {&TMainWindow::EditPaste, "EditPaste", "MainActions", "Edit", "&Paste", "Paste", "Inserts Clipboard contents", 2,
     false, "Ctrl+V", &TMainWindow::EditPasteExecute},
    {&TMainWindow::RichEditPaste, "RichEditPaste", "MainActions", "wwRich Edit", "Paste", "", "", 2, false, "Ctrl+V",
     &TMainWindow::RichEditPasteExecute},
    {&TMainWindow::RichEditBold, "RichEditBold", "MainActions", "wwRich Edit", "&Bold", "Bold", "", 23, false, "Ctrl+B",
     &TMainWindow::RichEditBoldExecute},
    {&TMainWindow::RichEditItalic, "RichEditItalic", "MainActions", "wwRich Edit", "&Italic", "Italic", "", 24, false,
     "Ctrl+I", &TMainWindow::RichEditItalicExecute},
    {&TMainWindow::RichEditUnderline, "RichEditUnderline", "MainActions", "wwRich Edit", "&Underline", "Underline", "",
     25, false, "Ctrl+U", &TMainWindow::RichEditUnderlineExecute},
    {&TMainWindow::HelpAbout, "HelpAbout", "MainActions", "Help", "&About...", "About",
     "Displays program information, version number, and copyright", 17, false, "", &TMainWindow::HelpAboutExecute},
    {&TMainWindow::Help, "Help", "MainActions", "Help", "&Help", "Help", "", 16, false, "F1",
     &TMainWindow::NoOperation},
    {&TMainWindow::HelpIndex, "HelpIndex", "MainActions", "Help", "Help &Index", "Help Index", "", 15, false, "",
     &TMainWindow::NoOperation},
    {&TMainWindow::AllExpand, "AllExpand", "TreeActions", "DBTreeView", "Expand All", "Expand TreeView", "", 11, true,
     "", &TMainWindow::AllExpandExecute},
    {&TMainWindow::AllCollapse, "AllCollapse", "TreeActions", "DBTreeView", "Collapse All", "Collapse TreeView", "", 12,
     true, "", &TMainWindow::AllCollapseExecute},
    {&TMainWindow::actPrior, "actPrior", "URLLinks", "", "Prior", "", "", 26, false, "", &TMainWindow::actPriorExecute},
    {&TMainWindow::actNext, "actNext", "URLLinks", "", "Next", "", "", 27, false, "", &TMainWindow::actNextExecute},
    {&TMainWindow::actAdd, "actAdd", "URLLinks", "", "actAdd", "", "", -1, false, "", &TMainWindow::actAddExecute},
    // Items of the Help menu of their own, beside the actions of the same name.
    {nullptr, "mnuHelp", "MainMenu", "", "Help", "", "", 16, false, "", &TMainWindow::NoOperation},
    {nullptr, "mnuHelpIndex", "MainMenu", "", "Help Index", "", "", 15, false, "", &TMainWindow::NoOperation},
};
// Counted here because the header declares the array without a bound, so std::size cannot be
// applied elsewhere. The 24 rows need no end marker, unlike the toolbars. The header must stay
// included: without its extern declaration a const at namespace scope is local to its own source
// file.
const int kActionCount = static_cast<int>(std::size(kActions));

// Every button here takes its command from an action, so Click is nullptr and Image stays -1.
// Separators still need a name, since a nullptr name would end the toolbar at that point;
// sepHistory asks for a width of 15, the others for the standard one. Prior and Next start
// disabled because there is no history yet, and ShowHistoryButtons later switches the buttons
// themselves. btnNew and btnPrint start hidden, while their actions remain in the File menu.
const TButtonDecl kFileToolBar[] = {
    {&TMainWindow::btnNew, "btnNew", &TMainWindow::FileNew, "", "", -1, nullptr, false, false, 0},
    {&TMainWindow::btnOpen, "btnOpen", &TMainWindow::FileOpen, "", "", -1, nullptr, true, true, 0},
    {nullptr, "sepOpen", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnPrint, "btnPrint", &TMainWindow::FilePrint, "", "", -1, nullptr, false, false, 0},
    {nullptr, "sepPrint", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnExit, "btnExit", &TMainWindow::FileExit, "", "", -1, nullptr, true, true, 0},
    {nullptr, "sepHistory", nullptr, "", "", -1, nullptr, true, true, 15},
    {&TMainWindow::tbtnLinkPrior, "tbtnLinkPrior", &TMainWindow::actPrior, "", "Prior Topic", -1, nullptr, true, false,
     0},
    {&TMainWindow::tbtnLinkNext, "tbtnLinkNext", &TMainWindow::actNext, "", "Next Topic", -1, nullptr, true, false, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// Two kinds of button are mixed: Expand and Collapse follow an action, the others have none and
// bring their own hint, picture and click handler. btnImport, for example, has no action, shows
// picture 15 and runs btnImportClick. No row sets both an action and a handler. The bookmark
// buttons are declared enabled whether or not there are tables, because their handlers test
// BookmarkTable themselves.
const TButtonDecl kTopicsToolBar[] = {
    {&TMainWindow::btnExpand, "btnExpand", &TMainWindow::AllExpand, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnCollapse, "btnCollapse", &TMainWindow::AllCollapse, "", "", -1, nullptr, true, true, 0},
    {nullptr, "sepTree", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnImport, "btnImport", nullptr, "Import new records", "Import new records", 15,
     &TMainWindow::btnImportClick, true, true, 0},
    {nullptr, "sepImport", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::tbtnSetBookmark, "tbtnSetBookmark", nullptr, "", "Set Bookmark", 27,
     &TMainWindow::tbtnSetBookmarkClick, true, true, 0},
    {&TMainWindow::tbtnGoBookmark, "tbtnGoBookmark", nullptr, "", "Go to Bookmark", 28,
     &TMainWindow::tbtnGoBookmarkClick, true, true, 0},
    {&TMainWindow::tbtnDeleteBookmark, "tbtnDeleteBookmark", nullptr, "", "Delete Bookmark", 29,
     &TMainWindow::tbtnDeleteBookmarkClick, true, true, 0},
    {nullptr, "sepBookmarks", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::tbtnNewFont, "tbtnNewFont", nullptr, "Set New Font", "Set your own Font", 30,
     &TMainWindow::tbtnNewFontClick, true, true, 0},
    {&TMainWindow::tbtnCancelFont, "tbtnCancelFont", nullptr, "Cancel New Font", "Use original fonts", 31,
     &TMainWindow::tbtnCancelFontClick, true, true, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// The first two buttons use the actions HelpIndex and Help, not the menu's own mnuHelpIndex and
// mnuHelp, so a change to one pair does not reach the other. btnRebuildTree is enabled but starts
// hidden.
const TButtonDecl kHelpToolBar[] = {
    {&TMainWindow::btnHelpIndex, "btnHelpIndex", &TMainWindow::HelpIndex, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnHelp, "btnHelp", &TMainWindow::Help, "", "", -1, nullptr, true, true, 0},
    {nullptr, "sepHelp", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnAbout, "btnAbout", &TMainWindow::HelpAbout, "", "", -1, nullptr, true, true, 0},
    {&TMainWindow::btnRebuildTree, "btnRebuildTree", nullptr, "", "", 20, &TMainWindow::btnRebuildTreeClick, false,
     true, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// Items are matched to the Name strings in kActions, so the compiler does not notice a misspelt
// one. FileMenu fills all ten places of Items: seven actions, two separators and the closing
// nullptr. One more entry there needs a larger array in TMenuDecl, and giving up the nullptr
// instead would let a reader run past the end. In shorter lists the unused places are nullptr as
// well. The paste command of EditMenu is RichEditPaste, not EditPaste, and OtherMenu begins with
// its end marker, so it declares no items.
const TMenuDecl kMenus[] = {
    {"FileMenu",
     "&File",
     "File related commands",
     {"FileNew", "FileOpen", "FileSave", "FileSaveAs", "-", "FilePrint", "FilePrintSetup", "-", "FileExit", nullptr}},
    {"EditMenu",
     "&Edit",
     "Edit commands",
     {"EditCut", "EditCopy", "RichEditPaste", "-", "RichEditBold", "RichEditItalic", "RichEditUnderline", nullptr}},
    {"OtherMenu", "Other", "", {nullptr}},
    {"HelpMenu", "&Help", "Help topics", {"mnuHelp", "mnuHelpIndex", "-", "HelpAbout", nullptr}},
};
// Four, with the empty OtherMenu included; taken here for the same reason as kActionCount.
const int kMenuCount = static_cast<int>(std::size(kMenus));

}  // namespace app
