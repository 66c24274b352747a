// RestructureTable: the choice of path and the three paths.
//
// The old table is opened by the operation itself and closed at its end on
// every exit. Nothing is changed before the new definition has passed every
// check. The full rebuild reads the old files only (they are opened
// read-only for it) and builds a complete temporary table beside them, so
// that until the files are exchanged the table is untouched. The index
// rebuild changes the index file in place, with the ".IBK" copy to go back
// to; records it must delete are deleted only after every record has been
// seen, so that a run the handler stops has not changed the data or BLOB
// files at all, and before they are deleted those two files are copied too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "field_text.h"
#include "index_key.h"
#include "language.h"
#include "restructure.h"
#include "restructure_files.h"
#include "session.h"
#include "table_files.h"

namespace kelmar {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Cut(std::string_view text, size_t length) {
  return std::string(text.substr(0, std::min(text.size(), length)));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return CompareByLanguage(0, 0, a, true, 0, b) == 0;
}

bool SameField(const TFieldDescriptor& a, const TFieldDescriptor& b) {
  return a.FieldNumber == b.FieldNumber && a.Type == b.Type && a.SubType == b.SubType &&
         a.PhysicalSize == b.PhysicalSize && a.Scale == b.Scale && a.Required == b.Required &&
         a.Reserved == b.Reserved && SameTextIgnoringCase(a.DefaultValue, b.DefaultValue) &&
         SameTextIgnoringCase(a.MinValue, b.MinValue) && SameTextIgnoringCase(a.MaxValue, b.MaxValue) &&
         a.Computed == b.Computed && a.Expression == b.Expression;
}

const TFieldDescriptor* FieldNumbered(const std::vector<TFieldDescriptor>& fields, uint16_t number) {
  for (const TFieldDescriptor& field : fields)
    if (field.FieldNumber == number) return &field;
  return nullptr;
}

}  // namespace

// --- Choosing the path -----------------------------------------------------------

bool IndexNeedsRebuild(const TTableShape& from, size_t oldSlot, const TTableShape& to, size_t newSlot) {
  const TIndexDescriptor& a = from.Indexes[oldSlot];
  const TIndexDescriptor& b = to.Indexes[newSlot];
  if (a.KeyLength != b.KeyLength || a.FieldCount != b.FieldCount || a.Descending != b.Descending ||
      a.CaseInsensitive != b.CaseInsensitive || a.Unique != b.Unique || a.Compression != b.Compression)
    return true;
  for (size_t k = 0; k < std::min<size_t>(a.FieldCount, kMaxIndexFields); ++k) {
    // The per-field flags change the key encoding as much as the whole-index one.
    if (a.FieldNumbers[k] != b.FieldNumbers[k] || a.FieldDescending[k] != b.FieldDescending[k]) return true;
    const TFieldDescriptor* oldField = FieldNumbered(from.Fields, a.FieldNumbers[k]);
    const TFieldDescriptor* newField = FieldNumbered(to.Fields, b.FieldNumbers[k]);
    if (!oldField || !newField || !SameField(*oldField, *newField)) return true;
  }
  return false;
}

TRestructurePath ChooseRestructurePath(const TTableShape& from, const TTableShape& to) {
  const uint32_t fromBlock = from.BlobBlockSize == 0 ? kDefaultBlobBlockSize : from.BlobBlockSize;
  const uint32_t toBlock = to.BlobBlockSize == 0 ? kDefaultBlobBlockSize : to.BlobBlockSize;
  if (from.Encrypted != to.Encrypted || fromBlock != toBlock || from.LanguageId != to.LanguageId ||
      from.SortId != to.SortId || from.Fields.size() != to.Fields.size())
    return TRestructurePath::FullRebuild;
  for (size_t i = 0; i < from.Fields.size(); ++i)
    if (!SameField(from.Fields[i], to.Fields[i])) return TRestructurePath::FullRebuild;
  const bool fromPrimary = !from.Indexes.empty() && from.Indexes[0].FieldCount > 0;
  const bool toPrimary = !to.Indexes.empty() && to.Indexes[0].FieldCount > 0;
  if (fromPrimary != toPrimary) return TRestructurePath::FullRebuild;
  if (from.Indexes.size() != to.Indexes.size()) return TRestructurePath::IndexRebuild;
  for (size_t slot = 0; slot < from.Indexes.size(); ++slot)
    if (IndexNeedsRebuild(from, slot, to, slot)) return TRestructurePath::IndexRebuild;
  return TRestructurePath::DescriptorRewrite;
}

// --- The operation -----------------------------------------------------------------

