// TDataFile: the data file of a table (".DAT"), and the owner of the table's
// index file and BLOB file.
//
// File layout: the 127-byte table header (table_header.h) at offset 0, the
// field descriptors (field_descriptor.h) at offset 127, 768 bytes each in
// field order, then the record slots: slot N (N >= 1) at
// 127 + 768 * field count + (N - 1) * record size. Nothing follows the last
// slot.
//
// Record slot (record size bytes):
//   0   1  status: 0 active, 1 deleted
//   1   4  active: the slot's own number; deleted: next slot of the free chain
//   5   4  row id (signed): the auto-increment number; an auto-increment field
//          lives here and has no null flag
//   9   .. the stored fields in descriptor order: a null flag (1 = value,
//          0 = null) and the physical-size value bytes, zero when null
// Record size = 9 + sum of (physical size + 1) over stored fields.
//
// Encrypted tables scramble the descriptor block as one run and each record
// as one run with the data seeds (lengths taken modulo 65536, so beyond 85
// fields only the first 768 * count mod 65536 descriptor bytes change).
//
// Invariants while open: the descriptors passed the layout check, so every
// stored field's flag and value bytes lie inside GetRecordSize() bytes of a
// record buffer; the record size is at least 9; the slot area is a whole
// number of slots and agrees with the next record number.
//
// The table object is a facade over its parts, each below it and none
// calling back up: the record store (record_store.h: read runs, record
// cache, write-back), the index link (index_link.h: the cursor and what the
// record operations ask of the index file), the position (table_position.h:
// where the cursor stands and the current record), and the change undo
// (change_undo.h). The facade keeps the header, the descriptors and the
// field values, and runs the record operations and navigation over the
// parts. Restructuring (restructure.h) is built on its public interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blob_file.h"
#include "change_undo.h"
#include "cursor_link.h"
#include "data_file_handler.h"
#include "data_header.h"
#include "field_descriptor.h"
#include "field_value.h"
#include "index_descriptor.h"
#include "index_file.h"
#include "index_link.h"
#include "lock_protocol.h"
#include "record_cache.h"
#include "record_store.h"
#include "table_header.h"
#include "table_position.h"

namespace kelmar {

class TDataFile;
class TFileSession;

inline constexpr uint16_t kMaxFields = 1024;
inline constexpr uint16_t kMaxBlobFields = 32;
inline constexpr uint32_t kMaxRecordSize = 65535;
inline constexpr uint32_t kRecordHeaderSize = 9;
// Bytes of records read in one run, and of record buffers cached per table.
inline constexpr uint32_t kReadAheadBytes = 32767;
inline constexpr uint32_t kRecordCacheBytes = 131070;
inline constexpr uint32_t kMaxRecordCacheEntries = 65535;

// The records of a data file as the cursor and its filters read them.
class TDataRecordSource final : public TRecordSource {
 public:
  explicit TDataRecordSource(TDataFile& table) : table_(table) {}

  uint32_t SlotCount() override;
  TRecordRead ReadRecord(uint32_t recordNumber, std::vector<uint8_t>& buffer) override;
  bool GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record, std::vector<uint8_t>& value) override;
  int LanguageId() override;
  int SortId() override;

 private:
  TDataFile& table_;
};

// Everything CreateTable needs. Indexes[0] is the primary index, the others
// are the secondary indexes in order.
struct TTableDefinition {
  int16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::vector<TIndexDescriptor> Indexes;
  std::vector<TFieldDescriptor> Fields;
  uint16_t BlobBlockSize = kDefaultBlobBlockSize;
  std::string Description;
  std::string Password;
  bool Encrypted = false;
  uint16_t FirstUserNumber = 1;
  int16_t SecondUserNumber = 0;
  // Refuse a primary index without fields (tables made by the dataset layer).
  bool RequirePrimaryIndexFields = true;
};

class TDataFile {
 public:
  // Asked while an encrypted table opens and the session holds none of its
  // passwords; answers whether the user supplied a new one (then the session's
  // list is tried again).
  using TPasswordEvent = std::function<bool()>;

