/*
 * Builds folder paths that end in '/' and finds files in a folder whatever the case of their
 * names. Override holds the one folder string that setter and getter share; while it is empty, the
 * application's own folder counts.
 */
#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace app {

namespace {

QString& Override() {
  static QString folder;
  return folder;
}

QString WithSlash(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

}  // namespace

QString ExecutableFolder() {
  if (!Override().isEmpty()) return Override();
  return WithSlash(QCoreApplication::applicationDirPath());
}

void SetExecutableFolderOverride(const QString& folder) {
  Override() = folder.isEmpty() ? QString() : WithSlash(folder);
}

QString FindFileNoCase(const QString& folder, const QString& name) {
  const QDir dir(folder);
  if (QFileInfo::exists(dir.filePath(name))) return dir.filePath(name);
  // Reached only when the exact name is absent, so that name wins.
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return QString();
}

}  // namespace app