namespace {

// Drops the table's journal once a path is over, whatever its end: what its
// own changes journaled describes files it has since replaced, put back or
// finished with.
class TJournalDrop {
 public:
  explicit TJournalDrop(const TDataFile& table) : table_(table) {}
  ~TJournalDrop() {
    try {
      DropJournal(table_.Context(), table_.FileName(), table_.InMemory());
    } catch (...) {
      // The run has ended and reported what it did; a journal that cannot be
      // erased is left for check and repair to find.
    }
  }
  TJournalDrop(const TJournalDrop&) = delete;
  TJournalDrop& operator=(const TJournalDrop&) = delete;

 private:
  const TDataFile& table_;
};

}  // namespace

class TTableRestructure {
 public:
  TTableRestructure(TDataFile& table, const TRestructureDefinition& definition)
      : t_(table), d_(definition), files_(table, definition.OnFileStep) {}

  TRestructureResult Run();
  // RebuildIndexFile (restructure.h).
  TRestructureResult RebuildIndexFile();

 private:
  void CheckPreconditions();
  void Validate();
  TTableShape OldShape();
  TTableShape NewShape() const;
  void OpenOld(bool readOnly);
  void CloseOldWithoutWriting();

  TRestructureResult RewriteDescriptors();
  TRestructureResult RebuildIndexes();
  TRestructureResult RebuildTable();

  // Index rebuild steps.
  std::vector<int> RedefineIndexes(const TTableShape& from);
  // Copies slot n into record (read ahead in slot order); true when it is active.
  bool ReadSlot(uint32_t n, std::vector<uint8_t>& record);
  bool AddChangedKeys(uint32_t slot, std::span<const uint8_t> record, std::span<const int> changed);
  // Deletes the records in slots. With changed, they are taken out of the
  // indexes other than those (which never got their keys), the system index
  // and the record count first; without, they are in no index yet.
  void DeleteRecordsLeftOut(const std::vector<uint32_t>& slots, const std::vector<int>* changed);
  void RestoreIndexFile(const std::string& backup);

  // Full rebuild steps.
  bool CopyRecord(TDataFile& target, std::span<uint8_t> oldRecord, const std::map<uint16_t, uint16_t>& position,
                  bool& inserted);
  TTableDefinition TemporaryDefinition(std::map<uint16_t, uint16_t>& position) const;
  void ExchangeFiles(const std::string& temporary, bool oldHadBlobs, bool newHasBlobs);

  // The handler's answer (ContinueRestructure) for one problem.
  bool Report(TDataLossCause cause, const std::string& context);
  void Progress(uint32_t slot, uint32_t slots);

  TDataFile& t_;
  const TRestructureDefinition& d_;
  TRestructureFiles files_;
  std::vector<TFieldDescriptor> fields_;   // validated, with their numbers in the new structure
  std::vector<TIndexDescriptor> indexes_;  // validated
  bool continue_ = true;
  bool stopAsking_ = false;
  uint32_t lost_ = 0;
};

TRestructureResult RestructureTable(TDataFile& table, const TRestructureDefinition& definition) {
  TTableRestructure restructure(table, definition);
  return restructure.Run();
}

TRestructureResult RebuildIndexFile(TDataFile& table, const TIndexFileRebuild& rebuild) {
  TRestructureDefinition definition;
  definition.Indexes = rebuild.Indexes;
  definition.RequirePrimaryIndexFields = false;
  definition.OnProgress = rebuild.OnProgress;
  definition.OnDataLost = rebuild.OnDataLost;
  TTableRestructure restructure(table, definition);
  return restructure.RebuildIndexFile();
}

bool TTableRestructure::Report(TDataLossCause cause, const std::string& context) {
  if (!stopAsking_ && d_.OnDataLost) d_.OnDataLost(cause, context, continue_, stopAsking_);
  return continue_;
}

void TTableRestructure::Progress(uint32_t slot, uint32_t slots) {
  if (!d_.OnProgress || slots == 0) return;
  const double percent = std::round(static_cast<double>(slot) * 100.0 / static_cast<double>(slots));
  d_.OnProgress(slot, static_cast<uint16_t>(std::clamp(percent, 0.0, 100.0)));
}

void TTableRestructure::CheckPreconditions() {
  if (t_.IsOpen()) RaiseEngineError(errFileInUse, t_.FileName());
  if (!t_.Exclusive()) RaiseEngineError(errMustBeExclusive, t_.FileName());
  if (t_.ReadOnly()) RaiseEngineError(errAccessDenied, t_.FileName());
}

