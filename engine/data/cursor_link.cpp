/*
 * Connects an index tree and a record scan to the open table by forwarding each call to the index
 * file or the data file. Nothing is cached here: the root page and the key layout follow whichever
 * index is current in the index file at the moment of the call.
 */
#include "cursor_link.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "data_file.h"
#include "index_key.h"
#include "index_range.h"

namespace kelmar {

// --- TIndexFileTree ----------------------------------------------------------

uint32_t TIndexFileTree::RecordCount() { return static_cast<uint32_t>(std::max(file_.RecordCount(), 0)); }

// Answers 0 when the current index is outside 0 to kIndexSlotCount - 1, so GetDescriptor never
// sees such a slot.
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
  // The system index's key is built from byte 0, the deletion mark ReadRecord tests, and the row
  // id.
  if (file_.CurrentIndex() == kSystemIndexSlot) {
    BuildSystemKey(record[0], GetI32(record.data() + kRecordRowIdOffset), key);
    return;
  }
  file_.BuildKeyFromRecord(record, key);
}

int TIndexFileTree::FindIndexSlot(uint16_t field, bool caseInsensitive, bool anyCase) {
  return FindIndexSlotForField(file_, field, caseInsensitive, anyCase);
}

// --- TDataRecordSource ---------------------------------------------------------

uint32_t TDataRecordSource::SlotCount() { return table_.SlotCount(); }

TRecordRead TDataRecordSource::ReadRecord(uint32_t recordNumber, std::vector<uint8_t>& buffer) {
  TRecord* entry = nullptr;
  // Scans go slot after slot: read ahead in physical order.
  if (!table_.GetRecordBuffer(recordNumber, entry, TDataFile::TReadAhead::Physical, true))
    return TRecordRead::Restart;
  // Copied before the release, since the cache entry may not be used afterwards. A Restart leaves
  // buffer as it was.
  buffer.assign(entry->Buffer.begin(), entry->Buffer.end());
  table_.ReleaseRecordBuffer(entry);
  return buffer[0] == 0 ? TRecordRead::Active : TRecordRead::Deleted;
}

bool TDataRecordSource::GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record,
                                      std::vector<uint8_t>& value) {
  std::optional<TFieldValue> read = table_.GetFieldValue(fieldNumber, record);
  // Clearing keeps an earlier call's bytes from lingering.
  if (!read) {
    value.clear();
    return false;
  }
  value.assign(read->Bytes().begin(), read->Bytes().end());
  return true;
}

int TDataRecordSource::LanguageId() { return table_.Header().LanguageId; }

int TDataRecordSource::SortId() { return table_.Header().SortId; }

}  // namespace kelmar
