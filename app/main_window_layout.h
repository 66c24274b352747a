// The main window's actions, toolbars and menus are declared in one place
// (main_window_actions.cpp) as these tables; the window builds itself from them.
#pragma once

class QAction;
class QToolButton;

namespace app {

class TMainWindow;

struct TActionDecl {
  QAction* TMainWindow::*Member;  // nullptr: reached by name only
  const char* Name;
  const char* List;
  const char* Category;
  const char* Caption;
  const char* ShortHint;  // the tooltip
  const char* LongHint;   // the status text
  int Image;              // -1: none
  bool PatternImage;      // from PatternImages, else ActionImages
  const char* Shortcut;
  void (TMainWindow::*Execute)();
};

struct TButtonDecl {
  QToolButton* TMainWindow::*Member;  // nullptr: a separator
  const char* Name;                   // nullptr ends the list
  QAction* TMainWindow::*Action;      // nullptr: a plain button
  const char* Caption;
  const char* Hint;  // a button's own hint, shown instead of its action's
  int Image;         // a plain button's picture in the toolbar's list
  void (TMainWindow::*Click)();
  bool Visible;
  bool Enabled;
  int Width;  // of a separator; 0: the standard separator
};

struct TMenuDecl {
  const char* Name;
  const char* Caption;
  const char* Hint;
  const char* Items[10];  // action names, "-" for a separator, nullptr ends
};

extern const TActionDecl kActions[];
extern const int kActionCount;
// Each list ends with an entry whose Name is nullptr.
extern const TButtonDecl kFileToolBar[];
extern const TButtonDecl kTopicsToolBar[];
extern const TButtonDecl kHelpToolBar[];
extern const TMenuDecl kMenus[];
extern const int kMenuCount;

}  // namespace app