void TTableRestructure::Validate() {
  if (d_.Encrypted) {
    const size_t length = TrimBlanks(d_.Password).size();
    if (length < 1 || length > kMaxPasswordLength) RaiseEngineError(errInvalidPassword, t_.FileName());
  }
  if (d_.LanguageId != 0 && !LanguageInstalled(d_.LanguageId, d_.SortId))
    RaiseEngineError(errLanguageDriver, t_.FileName());
  if (d_.Fields.size() > kMaxFields) RaiseEngineError(errFieldLimits, t_.FileName());
  if (d_.Indexes.size() > size_t{kMaxSecondaryIndexes} + 1) RaiseEngineError(errIndexLimits, t_.FileName());
  if (d_.BlobBlockSize < kMinBlobBlockSize) RaiseEngineError(errBlobFieldsOrBlockSize, t_.FileName());
  fields_ = TDataFile::ValidateFieldDescriptors(d_.Fields, d_.LanguageId, d_.SortId, t_.FileName());
  indexes_ = TDataFile::ValidateIndexDescriptors(d_.Indexes, fields_, d_.RequirePrimaryIndexFields, t_.FileName());
  // The limits the header itself sets, checked here so that a full rebuild
  // cannot fail on them once it has begun.
  uint32_t recordSize = kRecordHeaderSize;
  uint32_t computedArea = 0;
  int blobFields = 0;
  for (const TFieldDescriptor& field : fields_) {
    if (field.Type == etBlob) ++blobFields;
    if (field.Computed)
      computedArea += field.PhysicalSize + 1u;
    else if (!field.IsAutoInc())
      recordSize += field.PhysicalSize + 1u;
  }
  if (blobFields > kMaxBlobFields) RaiseEngineError(errBlobFieldsOrBlockSize, t_.FileName());
  if (recordSize + computedArea > kMaxRecordSize) RaiseEngineError(errMaxRecordSize, t_.FileName());
}

TTableShape TTableRestructure::OldShape() {
  TTableShape shape;
  const TTableHeader& h = t_.Header();
  shape.Encrypted = h.Encrypted;
  shape.BlobBlockSize = h.EffectiveBlobBlockSize();
  shape.LanguageId = h.LanguageId;
  shape.SortId = h.SortId;
  shape.Fields = t_.FieldDescriptors();
  TIndexFile& index = t_.IndexFile();
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) shape.Indexes.push_back(index.GetDescriptor(slot));
  if (index.GetNoPrimaryIndex()) shape.Indexes[0] = TIndexDescriptor{};
  return shape;
}

TTableShape TTableRestructure::NewShape() const {
  TTableShape shape;
  shape.Encrypted = d_.Encrypted;
  shape.BlobBlockSize = d_.BlobBlockSize;
  shape.LanguageId = d_.LanguageId;
  shape.SortId = d_.SortId;
  shape.Fields = fields_;
  shape.Indexes = indexes_;
  return shape;
}

void TTableRestructure::OpenOld(bool readOnly) {
  t_.SetReadOnly(readOnly);
  try {
    t_.OpenFile();
  } catch (...) {
    t_.SetReadOnly(false);
    throw;
  }
}

void TTableRestructure::CloseOldWithoutWriting() {
  if (t_.IsOpen()) {
    try {
      t_.CloseWithoutWriting();
    } catch (...) {
      // Closing without writing only drops handles; the files are closed.
    }
  }
  t_.SetReadOnly(false);
}

TRestructureResult TTableRestructure::Run() {
  CheckPreconditions();
  Validate();
  // An interrupted change is undone before the old files are read, copied or
  // set aside: they are restructured as the change left them.
  RecoverJournal(t_.Context(), t_.FileName(), t_.InMemory());
  TJournalDrop dropJournal(t_);
  TSessionPasswordScope password(t_.Session(), d_.Encrypted ? Cut(d_.Password, kMaxPasswordLength) : std::string());

  // The path is chosen on a read-only view, so that deciding changes nothing.
  TRestructurePath path;
  OpenOld(true);
  try {
    path = ChooseRestructurePath(OldShape(), NewShape());
  } catch (...) {
    CloseOldWithoutWriting();
    throw;
  }
  if (path == TRestructurePath::FullRebuild) return RebuildTable();
  CloseOldWithoutWriting();
  OpenOld(false);
  return path == TRestructurePath::IndexRebuild ? RebuildIndexes() : RewriteDescriptors();
}

// --- Descriptor rewrite ----------------------------------------------------------------

