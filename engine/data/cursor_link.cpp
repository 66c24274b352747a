/*
 * Answers an index cursor's questions from one TIndexFile, turning states the cursor has no use
 * for, such as a negative record count or no selected slot, into 0.
 */
#include "cursor_link.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "index_key.h"
#include "index_range.h"

namespace kelmar {

uint32_t TIndexFileTree::RecordCount() { return static_cast<uint32_t>(std::max(file_.RecordCount(), 0)); }

int32_t TIndexFileTree::RootPage() {
  const int slot = file_.CurrentIndex();
  if (slot < 0 || slot >= kIndexSlotCount) return 0;
  return file_.GetDescriptor(slot).Root;
}

void TIndexFileTree::ReleasePage(const TIndexPage* page) {
  // Pages handed out by GetPage are the cache's TPage objects.
  file_.ReleasePage(const_cast<TPage*>(static_cast<const TPage*>(page)));
}

void TIndexFileTree::BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key) {
  if (file_.CurrentIndex() == kSystemIndexSlot) {
    // The system slot's key comes from the record's first byte and its row number; for other slots
    // the index file picks the fields.
    BuildSystemKey(record[0], GetI32(record.data() + kRecordRowIdOffset), key);
    return;
  }
  file_.BuildKeyFromRecord(record, key);
}

int TIndexFileTree::FindIndexSlot(uint16_t field, bool caseInsensitive, bool anyCase) {
  return FindIndexSlotForField(file_, field, caseInsensitive, anyCase);
}

}  // namespace kelmar
