/*
 * Renders one table, opened read-only, as a single JSON object or as readable text. DumpTable
 * first reads the records into TRecordText entries and only then starts a writer, so a failure
 * while reading raises before anything reaches the output stream. Each value is formatted once
 * into a TValueText holding both forms, and the writers pick one. Values are matched to the
 * table's field descriptors by position alone, so the reader must add exactly one entry per field,
 * nulls included.
 */
#include "table_dump.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "byte_order.h"
#include "content_blob.h"
#include "data_file.h"
#include "errors.h"
#include "kelmar_session.h"
#include "text_encoding.h"

namespace kbtool {
namespace {

using kelmar::TDataFile;
using kelmar::TFieldDescriptor;
using kelmar::TFieldValue;

// One value in both forms.
struct TValueText {
  std::string Json;
  std::string Text;
};

// For text that JSON accepts bare: numbers, true, false and null. Anything else has to go through
// Quoted, or the JSON output stops parsing.
TValueText Same(std::string text) { return {text, text}; }
// The text form keeps the quotes too, so a string holding the word null can be told from a missing
// value.
TValueText Quoted(const std::string& utf8) { return {JsonString(utf8), JsonString(utf8)}; }

// Output beyond 63 characters is cut off by snprintf. The longest BCD value,
// -922337203685477.5808, takes 21, so the present callers fit; a longer format needs a bigger
// buffer.
std::string Printf(const char* format, auto... values) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

// Day numbers outside 1 to 9999-12-31 are reported as text with the raw number and never reach
// DecodeDate, so one bad value doesn't stop the dump.
std::string FormatDate(int32_t day) {
  if (day < 1 || day > kelmar::EncodeDate(9999, 12, 31)) return "invalid date " + std::to_string(day);
  const kelmar::TCalendarDate d = kelmar::DecodeDate(day);
  return Printf("%04d-%02d-%02d", d.Year, d.Month, d.Day);
}

// Splits milliseconds since midnight: 45296789 gives 12 hours, 34 minutes, 56 seconds and 789 ms,
// printed as 12:34:56.789. A full day's worth is already out of range.
std::string FormatTime(int64_t ms) {
  if (ms < 0 || ms >= kelmar::kMillisecondsPerDay) return "invalid time " + std::to_string(ms);
  return Printf("%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

// The value counts milliseconds, with the day number as the whole-day part. The range test on the
// day comes before the cast to int32_t, which would be undefined for a huge double.
std::string FormatTimeStamp(double value) {
  if (!std::isfinite(value)) return "invalid time stamp";
  // Rounding before the split keeps the time part below a full day. A value 0.4 ms short of day 2
  // becomes day 2 at 00:00:00.000; rounding afterwards would give day 1 with 86400000 ms, which
  // FormatTime rejects.
  const double rounded = std::round(value);
  const double day = std::floor(rounded / kelmar::kMillisecondsPerDay);
  if (day < 1 || day > kelmar::EncodeDate(9999, 12, 31)) return "invalid time stamp";
  const auto ms = static_cast<int64_t>(rounded - day * kelmar::kMillisecondsPerDay);
  return FormatDate(static_cast<int32_t>(day)) + "T" + FormatTime(ms);
}

// Four places, exact: the stored integer is the value times 10000.
std::string FormatBCD(int64_t units) {
  const bool negative = units < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, which has no positive
  // counterpart. The sign is printed separately because the whole part may be zero: -5 becomes
  // -0.0005.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  return Printf("%s%" PRIu64 ".%04" PRIu64, negative ? "-" : "", magnitude / 10000, magnitude % 10000);
}

// JSON has no literals for NaN and the infinities, so these become strings. Finite values use
// to_chars, which gives the shortest digits that read back as the same double, whatever the
// locale.
TValueText FormatFloat(double value) {
  if (std::isnan(value)) return Quoted("NaN");
  if (std::isinf(value)) return Quoted(value > 0 ? "Infinity" : "-Infinity");
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return Same(std::string(buffer, end));
}

// BCD values are quoted although numeric, so that a JSON reader doesn't turn the exact decimal
// into a rounded double.
TValueText FormatValue(const TFieldDescriptor& field, const TFieldValue& v, const std::string& codePage) {
  using namespace kelmar;
  switch (field.Type) {
    case etString: return Quoted(CodePageToUtf8(v.AsString(), codePage));
    case etDate: return Quoted(FormatDate(v.AsDate()));
    case etBoolean: return Same(v.AsBoolean() ? "true" : "false");
    case etSmallInt: return Same(std::to_string(v.AsSmallInt()));
    case etInteger: return Same(std::to_string(v.AsInteger()));
    case etWord: return Same(std::to_string(v.AsWord()));
    case etLongWord: return Same(std::to_string(v.AsLongWord()));
    case etFloat: return FormatFloat(v.AsFloat());
    case etBCD: return Quoted(FormatBCD(v.AsBCD()));
    case etTime: return Quoted(FormatTime(v.AsTime()));
    case etTimeStamp: return Quoted(FormatTimeStamp(v.AsTimeStamp()));
    case etBytes:
    case etExtended: return Quoted(LowerHex(v.Bytes()));
    case etVarBytes: {
      // A length, then that many of the declared bytes.
      std::span<const uint8_t> bytes = v.Bytes();
      if (bytes.size() >= 2) {
        const size_t length = kelmar::GetU16(bytes.data());
        // With 8 bytes and a length of 3, bytes 2 to 4 are shown. A length larger than what
        // follows the prefix leaves the span alone, so the whole field is dumped, prefix included.
        if (length <= bytes.size() - 2) bytes = bytes.subspan(2, length);
      }
      return Quoted(LowerHex(bytes));
    }
    default: return Same("null");  // types that hold no value bytes
  }
}

std::vector<uint8_t> ReadBlobBytes(TDataFile& table, uint16_t fieldNumber, const std::vector<uint8_t>& record) {
  auto check = [](uint16_t code) {
    if (code != kelmar::errNone) kelmar::RaiseEngineError(code);
  };
  // The BLOB calls work on a copy, so nothing they do to the buffer can reach the caller's record,
  // whose remaining fields are still to be read.
  std::vector<uint8_t> copy = record;
  check(table.OpenBlob(fieldNumber, copy));
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
  // From here a failure code is held back instead of raised, so that CloseBlob runs first; check
  // then raises it. A failed OpenBlob raises at once, with nothing to close.
  uint16_t code = table.GetBlobSize(fieldNumber, copy, length);
  if (code == kelmar::errNone) {
    bytes.resize(length);
    uint32_t got = 0;
    code = table.ReadBlob(fieldNumber, copy, 0, length, bytes.data(), got);
  }
  table.CloseBlob(fieldNumber, copy);
  check(code);
  return bytes;
}

// JSON carries the full content in Base64, while the text form gives only a summary such as <1024
// bytes, content archive>.
TValueText BlobValue(const std::vector<uint8_t>& bytes) {
  std::string text = "<";
  text += std::to_string(bytes.size());
  text += " bytes";
  if (codec::HasArchiveSignature(bytes)) text += ", content archive";
  return {JsonString(Base64(bytes)), text + ">"};
}

struct TRecordText {
  uint32_t Slot = 0;
  int32_t RowId = 0;
  std::vector<TValueText> Values;  // in field order
};

// Holds the whole result in memory, BLOB contents included, so memory use grows with the table.
std::vector<TRecordText> ReadRecords(TDataFile& table, const std::string& codePage) {
  std::vector<TRecordText> records;
  table.SelectIndexByNumber(kelmar::kNoIndex);
  std::vector<uint8_t> record(table.GetRecordSize());
  table.FirstRecord();
  uint16_t code = table.ReadCurrentRecord(record, false);
  for (; code == kelmar::errNone; code = table.NextRecord(record)) {
    // The first byte is nonzero for records that are not active; these are left out. The slot
    // number follows at offset 1 and the row id at offset 5, four bytes each.
    if (record[0] != 0) continue;
    TRecordText r;
    r.Slot = kelmar::GetU32(record.data() + 1);
    r.RowId = kelmar::GetI32(record.data() + 5);
    for (const TFieldDescriptor& field : table.FieldDescriptors()) {
      if (field.Type == kelmar::etBlob) {
        // A BLOB field's own byte in the record tells whether there is content: 1 means present,
        // and any other value is shown as null without opening the BLOB.
        const bool present = record[field.Offset] == 1;
        r.Values.push_back(present ? BlobValue(ReadBlobBytes(table, field.FieldNumber, record)) : Same("null"));
        continue;
      }
      const std::optional<TFieldValue> value = table.GetFieldValue(field.FieldNumber, record);
      r.Values.push_back(value ? FormatValue(field, *value, codePage) : Same("null"));
    }
    records.push_back(std::move(r));
  }
  // Running off either end is the normal finish. Any other code raises, so a partly read table is
  // never returned as if it were complete.
  if (code != kelmar::errEndOfFile && code != kelmar::errBeginningOfFile) kelmar::RaiseEngineError(code);
  return records;
}

struct TIndexText {
  int Slot = 0;
  // Points at the descriptor held by the table's index file, not at a copy, so it must not be used
  // after the table is closed.
  const kelmar::TIndexDescriptor* Descriptor = nullptr;
};

// Slot 0 is the primary index and is listed only if the table has one. Secondary indexes run from
// 1 up to and including the count, so two of them plus a primary give slots 0, 1 and 2.
std::vector<TIndexText> IndexesOf(TDataFile& table) {
  std::vector<TIndexText> indexes;
  kelmar::TIndexFile& index = table.IndexFile();
  if (!index.GetNoPrimaryIndex()) indexes.push_back({0, &index.GetDescriptor(0)});
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) indexes.push_back({slot, &index.GetDescriptor(slot)});
  return indexes;
}

void WriteJson(TDataFile& table, const std::vector<TRecordText>& records, const std::string& codePage,
               std::ostream& out) {
  out << "{\"fields\":[";
  const auto& fields = table.FieldDescriptors();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDescriptor& f = fields[i];
    // The int{} conversions make byte-sized members print as numbers; a stream would write them as
    // characters.
    out << (i ? "," : "") << "{\"number\":" << f.FieldNumber
        << ",\"name\":" << JsonString(CodePageToUtf8(f.Name, codePage)) << ",\"type\":" << int{f.Type}
        << ",\"subtype\":" << int{f.SubType} << ",\"size\":" << int{f.Size}
        << ",\"required\":" << (f.Required ? "true" : "false") << "}";
  }
  out << "],\"indexes\":[";
  const std::vector<TIndexText> indexes = IndexesOf(table);
  for (size_t i = 0; i < indexes.size(); ++i) {
    const kelmar::TIndexDescriptor& d = *indexes[i].Descriptor;
    out << (i ? "," : "") << "{\"slot\":" << indexes[i].Slot
        << ",\"name\":" << JsonString(CodePageToUtf8(d.Name, codePage)) << ",\"fields\":[";
    // The second bound keeps the loop inside FieldNumbers even if the stored field count is too
    // large.
    for (int k = 0; k < d.FieldCount && k < kelmar::kMaxIndexFields; ++k) out << (k ? "," : "") << d.FieldNumbers[k];
    // The primary index is reported as unique whatever its flag says; WriteText follows the same
    // rule.
    out << "],\"unique\":" << (d.Unique || indexes[i].Slot == 0 ? "true" : "false")
        << ",\"descending\":" << (d.Descending ? "true" : "false")
        << ",\"caseInsensitive\":" << (d.CaseInsensitive ? "true" : "false")
        << ",\"compression\":" << int{d.Compression} << "}";
  }
  out << "],\"records\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    const TRecordText& r = records[i];
    out << (i ? "," : "") << "\n{\"slot\":" << r.Slot << ",\"rowId\":" << r.RowId << ",\"values\":{";
    for (size_t k = 0; k < fields.size(); ++k)
      out << (k ? "," : "") << JsonString(CodePageToUtf8(fields[k].Name, codePage)) << ":" << r.Values[k].Json;
    out << "}}";
  }
  out << "]}\n";
}

void WriteText(TDataFile& table, const std::vector<TRecordText>& records, const std::string& codePage,
               std::ostream& out) {
  out << "Table " << table.FileName() << "\n\nFields (number, name, type, subtype, size, required):\n";
  for (const TFieldDescriptor& f : table.FieldDescriptors())
    out << "  " << f.FieldNumber << "  " << CodePageToUtf8(f.Name, codePage) << "  type " << int{f.Type} << "  subtype "
        << int{f.SubType} << "  size " << int{f.Size} << (f.Required ? "  required" : "") << "\n";
  out << "\nIndexes (slot, name, fields, options):\n";
  for (const TIndexText& index : IndexesOf(table)) {
    const kelmar::TIndexDescriptor& d = *index.Descriptor;
    out << "  " << index.Slot << "  " << (index.Slot == 0 ? "(primary)" : CodePageToUtf8(d.Name, codePage))
        << "  fields ";
    for (int k = 0; k < d.FieldCount && k < kelmar::kMaxIndexFields; ++k) out << (k ? "," : "") << d.FieldNumbers[k];
    if (d.Unique || index.Slot == 0) out << "  unique";
    if (d.Descending) out << "  descending";
    if (d.CaseInsensitive) out << "  case-insensitive";
    if (d.Compression != 0) out << "  compression " << int{d.Compression};
    out << "\n";
  }
  out << "\nRecords (" << records.size() << "):\n";
  const auto& fields = table.FieldDescriptors();
  for (const TRecordText& r : records) {
    out << "  slot " << r.Slot << "  row id " << r.RowId << "\n";
    for (size_t k = 0; k < fields.size(); ++k)
      out << "    " << CodePageToUtf8(fields[k].Name, codePage) << " = " << r.Values[k].Text << "\n";
  }
}

}  // namespace

void DumpTable(const std::string& dataPath, std::ostream& out, bool json) {
  kelmar::DefaultSession().SetActive(true);
  TDataFile table;
  table.SetFileName(dataPath);
  table.SetReadOnly(true);
  table.OpenFile();
  // Declared after OpenFile succeeds, so a failed open never leads to CloseFile, and destroyed
  // before the table it refers to. An exception leaving a destructor would end the program, hence
  // the catch.
  struct TCloser {
    TDataFile& File;
    ~TCloser() {
      try {
        File.CloseFile();
      } catch (...) {  // a read-only table has nothing to write
      }
    }
  } closer{table};
  const std::string codePage = TableCodePage(table.Header().LanguageId, table.Header().SortId);
  const std::vector<TRecordText> records = ReadRecords(table, codePage);
  if (json)
    WriteJson(table, records, codePage, out);
  else
    WriteText(table, records, codePage, out);
}

}  // namespace kbtool