TRestructureResult TTableRestructure::RewriteDescriptors() {
  TRestructureResult result;
  result.Path = TRestructurePath::DescriptorRewrite;
  // The bytes about to be written, to be put back if writing fails halfway.
  TSavedRegions saved;
  bool writing = false;
  try {
    saved.Save(t_.File(), 0, static_cast<uint32_t>(t_.DescriptorBlockEnd()));
    saved.Save(t_.IndexFile(), 0, kIndexHeaderSize);
    TIndexFile& index = t_.IndexFile();
    for (int slot = 1; slot <= index.GetIndexCount(); ++slot)
      index.UpdateIndexNameAndFields(slot, indexes_[static_cast<size_t>(slot)]);
    std::vector<TFieldDescriptor>& storedFields = t_.EditFieldDescriptors();
    if (storedFields.size() != fields_.size())
      RaiseEngineError(errInvalidField, t_.FileName(), std::to_string(fields_.size()));
    for (size_t k = 0; k < fields_.size(); ++k) {
      TFieldDescriptor& stored = storedFields[k];
      const TFieldDescriptor& given = fields_[k];
      stored.FieldNumber = given.FieldNumber;
      stored.Name = given.Name;
      stored.SubType = given.SubType;
      stored.Description = given.Description;
      stored.Required = given.Required;
      stored.MinValue = given.MinValue;
      stored.MaxValue = given.MaxValue;
      stored.DefaultValue = given.DefaultValue;
    }
    TTableHeader& header = t_.EditHeader();
    header.Description = Cut(d_.Description, kMaxTableDescriptionLength);
    header.Password = header.Encrypted ? Cut(d_.Password, kMaxPasswordLength) : std::string();
    header.FirstUserNumber = d_.FirstUserNumber;
    header.SecondUserNumber = d_.SecondUserNumber;
    t_.MarkHeaderChanged();
    writing = true;
    t_.WriteFieldDescriptors();
    t_.CloseFile();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    CloseOldWithoutWriting();
    if (writing) saved.PutBack(files_, t_.InMemory(), failure);
    std::rethrow_exception(failure);
  }
  t_.SetReadOnly(false);
  return result;
}

// --- Index rebuild ----------------------------------------------------------------

std::vector<int> TTableRestructure::RedefineIndexes(const TTableShape& from) {
  TIndexFile& index = t_.IndexFile();
  const TTableShape to = NewShape();
  const int oldCount = index.GetIndexCount();
  const int newCount = static_cast<int>(indexes_.size()) - 1;
  std::vector<int> changed;
  for (int slot = oldCount; slot > newCount; --slot) {
    index.SelectIndex(slot);
    index.DropIndex(true);
  }
  const int kept = std::min(oldCount, newCount);
  for (int slot = 0; slot <= kept; ++slot) {
    const TIndexDescriptor& wanted = indexes_[static_cast<size_t>(slot)];
    if (!IndexNeedsRebuild(from, static_cast<size_t>(slot), to, static_cast<size_t>(slot))) {
      // Renamed before any index is added, so that an added index may take
      // a name an old one gives up.
      if (slot > 0) index.UpdateIndexNameAndFields(slot, wanted);
      continue;
    }
    changed.push_back(slot);
    if (slot == kPrimaryIndexSlot) {
      index.SelectIndex(kPrimaryIndexSlot);
      index.DropIndex(false);
      index.DefinePrimaryIndex(wanted);
    } else {
      index.SelectIndex(slot);
      index.DropIndex(false);
      index.RedefineIndex(slot, wanted);
    }
  }
  for (int slot = oldCount + 1; slot <= newCount; ++slot) {
    index.AddSecondaryIndex(indexes_[static_cast<size_t>(slot)]);
    changed.push_back(slot);
  }
  index.MarkHeaderModified();
  return changed;
}

// Adds the record's keys to the changed indexes: all of them, or, when one is
// refused, none. False for a duplicate key (the handler is asked); any other
// failure passes on, the record's keys taken out again.
bool TTableRestructure::ReadSlot(uint32_t n, std::vector<uint8_t>& record) {
  TRecord* entry = nullptr;
  while (!t_.GetRecordBuffer(n, entry, TDataFile::TReadAhead::Physical, true)) {
  }
  const bool active = entry->Buffer[0] == 0;
  std::copy(entry->Buffer.begin(), entry->Buffer.end(), record.begin());
  t_.ReleaseRecordBuffer(entry);
  return active;
}

bool TTableRestructure::AddChangedKeys(uint32_t slot, std::span<const uint8_t> record, std::span<const int> changed) {
  TIndexFile& index = t_.IndexFile();
  std::vector<std::vector<uint8_t>> keys;
  for (int s : changed) {
    keys.push_back(t_.IndexKeyOf(s, record));
    try {
      index.CheckDuplicateKey(keys.back());
    } catch (const EKELMAREngineError& e) {
      if (e.ErrorCode() != errDuplicateKey) throw;
      // Settled now, before any key of the record was added.
      if (!Report(dlcKeyViolation, IndexDisplayName(s, index.GetDescriptor(s)))) return false;
      ++lost_;
      return false;
    }
  }
  size_t added = 0;
  try {
    for (; added < changed.size(); ++added) {
      index.SelectIndex(changed[added]);
      index.InsertKey(keys[added], slot);
    }
  } catch (...) {
    for (size_t k = 0; k < added; ++k) {
      index.SelectIndex(changed[k]);
      index.DeleteKey(keys[k]);  // a failure here passes on: the index file is restored as a whole
    }
    throw;
  }
  return true;
}