  // A table of the engine's default session, found when used (the table may
  // be made before the engine starts).
  TDataFile();
  // A table of session, which outlives it; nullptr as TDataFile(). Its
  // files work with the session's file context, and it opens with the
  // session's passwords.
  explicit TDataFile(TFileSession* session);
  ~TDataFile();
  TDataFile(const TDataFile&) = delete;
  TDataFile& operator=(const TDataFile&) = delete;

  // The data file's own handle. Its settings (name, in-memory, exclusive,
  // read-only, write-through) are those of the index and BLOB files too, and
  // change only while closed (10031).
  TFileHandler& File() { return file_; }
  const TFileHandler& File() const { return file_; }
  // What the three files' handlers work with (file_context.h).
  const TFileContext& Context() const { return file_.Context(); }
  void SetFileName(std::string_view name) { file_.SetFileName(name); }
  void SetInMemory(bool value) { file_.SetInMemory(value); }
  void SetExclusive(bool value) { file_.SetExclusive(value); }
  void SetReadOnly(bool value) { file_.SetReadOnly(value); }
  void SetWriteThrough(bool value) { file_.SetWriteThrough(value); }
  void SetTraceEnabled(bool value) { file_.SetTraceEnabled(value); }
  const std::string& FileName() const { return file_.FileName(); }
  bool InMemory() const { return file_.InMemory(); }
  bool Exclusive() const { return file_.Exclusive(); }
  bool ReadOnly() const { return file_.ReadOnly(); }
  bool ForcedReadOnly() const { return file_.ForcedReadOnly(); }
  bool IsOpen() const { return file_.IsOpen(); }
  bool WriteThrough() const { return file_.WriteThrough(); }
  bool TraceEnabled() const { return file_.TraceEnabled(); }
  bool FileExists() { return file_.FileExists(); }
  void EraseFile() { file_.EraseFile(); }

  // The session it was made for; nullptr for the default one.
  TFileSession* MadeForSession() const { return session_; }
  // That session (the default one: 10758 while the engine is not initialised).
  TFileSession& Session() const;

  // name trimmed, its extension (after the last "/") replaced by ".DAT".
  std::string NormalizeFileName(std::string_view requested) { return file_.NormalizeFileName(requested); }
  // Opens and checks the data file, then opens the index file and, with BLOB
  // fields, the BLOB file: 12035 version, 15878 language driver, 10498
  // password, 8961 any layout inconsistency. Left closed on failure.
  void OpenFile();
  // Unpins every record; an exclusive, writable table writes all its changes
  // (records, pages, blocks, headers) and trims its caches; releases every
  // lock, closes the BLOB, index and data files. Always closes, even when
  // the write fails (the failure is raised afterwards).
  void CloseFile();
  // Creates the data file, the index file and (with BLOB fields in the header)
  // the BLOB file, with this file's name and settings.
  void CreateNewFile();

  // Validates the definition (nothing is created when it fails), creates the
  // three files, writes the descriptors, reopens with every check and defines
  // the indexes; leaves the table closed. Needs a closed (10031), exclusive
  // (10253), writable (11013) file. Files created before a failure are erased.
  void CreateTable(const TTableDefinition& definition);

  // Definition checks of CreateTable, usable on their own. Both return the
  // descriptors as they will be stored: names trimmed and cut, sizes, scales,
  // physical sizes, offsets and key lengths filled in.
  static std::vector<TFieldDescriptor> ValidateFieldDescriptors(std::span<const TFieldDescriptor> fields,
                                                                int16_t languageId, uint16_t sortId,
                                                                std::string_view fileName = {});
  static std::vector<TIndexDescriptor> ValidateIndexDescriptors(std::span<const TIndexDescriptor> indexes,
                                                                std::span<const TFieldDescriptor> fields,
                                                                bool requirePrimaryIndexFields,
                                                                std::string_view fileName = {});

