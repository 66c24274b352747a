/*
 * Prints a report on one table opened read-only: header values, counts, file sizes, indexes and
 * cache settings. The undo journal is examined before the table is opened, so its state can still
 * be reported when opening fails. After that, the figures come from the open table and its index
 * and BLOB objects, with file sizes taken from the file system.
 */
#include "table_info.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>

#include "data_file.h"
#include "file_handler.h"
#include "kelmar_session.h"
#include "language.h"
#include "table_journal.h"
#include "text_encoding.h"

namespace kbtool {
namespace {

std::string WriteTimeText(double stored) {
  // Stored as local days since 30 December 1899 less that day's number.
  const double days = stored + 2.0 * kelmar::kDateTimeScaleOrigin;
  // Values that can't be a date are shown as none. The test must precede the cast to int32_t
  // below, which is undefined for values out of its range.
  if (!std::isfinite(days) || days < 1 || days > kelmar::EncodeDate(9999, 12, 31) + 1.0) return "none";
  const double whole = std::floor(days);
  const kelmar::TCalendarDate date = kelmar::DecodeDate(static_cast<int32_t>(whole));
  // The fraction is turned into whole seconds: 0.75 gives 64800, printed as 18:00:00.
  const auto seconds = static_cast<long>(std::lround((days - whole) * 86400.0));
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02ld:%02ld:%02ld", date.Year, date.Month, date.Day,
                std::min(seconds / 3600, 23L), seconds / 60 % 60, seconds % 60);
  return text;
}

std::string SizeOf(const std::string& path) {
  std::error_code error;
  // The error_code overload keeps an absent file from throwing, so it costs one row and not the
  // whole report.
  const auto size = std::filesystem::file_size(kelmar::ResolveFileNameCase(path), error);
  return error ? std::string("missing") : std::to_string(size) + " bytes";
}

}  // namespace

void PrintTableInfo(const std::string& dataPath, std::ostream& out) {
  kelmar::DefaultSession().SetActive(true);
  kelmar::TDataFile table;
  table.SetFileName(dataPath);
  table.SetReadOnly(true);
  // Must stay ahead of OpenFile: the handler below needs the state, and the row printed later then
  // shows the journal as it was before the open.
  const TJournalState journal = ReadJournalState(kelmar::ForceFileExtension(dataPath, ".DAT"));
  try {
    table.OpenFile();
  } catch (...) {
    // The interrupted change may be what keeps the table from opening.
    if (journal.Kind != TJournalState::None)
      out << "Table " << dataPath << "\n  " << std::left << std::setw(26) << "undo journal" << DescribeJournal(journal)
          << "\n";
    // The original exception goes on to the caller; the journal row is only an addition to it.
    throw;
  }
  struct TCloser {
    kelmar::TDataFile& File;
    ~TCloser() {
      try {
        File.CloseFile();
      } catch (...) {  // a read-only table has nothing to write
      }
    }
  } closer{table};

  const kelmar::TTableHeader& h = table.Header();
  kelmar::TIndexFile& index = table.IndexFile();
  const std::string codePage = TableCodePage(h.LanguageId, h.SortId);
  // setw applies only to the next item, the name, so values of any length follow it unpadded.
  auto row = [&out](const char* name, const auto& value) {
    out << "  " << std::left << std::setw(26) << name << value << "\n";
  };

  out << "Table " << table.FileName() << "\n\nHeader\n";
  row("format version", int{h.Version});
  row("change counter", h.ChangeCounter);
  row("record size", h.RecordSize);
  row("fields", h.FieldCount);
  row("BLOB fields", h.BlobFieldCount);
  row("BLOB block size", h.EffectiveBlobBlockSize());
  row("next record number", h.NextRecordNumber);
  row("first free slot", h.FirstFreeSlot);
  row("last auto-increment", h.LastAutoIncrement);
  row("last header write", WriteTimeText(h.LastWriteTime));
  row("description", CodePageToUtf8(h.Description, codePage));
  row("encrypted", h.Encrypted ? "yes" : "no");
  if (h.LanguageId == 0)
    row("language driver", "none (windows-1252)");
  else
    row("language driver", std::to_string(h.LanguageId) + "/" + std::to_string(h.SortId) + " (" +
                               kelmar::LanguageLocaleName(h.LanguageId, h.SortId) + ", " + codePage + ")");
  row("user numbers", std::to_string(h.FirstUserNumber) + ", " + std::to_string(h.SecondUserNumber));
  row("computed-field area", h.ComputedAreaSize);

  const uint32_t slots = table.SlotCount();
  const int32_t active = index.RecordCount();
  out << "\nCounts\n";
  row("record slots", slots);
  row("active records", active);
  // Widened to 64 bits so the subtraction is signed. With 10 slots and 7 active records it gives
  // 3, and a record count above the slot count would show as negative, not as a huge unsigned
  // number.
  row("deleted slots", static_cast<int64_t>(slots) - active);
  row("secondary indexes", index.GetIndexCount());
  row("primary index", index.GetNoPrimaryIndex() ? "none" : "yes");

  out << "\nSizes\n";
  row("data file", SizeOf(table.FileName()));
  row("descriptor block", std::to_string(table.DescriptorBlockEnd() - kelmar::kTableHeaderSize) + " bytes");
  // The product can exceed 32 bits: 3000000 slots of 2000 bytes make 6000000000.
  row("record area", std::to_string(static_cast<uint64_t>(slots) * h.RecordSize) + " bytes");
  row("index file", SizeOf(index.FileName()));
  // Counts the pages behind the header; integer division leaves out an incomplete page at the end.
  row("index pages", (index.EndOfFile() - static_cast<int32_t>(kelmar::kIndexHeaderSize)) /
                         static_cast<int32_t>(kelmar::kIndexPageSize));
  // The BLOB object is consulted only for tables with BLOB fields, here and in the cache section.
  if (table.HasBlobFields()) {
    kelmar::TBlobFile& blob = table.BlobFile();
    row("BLOB file", SizeOf(blob.FileName()));
    row("BLOB blocks", (blob.EndOfFileOffset() - kelmar::kBlobHeaderSize) / blob.BlockSize());
    row("BLOB free-list head", blob.FreeListHead());
  }
  row("undo journal", DescribeJournal(journal));

  out << "\nIndexes (slot, name, key length, root page, free-list head)\n";
  auto describe = [&](int slot) {
    const kelmar::TIndexDescriptor& d = index.GetDescriptor(slot);
    out << "  " << slot << "  " << kelmar::IndexDisplayName(slot, d) << "  key " << d.KeyLength << "  root " << d.Root
        << "  free " << d.FreePageList << "\n";
  };
  if (!index.GetNoPrimaryIndex()) describe(kelmar::kPrimaryIndexSlot);
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) describe(slot);
  // The system index has its own slot outside the numbered range, so it is listed separately, and
  // unconditionally, unlike the primary. The secondary index count above doesn't include it.
  describe(kelmar::kSystemIndexSlot);

  out << "\nCaches\n";
  row("record read-ahead", std::to_string(table.ReadAheadCount()) + " records per read");
  row("record cache", std::to_string(table.RecordCacheCapacity()) + " records");
  row("index page cache", std::to_string(kelmar::kPageCacheCapacity) + " pages per index");
  if (table.HasBlobFields()) {
    row("BLOB block cache", std::to_string(table.BlobFile().NominalCacheCapacity()) + " blocks");
    row("BLOB read-ahead", std::to_string(table.BlobFile().ReadAheadLimit()) + " blocks per read");
  }
}

}  // namespace kbtool