void TTableRestructure::DeleteRecordsLeftOut(const std::vector<uint32_t>& slots, const std::vector<int>* changed) {
  TIndexFile& index = t_.IndexFile();
  for (uint32_t slot : slots) {
    TRecord* entry = nullptr;
    while (!t_.GetRecordBuffer(slot, entry)) {
    }
    struct Release {
      TDataFile& table;
      TRecord* entry;
      ~Release() { table.ReleaseRecordBuffer(entry); }
    } release{t_, entry};
    std::span<uint8_t> record = entry->Buffer;
    const int32_t rowId = GetI32(record.data() + kRecordRowIdOffset);
    if (changed) {
      // The changed indexes never got the record's keys; the others have them.
      for (int s : t_.KeySlots()) {
        if (std::find(changed->begin(), changed->end(), s) != changed->end()) continue;
        t_.IndexFile().DeleteKey(t_.IndexKeyOf(s, record));
      }
      if (!index.GetNoPrimaryIndex()) {
        index.SelectIndex(kSystemIndexSlot);
        index.ReplaceKey(SystemKey(0, rowId), SystemKey(1, rowId), slot);
      }
      index.SubtractRecordCount();
    }
    if (t_.HasBlobFields() && t_.BlobFile().IsOpen()) {
      std::vector<TBlobHandle> opened;
      try {
        for (const TFieldDescriptor& field : t_.FieldDescriptors()) {
          if (field.Type != etBlob) continue;
          const uint16_t code = t_.OpenBlob(field.FieldNumber, record, kBlobOpenToEmpty);
          if (code != errNone) RaiseEngineError(code, t_.FileName(), field.Name);
          opened.push_back(-GetI32(record.data() + field.Offset + 1));
          t_.TruncateBlob(field.FieldNumber, record, 0);
        }
        t_.CommitRecordBlobs(slot, record);
      } catch (...) {
        t_.BlobFile().CloseAllBlobs();
        throw;
      }
      for (TBlobHandle handle : opened) {
        uint32_t first = 0;
        t_.BlobFile().CloseBlob(handle, first);
      }
    }
    t_.FreeRecordSlot(*entry);
  }
}

void TTableRestructure::RestoreIndexFile(const std::string& backup) {
  // Pages of the rebuilt trees must not reach the file as it is closed.
  try {
    t_.IndexFile().DropPages();
  } catch (...) {
  }
  CloseOldWithoutWriting();
  files_.PutBack(backup, IndexFileName(t_.FileName()));
}

