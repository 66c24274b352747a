/*
 * Answers the cursor's requests for record count, root and pages from the wrapped index file,
 * turning a negative count into 0.
 */
#include "index_cursor_tree.h"

#include <algorithm>

namespace kelmar {

uint32_t TIndexFileCursorTree::RecordCount() { return static_cast<uint32_t>(std::max(file_.RecordCount(), 0)); }

int32_t TIndexFileCursorTree::RootPage() {
  if (file_.PhysicalOrder()) return 0;
  return file_.GetDescriptor(file_.CurrentIndex()).Root;
}

// A refused offset gives null with ok still true; ok can turn false only in the file's own
// GetPage.
const TIndexPage* TIndexFileCursorTree::GetPage(int32_t offset, bool& ok) {
  ok = true;
  if (offset < static_cast<int32_t>(kIndexHeaderSize) || offset >= file_.EndOfFile() ||
      offset % static_cast<int32_t>(kIndexPageSize) != 0) {
    return nullptr;
  }
  return file_.GetPage(offset, false, ok);
}

void TIndexFileCursorTree::ReleasePage(const TIndexPage* page) {
  // Every page handed out came from the file's cache as a TPage.
  file_.ReleasePage(const_cast<TPage*>(static_cast<const TPage*>(page)));
}

}  // namespace kelmar
