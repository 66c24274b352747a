// Restructuring a table: giving an existing table a new definition (fields,
// indexes, language driver, encryption, BLOB block size, password,
// description, user numbers) while keeping its records.
//
// RestructureTable takes one of three paths, by what changed:
//   full rebuild    every record is copied into a temporary table of the new
//                   definition, which then takes the table's name; the old
//                   files stay as ".DBK", ".IBK", ".BBK" unless NoBackups
//   index rebuild   the changed indexes are emptied and filled again from
//                   the records; the old index file stays as ".IBK"
//   descriptor      names, descriptions, validity texts, password,
//   rewrite         description and user numbers are stored in place
// A new field is matched with an old one by its field number; its position
// does not matter. Field names, index names, descriptions, the password and
// the description alone never force a rebuild.
//
// Guarantees:
//  - Validation errors and the preconditions (closed 10031, exclusive 10253,
//    writable 11013) stop the operation before any file changes.
//  - A run that fails or that the data-lost handler stops leaves the table's
//    files as they were, byte for byte; a temporary table is erased on every
//    exit. A run that succeeds leaves no temporary file behind.
//  - When the files cannot be brought back to a clean state (a failure in the
//    middle of exchanging them, and the undoing fails too), nothing is
//    erased: ERestructureFilesError says where the old and new files are.
//  - The table is closed again at the end, whatever happens.
//  - A valid undo journal found beside the table is rolled back first (after
//    validation), so that what is restructured is the table as it was
//    before the interrupted change; no journal is left beside the table's
//    files at the end, whatever happens (table_files.h).
//  - Records keep their row ids and the table its last auto-increment value;
//    after a full rebuild the records occupy slots 1, 2, 3, ... in their old
//    slot order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "field_descriptor.h"
#include "index_descriptor.h"
#include "language.h"
#include "restructure_error.h"
#include "table_header.h"