TRestructureResult TTableRestructure::RebuildIndexes() {
  TRestructureResult result;
  result.Path = TRestructurePath::IndexRebuild;
  const std::string tableFile = t_.FileName();
  const std::string backup = ForceFileExtension(tableFile, ".IBK");
  const std::string dataFile = ForceFileExtension(tableFile, ".DAT");
  const std::string blobFile = ForceFileExtension(tableFile, ".BLB");
  const bool hasBlobs = t_.HasBlobFields();
  // Copies of the data and BLOB files, taken before records are deleted.
  std::optional<std::string> copyStem;
  bool backupMade = false;
  bool stopped = false;

  auto putEverythingBack = [&](std::exception_ptr failure) {
    std::vector<std::pair<std::string, std::string>> moves;
    if (copyStem) {
      moves.emplace_back(ForceFileExtension(*copyStem, ".DAT"), dataFile);
      if (hasBlobs) moves.emplace_back(ForceFileExtension(*copyStem, ".BLB"), blobFile);
    }
    if (backupMade) moves.emplace_back(backup, IndexFileName(tableFile));
    try {
      t_.IndexFile().DropPages();
    } catch (...) {
    }
    CloseOldWithoutWriting();
    files_.PutBackAll(moves, tableFile, failure);
  };

  try {
    files_.Step("copy " + IndexFileName(tableFile) + " to " + backup);
    t_.IndexFile().CopyToFile(backup);
    backupMade = true;

    const TTableShape from = OldShape();
    const std::vector<int> changed = RedefineIndexes(from);
    const uint32_t slots = t_.SlotCount();
    std::vector<uint32_t> leftOut;
    std::vector<uint8_t> record(t_.GetRecordSize());
    if (!changed.empty()) {
      for (uint32_t n = 1; n <= slots && continue_; ++n) {
        if (ReadSlot(n, record)) {
          bool added = false;
          try {
            added = AddChangedKeys(n, record, changed);
          } catch (...) {
            // Not the record's fault: the index file failed. The handler is
            // told, and the run ends with the index file as it was.
            const int failedAt = t_.IndexFile().CurrentIndex();
            std::string context;
            if (failedAt >= 0 && failedAt <= t_.IndexFile().GetIndexCount())
              context = IndexDisplayName(failedAt, t_.IndexFile().GetDescriptor(failedAt));
            // A notice, raised even after StopAsking: no answer can carry on.
            bool carryOn = false, stop = stopAsking_;
            if (d_.OnDataLost) d_.OnDataLost(dlcOtherFailure, context, carryOn, stop);
            throw;
          }
          if (!added && continue_) leftOut.push_back(n);
        }
        Progress(n, slots);
      }
    }
    t_.Locks().EndRead();

    if (!continue_) {
      stopped = true;
    } else if (!leftOut.empty()) {
      copyStem = files_.TemporaryNameBeside(tableFile);
      files_.Step("copy " + dataFile + " to " + ForceFileExtension(*copyStem, ".DAT"));
      t_.File().CopyToFile(ForceFileExtension(*copyStem, ".DAT"));
      if (hasBlobs) {
        files_.Step("copy " + blobFile + " to " + ForceFileExtension(*copyStem, ".BLB"));
        t_.BlobFile().CopyToFile(ForceFileExtension(*copyStem, ".BLB"));
      }
      DeleteRecordsLeftOut(leftOut, &changed);
    }
    if (!stopped) t_.CloseFile();
  } catch (...) {
    putEverythingBack(std::current_exception());
    throw;
  }
  if (stopped) {
    RestoreIndexFile(backup);
    result.Completed = false;
    return result;
  }
  t_.SetReadOnly(false);
  result.RecordsLost = static_cast<uint32_t>(lost_);
  // From here the table is restructured: leftovers are reported, not undone.
  std::vector<std::string> erase;
  if (copyStem) {
    erase.push_back(ForceFileExtension(*copyStem, ".DAT"));
    if (hasBlobs) erase.push_back(ForceFileExtension(*copyStem, ".BLB"));
  }
  if (d_.NoBackups) erase.push_back(backup);
  files_.EraseLeftovers(erase, tableFile);
  return result;
}

// --- Index file rebuild ----------------------------------------------------------

TRestructureResult TTableRestructure::RebuildIndexFile() {
  CheckPreconditions();
  // Before the index file is made anew: a journal's pre-images of it would
  // not fit the new one.
  RecoverJournal(t_.Context(), t_.FileName(), t_.InMemory());
  TJournalDrop dropJournal(t_);
  // The new, empty index file is made while the table opens, between the
  // data file and the index file: no other program can open the table then.
  t_.SetBeforeIndexOpens([this] {
    t_.ConfigureIndexFile();
    t_.IndexFile().CreateNewFile();
    t_.IndexFile().CloseFile();
  });
  try {
    OpenOld(false);
  } catch (...) {
    t_.SetBeforeIndexOpens(nullptr);
    throw;
  }
  t_.SetBeforeIndexOpens(nullptr);
  TRestructureResult result;
  result.Path = TRestructurePath::IndexRebuild;
  try {
    indexes_ = TDataFile::ValidateIndexDescriptors(d_.Indexes, t_.FieldDescriptors(), false, t_.FileName());
    TIndexFile& index = t_.IndexFile();
    index.DefinePrimaryIndex(indexes_[kPrimaryIndexSlot]);
    for (size_t slot = 1; slot < indexes_.size(); ++slot) index.AddSecondaryIndex(indexes_[slot]);
    // On disk before the long part: a run that fails leaves a file whose
    // header still holds the definitions, for the next attempt.
    index.WriteHeader(true);
    // Every index is new, so every index is one to fill.
    const TDataFile::TKeySlots slotsKept = t_.KeySlots();
    const std::span<const int> all(slotsKept.begin(), slotsKept.end());
    const bool systemIndex = !index.GetNoPrimaryIndex();
    const uint32_t slots = t_.SlotCount();
    std::vector<uint8_t> record(t_.GetRecordSize());
    for (uint32_t n = 1; n <= slots && continue_; ++n) {
      bool active = ReadSlot(n, record);
      if (active && !AddChangedKeys(n, record, all)) {
        if (!continue_) break;
        // In no index; deleted once every record has been seen.
        result.DeletedSlots.push_back(n);
        active = false;
      }
      if (active) index.AddRecordCount();
      if (systemIndex) {
        index.SelectIndex(kSystemIndexSlot);
        index.InsertKey(SystemKey(active ? 0 : 1, GetI32(record.data() + kRecordRowIdOffset)), n);
      }
      Progress(n, slots);
    }
    t_.Locks().EndRead();
    if (continue_)
      DeleteRecordsLeftOut(result.DeletedSlots, nullptr);
    else
      result.Completed = false;
    t_.CloseFile();
  } catch (...) {
    CloseOldWithoutWriting();
    throw;
  }
  result.RecordsLost = lost_;
  if (!result.Completed) result.DeletedSlots.clear();
  return result;
}

