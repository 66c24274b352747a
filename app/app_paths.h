// Where the browser's tables live: the folder of the executable, whatever the
// working folder is. Tests point it elsewhere.
#pragma once

#include <QString>

namespace app {

// The executable's folder with a trailing '/', or the override when one is set.
QString ExecutableFolder();
// An empty folder removes the override.
void SetExecutableFolderOverride(const QString& folder);

inline constexpr char kTopicsTableName[] = "Delphi-E.DAT";
inline constexpr char kBookmarkTableName[] = "Bookmark.DAT";

// The existing file of that name in folder, compared without regard to case;
// empty when there is none.
QString FindFileNoCase(const QString& folder, const QString& name);

}  // namespace app
