/*
 * Opens a stored address, or a mailto link built from stored mail fields, through the same link
 * opener.
 */
#include "go_to_web.h"

#include <QUrl>
#include <QUrlQuery>

#include "link_opener.h"

namespace ui {

bool TGoToWeb::Execute() const { return OpenLinkByDefault(Url) == TOpenLinkResult::Opened; }

bool TGoToWeb::SendMail() const {
  const QString address = MailAddress.trimmed();
  if (address.isEmpty()) return false;
  QUrl mail;
  mail.setScheme(QStringLiteral("mailto"));
  mail.setPath(address);
  if (!Subject.isEmpty()) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), Subject);
    mail.setQuery(query);
  }
  // Fully encoded, so spaces and non-ASCII letters in the subject are percent-encoded in the link.
  return OpenLinkByDefault(mail.toString(QUrl::FullyEncoded)) == TOpenLinkResult::Opened;
}

}  // namespace ui