// --- Full rebuild ------------------------------------------------------------------

TTableDefinition TTableRestructure::TemporaryDefinition(std::map<uint16_t, uint16_t>& position) const {
  TTableDefinition definition;
  definition.LanguageId = d_.LanguageId;
  definition.SortId = d_.SortId;
  definition.BlobBlockSize = d_.BlobBlockSize;
  definition.Description = d_.Description;
  definition.Password = d_.Password;
  definition.Encrypted = d_.Encrypted;
  definition.FirstUserNumber = d_.FirstUserNumber;
  definition.SecondUserNumber = d_.SecondUserNumber;
  definition.RequirePrimaryIndexFields = d_.RequirePrimaryIndexFields;
  // The new table numbers its fields by position; the numbers given match
  // old fields with new ones, and the indexes follow the renumbering.
  for (size_t i = 0; i < fields_.size(); ++i) {
    position[fields_[i].FieldNumber] = static_cast<uint16_t>(i + 1);
    TFieldDescriptor field = fields_[i];
    field.FieldNumber = static_cast<uint16_t>(i + 1);
    definition.Fields.push_back(field);
  }
  for (TIndexDescriptor index : indexes_) {
    for (int k = 0; k < index.FieldCount; ++k) index.FieldNumbers[k] = position.at(index.FieldNumbers[k]);
    definition.Indexes.push_back(index);
  }
  return definition;
}

// Copies one active record; false when the handler stopped the run.
bool TTableRestructure::CopyRecord(TDataFile& target, std::span<uint8_t> oldRecord,
                                   const std::map<uint16_t, uint16_t>& position, bool& inserted) {
  inserted = false;
  std::vector<uint8_t> record(target.GetRecordSize());
  target.InitRecord(record);
  struct ReleaseBlobs {
    TDataFile& from;
    TDataFile& to;
    ~ReleaseBlobs() {
      if (from.BlobFile().IsOpen()) from.BlobFile().CloseAllBlobs();
      if (to.BlobFile().IsOpen()) to.BlobFile().CloseAllBlobs();
    }
  } release{t_, target};

  TFormatSettings settings;
  {
    std::lock_guard<std::recursive_mutex> guard(FormatLock());
    settings = ProcessFormatSettings();
  }
  try {
    for (const TFieldDescriptor& old : t_.FieldDescriptors()) {
      auto found = position.find(old.FieldNumber);
      if (found == position.end()) {
        if (!Report(dlcFieldDropped, old.Name)) return false;
        continue;
      }
      const TFieldDescriptor& now = target.FieldDescriptors()[found->second - 1u];
      if (old.Type == etBlob) {
        uint16_t code = t_.OpenBlob(old.FieldNumber, oldRecord);
        if (code != errNone) RaiseEngineError(code, t_.FileName(), old.Name);
        uint32_t size = 0;
        t_.GetBlobSize(old.FieldNumber, oldRecord, size);
        if (now.Type == etBlob) {
          std::vector<uint8_t> content(size);
          uint32_t read = 0;
          if (size > 0) {
            code = t_.ReadBlob(old.FieldNumber, oldRecord, 0, size, content.data(), read);
            if (code != errNone) RaiseEngineError(code, t_.FileName(), old.Name);
          }
          code = target.OpenBlob(now.FieldNumber, record);
          if (code == errNone && size > 0) code = target.WriteBlob(now.FieldNumber, record, 0, size, content.data());
          if (code != errNone) RaiseEngineError(code, target.FileName(), now.Name);
        } else if (size > 0) {
          // An empty value loses nothing.
          if (!Report(dlcConversionFailed, now.Name)) return false;
        }
        continue;
      }
      const std::optional<TFieldValue> value = t_.GetFieldValue(old.FieldNumber, oldRecord);
      if (!value) continue;  // the new field keeps its default
      TFieldValue converted;
      if (!ConvertFieldValue(old, *value, now, settings, converted)) {
        if (!Report(dlcConversionFailed, now.Name)) return false;
        continue;
      }
      target.SetFieldValue(now.FieldNumber, converted, false, record);
    }
  } catch (const EKELMAREngineError&) {
    // A value that cannot be read (a damaged BLOB chain, say): the record
    // cannot be copied whole.
    return Report(dlcOtherFailure, {});
  }

  const int32_t rowId = GetI32(oldRecord.data() + kRecordRowIdOffset);
  PutI32(record.data() + kRecordRowIdOffset, rowId);
  // Restructure mode: the insertion gives out exactly the record's row id.
  target.EditHeader().LastAutoIncrement = rowId > 0 ? rowId - 1 : 0;
  try {
    target.InsertRecord(record, false);
    inserted = true;
  } catch (const EKELMAREngineError& e) {
    const uint16_t code = e.ErrorCode();
    if (code == errDuplicateKey) return Report(dlcKeyViolation, GetLastErrorName(2));
    if (code == errBelowMinimum || code == errAboveMaximum || code == errValueRequired)
      return Report(dlcValidityCheck, GetLastErrorName(0));
    return Report(dlcOtherFailure, {});
  }
  return true;
}

