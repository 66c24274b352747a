/*
 * Turns a link's text into a URL, checks it against a list of schemes, and passes it to the
 * desktop or to an opener set in its place. OpenLinkByDefault does this in that order, so a
 * refused URL reaches neither. The opener is shared by the whole process and stays until
 * SetUrlOpener replaces it.
 */
#include "link_opener.h"

#include <QDesktopServices>

#include <algorithm>
#include <array>

#include "busy_cursor.h"

namespace ui {

namespace {

// Built on first use, so it does not depend on the order in which static objects are initialised.
TUrlOpener& Opener() {
  static TUrlOpener opener;
  return opener;
}

bool OpenWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace

QUrl LinkTextToUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  if (trimmed.startsWith(u"www.", Qt::CaseInsensitive))
    return QUrl(QStringLiteral("http://") + trimmed, QUrl::TolerantMode);
  QUrl url(trimmed, QUrl::TolerantMode);
  // Text such as "readme.txt" has no scheme and gives an empty URL, which IsSafeToOpen refuses as
  // invalid.
  if (url.scheme().isEmpty()) return {};
  return url;
}

bool IsSafeToOpen(const QUrl& url) {
  if (!url.isValid()) return false;
  static constexpr std::array<QStringView, 5> kSafeSchemes = {u"http", u"https", u"mailto", u"ftp", u"news"};
  const QString scheme = url.scheme().toLower();
  if (std::find(kSafeSchemes.begin(), kSafeSchemes.end(), QStringView(scheme)) == kSafeSchemes.end()) return false;
  // Some mail programs attach the local files a mail link names.
  if (scheme == u"mailto") return !url.query().contains(u"attach", Qt::CaseInsensitive);
  if (scheme == u"news") return true;
  // A web address without a host is no page to show.
  return !url.host().isEmpty();
}

// Returns the earlier opener so that the caller can put it back; an empty one restores the
// desktop.
TUrlOpener SetUrlOpener(TUrlOpener opener) {
  TUrlOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}

TOpenLinkResult OpenLinkByDefault(const QString& text) {
  const QUrl url = LinkTextToUrl(text);
  if (!IsSafeToOpen(url)) return TOpenLinkResult::Refused;
  TBusyCursor busy;
  const bool opened = Opener() ? Opener()(url) : OpenWithDesktop(url);
  return opened ? TOpenLinkResult::Opened : TOpenLinkResult::Failed;
}

}  // namespace ui
