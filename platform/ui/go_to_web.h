// TGoToWeb: opens a web address in the desktop's browser or starts a new
// message in its mail program, through the link opener (link_opener.h), so
// the same addresses are refused and tests can stand in for the desktop.
#pragma once

#include <QString>

namespace ui {

class TGoToWeb {
 public:
  QString Url;
  QString MailAddress;
  QString Subject;

  // Opens Url. False when the desktop could not, or the address is refused.
  bool Execute() const;
  // Starts a message to MailAddress with Subject. False as Execute.
  bool SendMail() const;
};

}  // namespace ui