TRestructureResult TTableRestructure::RebuildTable() {
  TRestructureResult result;
  result.Path = TRestructurePath::FullRebuild;
  const bool oldHadBlobs = t_.HasBlobFields();
  const int32_t lastAutoIncrement = t_.Header().LastAutoIncrement;
  std::map<uint16_t, uint16_t> position;
  TTableDefinition definition = TemporaryDefinition(position);

  TDataFile temporary(t_.MadeForSession());
  // Erased on every exit but the one where its files took the table's name.
  TTemporaryTable guard(temporary, files_);
  try {
    temporary.SetFileName(files_.TemporaryNameBeside(t_.FileName()));
    temporary.SetInMemory(t_.InMemory());
    temporary.SetExclusive(true);
    temporary.SetForceBufferFlush(t_.ForceBufferFlush());
    // The name is new for its .DAT only: a journal left over under it would
    // be rolled back into the new table.
    DropJournal(temporary.Context(), temporary.FileName(), temporary.InMemory());
    temporary.CreateTable(definition);
    temporary.OpenFile();
    temporary.SelectIndexByNumber(kNoIndex);

    const uint32_t slots = t_.SlotCount();
    std::vector<uint8_t> record(t_.GetRecordSize());
    for (uint32_t n = 1; n <= slots && continue_; ++n) {
      if (ReadSlot(n, record)) {
        bool inserted = false;
        CopyRecord(temporary, record, position, inserted);
        if (!inserted) ++lost_;
      }
      Progress(n, slots);
    }
    t_.Locks().EndRead();
    CloseOldWithoutWriting();
    if (!continue_) {
      temporary.CloseWithoutWriting();
      result.Completed = false;
      result.RecordsLost = 0;
      return result;  // the guard erases the temporary table
    }
    temporary.EditHeader().LastAutoIncrement = lastAutoIncrement;
    temporary.MarkHeaderChanged();
    const bool newHasBlobs = temporary.HasBlobFields();
    temporary.CloseFile();
    // Its changes are finished; its journal would stay behind under its name.
    DropJournal(temporary.Context(), temporary.FileName(), temporary.InMemory());
    ExchangeFiles(temporary.FileName(), oldHadBlobs, newHasBlobs);
    guard.Release();
  } catch (...) {
    CloseOldWithoutWriting();
    throw;
  }
  result.RecordsLost = lost_;
  return result;
}

void TTableRestructure::ExchangeFiles(const std::string& temp, bool oldHadBlobs, bool newHasBlobs) {
  const std::string table = t_.FileName();
  std::vector<std::string> oldFiles = {ForceFileExtension(table, ".DAT"), IndexFileName(table)};
  if (oldHadBlobs) oldFiles.push_back(ForceFileExtension(table, ".BLB"));
  std::vector<std::string> newFiles = {ForceFileExtension(temp, ".DAT"), IndexFileName(temp)};
  std::vector<std::string> targets = {ForceFileExtension(table, ".DAT"), IndexFileName(table)};
  if (newHasBlobs) {
    newFiles.push_back(ForceFileExtension(temp, ".BLB"));
    targets.push_back(ForceFileExtension(table, ".BLB"));
  }
  // An in-memory table keeps no backups.
  const bool keepBackups = !d_.NoBackups && !t_.InMemory();
  std::vector<std::string> aside;
  if (keepBackups) {
    aside = {ForceFileExtension(table, ".DBK"), ForceFileExtension(table, ".IBK")};
    if (oldHadBlobs) aside.push_back(ForceFileExtension(table, ".BBK"));
  } else {
    // Out of the way under a temporary name until the new files are in place.
    const std::string stem = files_.TemporaryNameBeside(table);
    aside = {ForceFileExtension(stem, ".DAT"), IndexFileName(stem)};
    if (oldHadBlobs) aside.push_back(ForceFileExtension(stem, ".BLB"));
  }
  files_.Exchange(table, oldFiles, aside, newFiles, targets, keepBackups);
}

}  // namespace kelmar
