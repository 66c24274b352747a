// The main window's actions with their captions, hints, pictures and
// shortcuts; its three toolbars; its menus.
#include "main_form_layout.h"

#include <iterator>

#include "main_form.h"

namespace app {

// These tables state as plain data what the main window offers, and the handlers they point to do
// the work in the form's other files. Toolbar rows refer to an action by member pointer, so the
// compiler checks them, while menus refer to it by its Name string, so a Name changed here must be
// changed in kMenus too. The rows are filled by position, in the field order of the structs in
// main_form_layout.h. An action's picture number counts in the list its PatternImage flag selects:
// 11 for AllExpand is in PatternImages, 6 for FileNew1 in ImageList1.
const TActionDecl kActions[] = {
    {&TForm1::FileNew1, "FileNew1", "ActionList1", "File", "&New", "New", "Create a new file", 6, false, "Ctrl+N",
     &TForm1::FileNew1Execute},
    {&TForm1::FileOpen1, "FileOpen1", "ActionList1", "File", "&Open", "Open", "Open a file", 7, false, "Ctrl+O",
     &TForm1::FileOpen1Execute},
    {&TForm1::FileSave1, "FileSave1", "ActionList1", "File", "&Save", "Save", "Save current file", 8, false, "Ctrl+S",
     &TForm1::NoOperation},
    {&TForm1::FileSaveAs1, "FileSaveAs1", "ActionList1", "File", "Save &As...", "Save As",
     "Save current file with different name", -1, false, "", &TForm1::NoOperation},
    {&TForm1::FilePrint, "FilePrint", "ActionList1", "File", "Print", "Print the Tree", "", 14, false, "",
     &TForm1::NoOperation},
    {&TForm1::FilePrintSetup, "FilePrintSetup", "ActionList1", "File", "Print Setup", "", "", -1, false, "",
     &TForm1::NoOperation},
    {&TForm1::FileExit1, "FileExit1", "ActionList1", "File", "E&xit", "Exit", "Exit application", 18, false, "",
     &TForm1::FileExit1Execute},
    {&TForm1::EditCut1, "EditCut1", "ActionList1", "Edit", "Cu&t", "Cut",
     "Cuts the selection and puts it on the Clipboard", 0, false, "Ctrl+X", &TForm1::EditCut1Execute},
    {&TForm1::EditCopy1, "EditCopy1", "ActionList1", "Edit", "&Copy", "Copy",
     "Copies the selection and puts it on the Clipboard", 1, false, "Ctrl+C", &TForm1::EditCopy1Execute},
    {&TForm1::EditPaste1, "EditPaste1", "ActionList1", "Edit", "&Paste", "Paste", "Inserts Clipboard contents", 2,
     false, "Ctrl+V", &TForm1::EditPaste1Execute},
    {&TForm1::wwRichEditPaste1, "wwRichEditPaste1", "ActionList1", "wwRich Edit", "Paste", "", "", 2, false,
     "Ctrl+V", &TForm1::wwRichEditPaste1Execute},
    {&TForm1::wwRichEditFontBold1, "wwRichEditFontBold1", "ActionList1", "wwRich Edit", "&Bold", "Bold", "", 23,
     false, "Ctrl+B", &TForm1::wwRichEditFontBold1Execute},
    {&TForm1::wwRichEditFontItalic1, "wwRichEditFontItalic1", "ActionList1", "wwRich Edit", "&Italic", "Italic", "",
     24, false, "Ctrl+I", &TForm1::wwRichEditFontItalic1Execute},
    {&TForm1::wwRichEditFontUnderline1, "wwRichEditFontUnderline1", "ActionList1", "wwRich Edit", "&Underline",
     "Underline", "", 25, false, "Ctrl+U", &TForm1::wwRichEditFontUnderline1Execute},
    {&TForm1::HelpAbout1, "HelpAbout1", "ActionList1", "Help", "&About...", "About",
     "Displays program information, version number, and copyright", 17, false, "", &TForm1::HelpAbout1Execute},
    {&TForm1::Help, "Help", "ActionList1", "Help", "&Help", "Help", "", 16, false, "F1", &TForm1::NoOperation},
    {&TForm1::HelpIndex, "HelpIndex", "ActionList1", "Help", "Help &Index", "Help Index", "", 15, false, "",
     &TForm1::NoOperation},
    {&TForm1::AllExpand, "AllExpand", "ActionList2", "DBTreeView", "Expand All", "Expand TreeView", "", 11, true, "",
     &TForm1::AllExpandExecute},
    {&TForm1::AllCollapse, "AllCollapse", "ActionList2", "DBTreeView", "Collapse All", "Collapse TreeView", "", 12,
     true, "", &TForm1::AllCollapseExecute},
    {&TForm1::actPrior, "actPrior", "URLLinks", "", "Prior", "", "", 26, false, "", &TForm1::actPriorExecute},
    {&TForm1::actNext, "actNext", "URLLinks", "", "Next", "", "", 27, false, "", &TForm1::actNextExecute},
    {&TForm1::actAdd, "actAdd", "URLLinks", "", "actAdd", "", "", -1, false, "", &TForm1::actAddExecute},
    // Items of the Help menu of their own, beside the actions of the same name.
    {nullptr, "mnuHelp", "MainMenu2", "", "Help", "", "", 16, false, "", &TForm1::NoOperation},
    {nullptr, "mnuHelpIndex", "MainMenu2", "", "Help Index", "", "", 15, false, "", &TForm1::NoOperation},
};
// The header declares kActions without a size, so other files cannot measure it and need this
// count. The table has no end row, and a null Member cannot serve as one, because mnuHelp and
// mnuHelpIndex are real actions without a member. The extern declaration in the header also gives
// this constant external linkage, which a namespace-level const would not have by itself.
const int kActionCount = static_cast<int>(std::size(kActions));

// A separator and the end row both have a null Member, so only the null Name marks the end, and
// each separator must keep a name. ToolButton12 asks for a width of 15; the other separators pass
// 0 for the standard one. The two link buttons start disabled because there is no history yet:
// actAddExecute enables Prior, and actPriorExecute enables Next.
const TButtonDecl kToolBar4[] = {
    {&TForm1::ToolButton14, "ToolButton14", &TForm1::FileNew1, "", "", -1, nullptr, false, false, 0},
    {&TForm1::ToolButton15, "ToolButton15", &TForm1::FileOpen1, "", "", -1, nullptr, true, true, 0},
    {nullptr, "ToolButton3", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::ToolButton1, "ToolButton1", &TForm1::FilePrint, "", "", -1, nullptr, false, false, 0},
    {nullptr, "ToolButton2", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::ToolButton10, "ToolButton10", &TForm1::FileExit1, "", "", -1, nullptr, true, true, 0},
    {nullptr, "ToolButton12", nullptr, "", "", -1, nullptr, true, true, 15},
    {&TForm1::tbtnLinkPrior, "tbtnLinkPrior", &TForm1::actPrior, "", "Prior Topic", -1, nullptr, true, false, 0},
    {&TForm1::tbtnLinkNext, "tbtnLinkNext", &TForm1::actNext, "", "Next Topic", -1, nullptr, true, false, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// Two kinds of button are mixed here. btnExpand and ToolButton4 name an action and leave Image at
// -1 and Click null, since the action supplies both; the others have no action and carry their own
// hint, picture and click handler. Pictures 15 and 27 to 31 count in the toolbar's list, so they
// are not to be matched with the numbers in kActions.
const TButtonDecl kToolBar1[] = {
    {&TForm1::btnExpand, "btnExpand", &TForm1::AllExpand, "", "", -1, nullptr, true, true, 0},
    {&TForm1::ToolButton4, "ToolButton4", &TForm1::AllCollapse, "", "", -1, nullptr, true, true, 0},
    {nullptr, "ToolButton5", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::btnImport, "btnImport", nullptr, "Import new records", "Import new records", 15,
     &TForm1::btnImportClick, true, true, 0},
    {nullptr, "ToolButton6", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::tbtnSetBookmark, "tbtnSetBookmark", nullptr, "", "Set Bookmark", 27, &TForm1::tbtnSetBookmarkClick,
     true, true, 0},
    {&TForm1::tbtnGoBookmark, "tbtnGoBookmark", nullptr, "", "Go to Bookmark", 28, &TForm1::tbtnGoBookmarkClick,
     true, true, 0},
    {&TForm1::tbtnDeleteBookmark, "tbtnDeleteBookmark", nullptr, "", "Delete Bookmark", 29,
     &TForm1::tbtnDeleteBookmarkClick, true, true, 0},
    {nullptr, "ToolButton7", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::tbtnNewFont, "tbtnNewFont", nullptr, "Set New Font", "Set your own Font", 30,
     &TForm1::tbtnNewFontClick, true, true, 0},
    {&TForm1::tbtnCancelFont, "tbtnCancelFont", nullptr, "Cancel New Font", "Use original fonts", 31,
     &TForm1::tbtnCancelFontClick, true, true, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// ToolButton13 is declared enabled but not visible, and its click handler is its own instead of an
// action's. The help buttons use the actions Help and HelpIndex, whereas the Help menu uses
// mnuHelp and mnuHelpIndex, so a new caption or picture has to be entered for both.
const TButtonDecl kToolBar3[] = {
    {&TForm1::btnHelpIndex, "btnHelpIndex", &TForm1::HelpIndex, "", "", -1, nullptr, true, true, 0},
    {&TForm1::btnHelp, "btnHelp", &TForm1::Help, "", "", -1, nullptr, true, true, 0},
    {nullptr, "ToolButton9", nullptr, "", "", -1, nullptr, true, true, 0},
    {&TForm1::ToolButton11, "ToolButton11", &TForm1::HelpAbout1, "", "", -1, nullptr, true, true, 0},
    {&TForm1::ToolButton13, "ToolButton13", nullptr, "", "", 20, &TForm1::ToolButton13Click, false, true, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false, false, 0},
};

// Items has ten slots, and File1 fills them all: seven actions, two separators and the closing
// nullptr. Another entry there needs a larger array in main_form_layout.h; putting it in place of
// the nullptr would compile but leave the list without an end. In shorter menus the remaining
// slots are null as well.
const TMenuDecl kMenus[] = {
    {"File1", "&File", "File related commands",
     {"FileNew1", "FileOpen1", "FileSave1", "FileSaveAs1", "-", "FilePrint", "FilePrintSetup", "-", "FileExit1",
      nullptr}},
    {"Edit1", "&Edit", "Edit commands",
     {"EditCut1", "EditCopy1", "wwRichEditPaste1", "-", "wwRichEditFontBold1", "wwRichEditFontItalic1",
      "wwRichEditFontUnderline1", nullptr}},
    {"Other1", "Other", "", {nullptr}},
    {"Help1", "&Help", "Help topics", {"mnuHelp", "mnuHelpIndex", "-", "HelpAbout1", nullptr}},
};
// Counted because the table has no end row: Other1, whose first item is already nullptr, is an
// empty menu and not the end of the list.
const int kMenuCount = static_cast<int>(std::size(kMenus));

}  // namespace app
