// Opening a link the user clicked, through the desktop's URL opener.
//
// Only links that cannot start a program on this machine are opened: web
// pages (http, https, and "www." taken as http), mail (mailto), ftp and news.
// file:, telnet:, gopher: and anything else are refused, since the desktop
// would hand them to whatever program is registered for them (a file: link
// can name an executable or a script). Mail links that ask for attachments
// are refused too: some mail programs attach the local files they name.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace ui {

// The address a link text stands for; "www." texts become http addresses.
// Invalid when the text is no address.
QUrl LinkTextToUrl(const QString& text);

// Whether the default opener opens this address.
bool IsSafeToOpen(const QUrl& url);

// Returns whether the desktop took the address. The default is
// QDesktopServices::openUrl; tests install their own.
using TUrlOpener = std::function<bool(const QUrl&)>;
// An empty opener restores the default. Returns the previous one.
TUrlOpener SetUrlOpener(TUrlOpener opener);

enum class TOpenLinkResult { Opened, Refused, Failed };

// Opens a link text under the busy cursor when it is safe to. An exception
// from the opener passes on after the cursor is restored.
TOpenLinkResult OpenLinkByDefault(const QString& text);

}  // namespace ui