namespace kelmar {

class TDataFile;
class TFieldValue;

// Why a record, or a value of it, cannot be carried into the new structure.
enum TDataLossCause : uint8_t {
  // Copying a record failed for another reason; in an index rebuild, the
  // index file failed while a record's keys were added (ContextInfo: the
  // index), which ends the run.
  dlcOtherFailure = 0,
  // The record's key is already present in a primary or unique index
  // (ContextInfo: the index, "Primary" for the primary one).
  dlcKeyViolation = 1,
  // The record fails a required, minimum or maximum check (the field).
  dlcValidityCheck = 2,
  // An old field has no field of the same number in the new structure (the
  // old field's name).
  dlcFieldDropped = 3,
  // A value does not convert to the new field's type (the field); the new
  // field keeps its default.
  dlcConversionFailed = 4,
};

// currentRecord: the old slot just processed; percentDone = slot / slots x
// 100, rounded.
using TRestructureProgressEvent = std::function<void(uint32_t currentRecord, uint16_t percentDone)>;
// ContinueRestructure starts true and StopAsking false, and both keep the
// handler's values for the whole run; once StopAsking is set the event is no
// longer raised and every later problem is settled by the last
// ContinueRestructure.
using TDataLossEvent = std::function<void(TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

struct TRestructureDefinition {
  int16_t LanguageId = 0;
  uint16_t SortId = 0;
  // Delete the old files instead of keeping them as backups.
  bool NoBackups = false;
  // Indexes[0] is the primary index, the others the secondary indexes in
  // order. Field numbers in them are those of Fields.
  std::vector<TIndexDescriptor> Indexes;
  // In their new order; FieldNumber is the number the field has in the new
  // structure and matches it with the old field of that number.
  std::vector<TFieldDescriptor> Fields;
  uint16_t BlobBlockSize = kDefaultBlobBlockSize;
  std::string Description;
  std::string Password;
  bool Encrypted = false;
  int16_t SecondUserNumber = 0;
  uint16_t FirstUserNumber = 1;
  bool RequirePrimaryIndexFields = true;

  TRestructureProgressEvent OnProgress;
  TDataLossEvent OnDataLost;
  // Called before every rename, erase and copy that exchanges or restores the
  // table's files, with a description of the step ("rename A to B", "erase
  // A", "copy A to B"); an exception thrown here is that step's failure.
  // Meant for tests; nothing else needs it.
  std::function<void(const std::string& step)> OnFileStep;
};

// A new index file for a table whose own is damaged: every index, the
// system index and the record count are built from the records, and the old
// file's content is never read. A record whose key a unique index already
// holds is reported (dlcKeyViolation with the index); when the handler
// continues, the record is deleted (TRestructureResult::DeletedSlots), when
// it stops, the run ends with the index file incomplete. The caller keeps
// whatever copy of the old file it needs.
struct TIndexFileRebuild {
  // Indexes[0] is the primary index, without fields when the table has none;
  // checked against the table's fields as table creation checks them.
  std::vector<TIndexDescriptor> Indexes;
  TRestructureProgressEvent OnProgress;
  TDataLossEvent OnDataLost;
};

enum class TRestructurePath : uint8_t { DescriptorRewrite, IndexRebuild, FullRebuild };

struct TRestructureResult {
  TRestructurePath Path = TRestructurePath::DescriptorRewrite;
  // False when the data-lost handler stopped the run: the table is unchanged.
  bool Completed = true;
  // Records left out of the new table (full rebuild) or deleted (index rebuild).
  uint32_t RecordsLost = 0;
  // The slots of the records an index rebuild deleted, in slot order.
  std::vector<uint32_t> DeletedSlots;
};

// Gives the closed table a new definition, keeping its records: closed
// (10031), exclusive (10253), writable (11013).
TRestructureResult RestructureTable(TDataFile& table, const TRestructureDefinition& definition);
// Replaces the closed table's index file by a new one and fills it from the
// records (TIndexFileRebuild). Closed (10031), exclusive (10253), writable
// (11013).
TRestructureResult RebuildIndexFile(TDataFile& table, const TIndexFileRebuild& rebuild);

// A table's structure as far as the choice of path looks at it. Fields and
// indexes as validated (physical sizes, scales and key lengths filled in);
// Indexes[0] is the primary index, without fields when the table has none.
struct TTableShape {
  bool Encrypted = false;
  uint32_t BlobBlockSize = kDefaultBlobBlockSize;  // 0 counts as 512
  int16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::vector<TFieldDescriptor> Fields;
  std::vector<TIndexDescriptor> Indexes;
};

// Full rebuild when the encryption, BLOB block size, language driver or field
// count differ, or a field at the same position differs in number, type,
// subtype, physical size, scale, required flag, reserved byte, default,
// minimum or maximum (ignoring case), computed flag or expression; also when
// the table gains or loses its primary index (the record slots are chained
// and keyed differently with one). Else an index rebuild when the secondary
// index count differs or an index at the same position differs in key
// length, fields (numbers and the fields themselves), whole-index or
// per-field descending flags, case-insensitive or unique option, or key
// compression. Else a descriptor rewrite.
TRestructurePath ChooseRestructurePath(const TTableShape& from, const TTableShape& to);
// The index at the same position needs rebuilding (see above).
bool IndexNeedsRebuild(const TTableShape& from, size_t oldSlot, const TTableShape& to, size_t newSlot);

// Carries a non-null value of field from into field to (validated: sizes,
// physical size and scale filled in) under the given format settings; false
// when the pair does not convert or the value does not parse. Pairs:
//   same type         texts and byte fields cut to or zero-padded up to the
//                     new size; BCD rounded to the new scale; others unchanged
//   etString    ->    etDate, etTime, etTimeStamp (parsed), etBoolean ("TRUE"
//                     or "FALSE", any case), etSmallInt, etWord (parsed, low
//                     16 bits), etInteger (parsed, in range), etFloat, etBCD
//                     (rounded to the new scale), etBytes (the characters)
//   etDate      ->    etString (short date), etTimeStamp (midnight), etBytes
//   etBoolean   ->    etString ("True"/"False"), etSmallInt, etInteger,
//                     etWord, etBCD (0 or 1), etBytes
//   etSmallInt  ->    etString, etBoolean (0 false, else true), etInteger,
//                     etFloat, etBCD, etBytes, etWord (same 16 bits)
//   etInteger   ->    etString, etSmallInt, etWord (low 16 bits), etFloat,
//                     etBCD, etBytes
//   etFloat     ->    etString, etSmallInt, etInteger, etWord (nearest, halves
//                     to even, low bits kept), etBCD, etBytes
//   etBCD       ->    etString (currency text), etSmallInt, etInteger, etWord
//                     (nearest, halves to even), etFloat, etBytes
//   etTime      ->    etString (long time), etTimeStamp (on 30 December
//                     1899), etBytes
//   etTimeStamp ->    etString (date and time), etDate, etTime, etBytes
//   etWord      ->    etString, etBoolean, etSmallInt (same 16 bits),
//                     etInteger, etFloat, etBCD, etBytes
//   other types ->    any type but etBlob: the bytes, cut to or zero-padded
//                     up to the new physical size
// A BLOB reference is never made from another type's bytes. Conversions to
// etBytes copy the value's bytes cut to the new size.
bool ConvertFieldValue(const TFieldDescriptor& from, const TFieldValue& value, const TFieldDescriptor& to,
                       const TFormatSettings& settings, TFieldValue& result);

// The texts the conversions write, by the engine's pattern letters.
std::string FormatDateText(int32_t dayNumber, const TFormatSettings& settings);
std::string FormatTimeText(int32_t milliseconds, const TFormatSettings& settings);
// Short date, a blank and the long time; the date alone at midnight.
std::string FormatDateTimeText(double timeStamp, const TFormatSettings& settings);
// Up to 15 significant digits, an exponent ("1E20", "1E-5") when shorter.
std::string FormatFloatText(double value, const TFormatSettings& settings);
// The currency string, sign and thousands separators as the settings place
// them, with CurrencyDecimals decimals.
std::string FormatCurrencyText(int64_t units, const TFormatSettings& settings);

}  // namespace kelmar
