// TDataRecordSource: the records of a data file as the cursor and its filters
// read them (declared with TDataFile, which owns it).
#include "data_file.h"

namespace kelmar {

uint32_t TDataRecordSource::SlotCount() { return table_.SlotCount(); }

TRecordRead TDataRecordSource::ReadRecord(uint32_t recordNumber, std::vector<uint8_t>& buffer) {
  TRecord* entry = nullptr;
  // Scans go slot after slot: read ahead in physical order.
  if (!table_.GetRecordBuffer(recordNumber, entry, TDataFile::TReadAhead::Physical, true)) return TRecordRead::Restart;
  buffer.assign(entry->Buffer.begin(), entry->Buffer.end());
  table_.ReleaseRecordBuffer(entry);
  return buffer[0] == 0 ? TRecordRead::Active : TRecordRead::Deleted;
}

bool TDataRecordSource::GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record,
                                      std::vector<uint8_t>& value) {
  std::optional<TFieldValue> read = table_.GetFieldValue(fieldNumber, record);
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
