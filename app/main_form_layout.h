// The main window's actions, toolbars and menus are declared in one place
// (main_form_actions.cpp) as these tables; the window builds itself from them.
#pragma once

class QAction;
class QToolButton;

namespace app {

class TForm1;

struct TActionDecl {
  QAction* TForm1::*Member;  // nullptr: reached by name only
  const char* Name;
  const char* List;
  const char* Category;
  const char* Caption;
  const char* ShortHint;  // the tooltip
  const char* LongHint;   // the status text
  int Image;              // -1: none
  bool PatternImage;      // from PatternImages, else ImageList1
  const char* Shortcut;
  void (TForm1::*Execute)();
};

struct TButtonDecl {
  QToolButton* TForm1::*Member;  // nullptr: a separator
  const char* Name;              // nullptr ends the list
  QAction* TForm1::*Action;      // nullptr: a plain button
  const char* Caption;
  const char* Hint;  // a button's own hint, shown instead of its action's
  int Image;         // a plain button's picture in the toolbar's list
  void (TForm1::*Click)();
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
extern const TButtonDecl kToolBar4[];
extern const TButtonDecl kToolBar1[];
extern const TButtonDecl kToolBar3[];
extern const TMenuDecl kMenus[];
extern const int kMenuCount;

}  // namespace app