  // 127 bytes at offset 0; clears the changed marker. While open, a header
  // whose layout (version, encryption, field count, record size, computed
  // area, BLOB field count, language) differs from the one opened is refused
  // with 8961 and the cached header stays (data_header.h).
  void ReadHeader() { header_.Read(); }
  // When forced or changed: counter + 1, last-write time, 127 bytes, marker cleared.
  void WriteHeader(bool force) { header_.Write(force); }
  // Compares the stored counter with the cached one; takes the stored header
  // and answers true when they differ.
  bool HeaderChanged() { return header_.CheckChanged(); }
  void MarkHeaderChanged() { header_.MarkChanged(); }
  bool IsHeaderChanged() const { return header_.IsChanged(); }
  const TTableHeader& Header() const { return header_.Get(); }

  // The whole descriptor block at offset 127 in one transfer.
  void ReadFieldDescriptors();
  void WriteFieldDescriptors();

  // The value of field fieldNumber in record, or nothing for null. An
  // auto-increment field is never null; a computed field has no stored value
  // and reads as null. record must hold GetRecordSize() bytes (else 8962).
  std::optional<TFieldValue> GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record) const;
  // The same value's bytes inside record, without a copy; false for null.
  bool GetFieldBytes(uint16_t fieldNumber, std::span<const uint8_t> record, std::span<const uint8_t>& bytes) const;
  // Stores value (nothing = null) into record. Texts: at most the declared
  // size, trailing blanks removed, empty stored as null. Booleans as 0 or 1.
  // BLOB references: a value when non-zero. Byte fields: shorter values are
  // zero-padded, longer ones cut. Other types need exactly their physical size
  // (else 10000). Computed fields are never written, forced or not: they have
  // no bytes in a stored record.
  void SetFieldValue(uint16_t fieldNumber, const std::optional<TFieldValue>& value, bool force,
                     std::span<uint8_t> record) const;
  // SetFieldValue of a present value given as its bytes, for callers that
  // have them at hand and need not build a TFieldValue for each store.
  void SetFieldBytes(uint16_t fieldNumber, std::span<const uint8_t> given, std::span<uint8_t> record) const;

  // Record size plus the computed-field area (empty after opening).
  uint32_t GetRecordSize() const { return recordSize_ + computedArea_; }
  uint16_t GetFieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  // 9985 naming the number outside 1..field count.
  TFieldDescriptor GetFieldDescriptor(uint16_t fieldNumber) const;
  // Without regard to case; 9985 naming the name.
  TFieldDescriptor GetFieldDescriptorByName(std::string_view name) const;
  const std::vector<TFieldDescriptor>& FieldDescriptors() const { return fields_; }

  // Record slots.
  uint32_t DescriptorBlockEnd() const { return kTableHeaderSize + kFieldDescriptorSize * fields_.size(); }
  uint32_t RecordOffset(uint32_t recordNumber) const { return DescriptorBlockEnd() + (recordNumber - 1) * recordSize_; }
  uint32_t SlotCount() const { return header_.SlotCount(); }
  // Scrambles (or, applied again, restores) the stored part of a record of an
  // encrypted table; nothing otherwise.
  void ScrambleRecord(std::span<uint8_t> record) const;

  // The table's companion files and locks.
  TIndexFile& IndexFile() { return index_; }
  TBlobFile& BlobFile() { return blob_; }
  bool HasBlobFields() const { return header_.Get().BlobFieldCount > 0; }
  TTableLocks& Locks() { return *locks_; }

  void SetPasswordEvent(TPasswordEvent event) { passwordEvent_ = std::move(event); }

  // Settings, changed only while closed (10031).
  void SetLockRetryCount(uint8_t count);
  void SetLockWaitTime(uint16_t milliseconds);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  // What a change of a shared table promises once it returned: by default
  // that no crash of any program leaves the table damaged (the journal is
  // rolled back by whoever comes next) and that a killed program loses
  // nothing that returned; durable, also that the change survives a power
  // cut (change_undo.h). May be changed at any time; applies from the next
  // change.
  void SetDurable(bool value) { undo_.SetDurable(value); }
  bool Durable() const { return undo_.Durable(); }

  // State derived while opening.
  uint32_t ReadAheadCount() const { return records_.ReadAheadCount(); }
  uint32_t RecordCacheCapacity() const { return records_.CacheCapacity(); }
  const std::array<uint8_t, 256>& CollationTable() const { return collation_; }
  bool HasValidityChecks() const { return hasValidityChecks_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputedFields_; }

  // --- Record buffers (the record store, record_store.h) ---------------------

  using TReadAhead = kelmar::TReadAhead;
  using TRecordCounters = kelmar::TRecordCounters;

  // TRecordStore::GetRecordBuffer: the pinned buffer of record n.
  bool GetRecordBuffer(uint32_t recordNumber, TRecord*& entry, TReadAhead readAhead = TReadAhead::None,
                       bool forward = true) {
    return records_.GetRecordBuffer(recordNumber, entry, readAhead, forward);
  }
  void ReleaseRecordBuffer(TRecord* entry) { records_.ReleaseRecordBuffer(entry); }
  // The caller changed the buffer: it is written with the next write-back.
  void MarkRecordChanged(TRecord* entry) { records_.MarkRecordChanged(entry); }
  // Writes changed, unpinned buffers, one write per run of consecutive
  // slots. Answers whether anything was written.
  bool FlushRecordBuffers() { return records_.FlushRecordBuffers(); }
  // Frees cached entries beyond the capacity, keeping the current record.
  void TrimRecordCache() { records_.TrimRecordCache(); }

  // --- Writing back and change detection (data_file_sync.cpp) ---------------

  // The data header (written when forced or changed), then the records, the
  // index pages and header, the BLOB blocks and header (each header written
  // when modified, or when its file changed: index keys or pages, BLOB
  // blocks while forced); optionally trims every cache.
  void WriteAllChanges(bool trimCaches, bool forceHeader, bool keysChanged);
  // Drops every cached record, page and block and re-reads all three headers.
  void ReloadAll(bool trimCaches);
  // Asks the system to write its buffers of all three files; nothing with
  // ForceBufferFlush (already write-through) or on a read-only table.
  void FlushToDisk();
  // Run by the read and write locks once held: compares the change counters
  // with the cached ones and refreshes what another program changed.
  // Answers whether anything was refreshed.
  bool CheckForChanges();
  // BeginRead; when that refreshed nothing, the cursor finds the current
  // record again all the same; EndRead.
  void Refresh();

  const TRecordCache& RecordCache() const { return records_.Cache(); }
  const TRecordCounters& RecordCounters() const { return records_.Counters(); }
  // The current record's pinned buffer, or nullptr.
  TRecord* CurrentRecord() const { return records_.Current(); }
  uint32_t CurrentRecordNumber() const { return position_.CurrentRecordNumber(); }
  // Some record was inserted, updated or deleted through this object.
  bool ChangesMade() const { return changesMade_; }

  // --- Record values (record_values.cpp) -----------------------------------

  // Zeroes record (GetRecordSize() bytes) and applies the fields' defaults
  // under the table's format settings: DATE, TIME, NOW, TRUE, FALSE,
  // numbers, texts. A default that does not convert is left out.
  void InitRecord(std::span<uint8_t> record) const;
  // Required (9732), minimum (9730) and maximum (9731) checks, bounds
  // inclusive, a null compared as zero or an empty text; texts by the
  // language driver, case significant. Each raise names the field.
  void ValidateRecord(std::span<const uint8_t> record) const;

  // --- BLOB fields of a record buffer (blob_access.cpp) ---------------------
  //
  // Codes are returned: 10753 for a field that is not an etBlob field, 10030
  // when the field holds no open value where one is needed; the BLOB file's
  // own codes pass through. While a value is open the field holds the
  // negated handle, and its null flag says whether the value is non-empty.

  uint16_t OpenBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint8_t mode = kBlobOpenStrict);
  uint16_t CloseBlob(uint16_t fieldNumber, std::span<uint8_t> record);
  uint16_t ReadBlob(uint16_t fieldNumber, std::span<const uint8_t> record, uint32_t offset, uint32_t count,
                    void* destination, uint32_t& bytesRead);
  uint16_t WriteBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint32_t offset, uint32_t count,
                     const void* source);
  uint16_t TruncateBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint32_t length);
  uint16_t GetBlobSize(uint16_t fieldNumber, std::span<const uint8_t> record, uint32_t& length);

  // --- Record operations (record_ops.cpp) -----------------------------------
  //
  // Each runs under the write lock and refuses (11013) on a read-only table.
  // Everything that can refuse it is checked before anything changes: the
  // validity checks, then the keys of every unique index (9729 naming the
  // index, "Primary" for the primary one). On a shared table each ends with
  // all changes written; an exclusive table writes them when it is closed.
  // Whatever happens, each restores the index selection, re-synchronises the
  // cursor and the current record, and releases the locks it took.

  // Adds data (GetRecordSize() bytes) as a new record; data's row id (bytes
  // 5-8) becomes the record's. With a primary index a deleted slot is reused
  // first (the last deleted first); without one records are always appended.
  // The record's open BLOB values are saved with it and, once it is posted,
  // closed: data's BLOB fields then hold the stored references, as the
  // record's own do. A refused insert leaves them open, for a second try.
  // keepPosition: the cursor moves onto the new record.
  void InsertRecord(std::span<uint8_t> data, bool keepPosition);
  // Replaces the current record's fields by data's (its row id stays: data's
  // bytes 5-8 take it). Needs the record lock when shared (taken by
  // ReadCurrentRecord with lock); unlock releases it afterwards. 8710 without
  // a current record. BLOB values as for InsertRecord.
  void UpdateRecord(std::span<uint8_t> data, bool unlock, bool keepPosition);
  // Deletes the current record: its keys, its BLOB chains, its slot onto the
  // free chain. keepPosition: the cursor moves to the record after it.
  void DeleteRecord(bool keepPosition);

  // --- Navigation, bookmarks, keys, ranges, filters (navigation.cpp) ---------
  //
  // Every reading operation is bracketed by BeginRead/EndRead when change
  // detection is strict; otherwise the read begins at the first cache miss
  // (and always ends with the operation). Index selection and Refresh always
  // begin a read. The current record is the cursor's entry; at either end
  // there is none.

  void FirstRecord();
  void LastRecord();
  // The next / previous entry's record into buffer; 8706 / 8705 past the
  // ends (buffer untouched).
  uint16_t NextRecord(std::span<uint8_t> buffer);
  uint16_t PriorRecord(std::span<uint8_t> buffer);
  // With lock, the record lock of the current record first (10258 when
  // another table object holds it). Before the first entry the buffer gets
  // InitRecord and the answer is 8705, past the last 8706; else the current
  // record is copied and the answer is 0.
  uint16_t ReadCurrentRecord(std::span<uint8_t> buffer, bool lock);
  // Position n (1-based, within the range) of the current index.
  void GotoRecordNumber(uint32_t position);
  // The current record's position in the current index (0: none).
  uint32_t GetRecordPosition();
  // Records visible through the current index, range and filters.
  uint32_t GetRecordCount();

  // A bookmark is the 4-byte record number in physical order, else the
  // current index key (zeros without a current record).
  uint32_t GetBookmarkSize();
  std::vector<uint8_t> GetBookmark();
  // The same into out: as much of it as fits, the rest of out zeroed.
  void GetBookmark(std::span<uint8_t> out);
  // 0, or 8710 when the bookmarked record is not there (the cursor then
  // stands on the next one).
  uint16_t GotoBookmark(std::span<const uint8_t> bookmark);
  int CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b);
  // Onto the other table object's current record (by its key in this
  // object's index): 0, or 8710.
  uint16_t GotoCurrent(TDataFile& other);

  // Another index becomes current (kNoIndex: physical order) and the cursor
  // stands on the current record again; a range is cancelled. 10022 naming
  // an index that does not exist. An empty name is the primary index.
  void SelectIndexByName(std::string_view name);
  void SelectIndexByNumber(int number);
  int CurrentIndexNumber() const { return index_.CurrentIndex(); }

  // Searches the current index for the key of record built from its first
  // fieldsUsed key fields (0: all). A partial key, or a non-unique secondary
  // index, searches for the nearest entry and reports found when it begins
  // with the search key; else the key itself is searched for. Found or
  // nearest, that record becomes current; not found without nearest, the
  // cursor stays. False in physical order.
  bool FindKey(std::span<const uint8_t> record, int fieldsUsed, bool nearest);
  // The same with the key's bytes given (at least the bytes of the fields used).
  bool FindKeyBytes(std::span<const uint8_t> key, int fieldsUsed, bool nearest);
  // Refresh, then FindKey, in one read: its change check is the refresh,
  // and the search, which sets the cursor's place, follows it instead of a
  // search for the old place; the search's reads need no read of their own.
  bool RefreshAndFindKey(std::span<const uint8_t> record, int fieldsUsed, bool nearest);
  // Restricts the current index to the keys between start's and end's,
  // built as FindKey builds them (start completed low, end high), and stands
  // on the current record again (or the nearest one in the range).
  void SetRange(std::span<const uint8_t> startRecord, int startFields, std::span<const uint8_t> endRecord,
                int endFields);
  void SetRangeKeys(std::span<const uint8_t> startKey, int startFields, std::span<const uint8_t> endKey, int endFields);
  void CancelRange();

  // Filters of this table object (at most 128: 9482). A filter is given by
  // a factory, so that a clone can make its own; it starts disabled. Each
  // change stands on the current record again if it is still visible, else
  // on the nearest visible one.
  using TFilterFactory = std::function<std::unique_ptr<TIndexFilter>()>;
  uint16_t AddFilter(TFilterFactory factory, TFilterHandle& handle);
  uint16_t AddFilter(TRecordPredicate predicate, TFilterHandle& handle);
  // kAllFilters for all; 10050 for a handle that names no filter.
  uint16_t EnableFilter(TFilterHandle handle);
  uint16_t DisableFilter(TFilterHandle handle);
  uint16_t RemoveFilter(TFilterHandle handle);

  // A second, shared table object on the same files (11013 on an exclusive
  // table) with this one's read-only and in-memory settings, index, range
  // and filters, standing on this one's current record.
  std::unique_ptr<TDataFile> OpenClone();

  TIndexCursor& Cursor() { return link_.Cursor(); }
  TRecordSource& RecordSource() { return recordSource_; }

  // --- What restructuring (restructure.h) uses -------------------------------

  // Closes every file without writing anything: the changes are lost.
  void CloseWithoutWriting() { CloseAll(false); }
  // The cached descriptors and header, to be changed in place and written
  // (WriteFieldDescriptors; MarkHeaderChanged, then WriteHeader or closing).
  // Nothing the layout check of opening looked at may change.
  std::vector<TFieldDescriptor>& EditFieldDescriptors() { return fields_; }
  TTableHeader& EditHeader() { return header_.Edit(); }
  // Run by OpenFile once the data file is open and checked, before the
  // index file is opened: an index file rebuild makes the new one there,
  // while the data file keeps other programs out.
  void SetBeforeIndexOpens(std::function<void()> step) { beforeIndexOpens_ = std::move(step); }
  // The index file takes the table's settings and encryption.
  void ConfigureIndexFile();
  // The key slots and keys of a record (TIndexLink).
  using TKeySlots = kelmar::TKeySlots;
  TKeySlots KeySlots() const { return link_.KeySlots(); }
  std::vector<uint8_t> IndexKeyOf(int slot, std::span<const uint8_t> record) { return link_.IndexKeyOf(slot, record); }
  // Saves the open BLOB values of record stored, the record in slot owner,
  // and stores their references into it.
  void CommitRecordBlobs(uint32_t owner, std::span<uint8_t> stored);
  // Puts the record's slot onto the free chain.
  void FreeRecordSlot(TRecord& entry);

  // --- Record locks ---------------------------------------------------------

  // record 0 = the current record. 10258 when another handle holds it after
  // LockRetryCount + 1 attempts; nothing on an exclusive table.
  void LockRecord(uint32_t recordNumber);
  // 10242 when record 0 is asked for without a current record.
  void UnlockRecord(uint32_t recordNumber);

 private:
  uint16_t SetFilterEnabled(TFilterHandle handle, bool enabled);

  // The position's refresh (TTablePosition::RefreshAfterChanges), then the
  // BLOB file's own change check.
  void RefreshAfterChanges(const TIndexBookmark* at = nullptr);

  // Navigation internals.
  // The search key of the current index from key bytes, completed low or
  // high after the fields used; answers the bytes that count.
  size_t CompleteSearchKey(std::vector<uint8_t>& key, int fieldsUsed, bool high);
  // The same for a key that already holds the key length.
  size_t CompleteSearchKey(std::span<uint8_t> key, int fieldsUsed, bool high);
  // key holds the key length.
  bool FindCompletedKey(std::span<uint8_t> key, int fieldsUsed, bool nearest);
  void AfterRangeOrFilterChange();
  void OpenCursor();

  // Record operation internals.
  void CheckWritable() const;
  int32_t NextRowId() const;
  uint32_t NextInsertSlot();
  TRecord* AllocateRecordSlot(uint32_t slot, int32_t rowId);
  // Closes the values data's BLOB fields hold open, after data was posted.
  void ReleaseRecordBlobs(std::span<uint8_t> data);
  void FinishChange(bool keysChanged);
  // A change of a shared table stands whole or not at all (change_undo.h).
  TChangeStart BeginChangeUndo() { return undo_.Begin(HasBlobFields() && blob_.IsOpen()); }
  void EndChangeUndo() { undo_.End(); }
  void RollBackChange(const TChangeStart& start);
  // The record a change is meant for, and the check that it is still there.
  struct TRecordIdentity {
    uint32_t RecordNumber = 0;
    int32_t RowId = 0;
  };
  TRecordIdentity CurrentIdentity();
  TRecord* TakeCurrentForChange(const TRecordIdentity& editing);

  void ResetLocks();
  void ResetState();
  void CheckPassword();
  // A hot journal found at opening is rolled back before anything is read.
  void RecoverAtOpen();
  // From a bracket: rolls a hot journal back under the write lock; answers
  // whether it did (the caller then reads everything afresh).
  bool RecoverHotJournal();
  void CheckFieldLayout();
  void DeriveFieldFlags();
  void OpenCompanionFiles();
  void CheckSlotArea();
  void ConfigureCompanion(TFileHandler& file);
  // The BLOB file takes the table's settings, encryption and block size.
  void ConfigureBlobFile();
  void CloseAll(bool writeChanges);
  void EraseCreatedFiles();
  const TFieldDescriptor& Field(uint16_t fieldNumber) const;
  void CheckRecordBuffer(size_t size) const;
  [[noreturn]] void Fail(uint16_t code) const { file_.Fail(code); }
  [[noreturn]] void FailField(uint16_t code, std::string_view fieldName) const;

  std::vector<TFieldDescriptor> fields_;
  uint32_t recordSize_ = 0;
  uint32_t computedArea_ = 0;
  std::array<uint8_t, 256> collation_{};
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;

  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  TPasswordEvent passwordEvent_;

  std::function<void()> beforeIndexOpens_;  // SetBeforeIndexOpens

  // The files the last CreateNewFile made, erased when the creation fails.
  static constexpr uint8_t kCreatedData = 1, kCreatedIndex = 2, kCreatedBlob = 4;
  uint8_t createdFiles_ = 0;

  TFileSession* session_;
  TDataFileHandler file_;
  TIndexFile index_;
  TBlobFile blob_;

  // The parts, each built on those before it.
  TDataHeader header_{file_};
  TDataRecordSource recordSource_{*this};
  TIndexLink link_{index_, recordSource_};
  TRecordStore records_{file_, header_, link_};
  TTablePosition position_{file_, link_, records_};
  TChangeUndo undo_{file_, index_, blob_, header_, records_, position_};

  struct TFilterRecipe {
    TFilterHandle Handle = 0;
    TFilterFactory Factory;
    bool Enabled = false;
  };
  std::vector<TFilterRecipe> filterRecipes_;

  bool changesMade_ = false;
  // The cached headers of the three files were last read or written together
  // inside one bracket, so the data file's counter speaks for all three.
  bool countersInStep_ = false;
  std::vector<uint8_t> writeKeys_;  // scratch of InsertRecord and UpdateRecord: the keys they write
  // Re-made at every open, which clears its flags.
  std::optional<TTableLocks> locks_;
};

}  // namespace kelmar
