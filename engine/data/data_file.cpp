/*
 * Opens, creates and closes a table made of a data file, an index file and, when it has BLOB
 * fields, a BLOB file, and moves field values in and out of record buffers. Opening goes from
 * journal recovery through the header and the descriptors to the companion files, since each stage
 * supplies what the next is set up with; a failure on the way closes everything again. Creating
 * validates the whole definition before a file exists, writes the files and then goes through the
 * ordinary opening to add the indexes. The header, the descriptors and the record size are shared
 * by all of this, and the field access at the end reads buffers by them.
 */
#include "data_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "byte_order.h"
#include "errors.h"
#include "field_text.h"
#include "language.h"
#include "scrambler.h"
#include "session.h"

namespace kelmar {

namespace {

// Cuts spaces and no other white space; text of nothing but spaces gives an empty view. The result
// points into text and must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Cut(std::string_view text, size_t length) {
  return std::string(text.substr(0, std::min(text.size(), length)));
}

bool SameNameIgnoringCase(int16_t languageId, uint16_t sortId, std::string_view a, std::string_view b) {
  return CompareByLanguage(languageId, sortId, a, true, 0, b) == 0;
}

// Works in place and serves both directions: the descriptors go through it after reading and
// before writing. The seeds start afresh at each call, so a block is passed whole and from its
// beginning.
void ScrambleData(uint8_t* bytes, size_t length) {
  TScrambleSeeds seeds = DataSeeds();
  ScrambleBytes(bytes, length, seeds.A, seeds.B);
}

}  // namespace

TDataFile::TDataFile() : TDataFile(nullptr) {}

TDataFile::TDataFile(TFileSession* session)
    : session_(session),
      file_(session ? session->FileContext() : DefaultFileContext()),
      index_(file_.Context()),
      blob_(file_.Context()) {
  ResetLocks();
}

TFileSession& TDataFile::Session() const { return session_ ? *session_ : DefaultFileSession(); }

TDataFile::~TDataFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor cannot report a failed final write; the files are closed.
  }
}

// Puts a new lock object in place of the last one, with nothing left of what that one held. The
// settings are kept in this object's own members as well, which is why the setters below store
// each value twice: the copies in the locks are lost here at each opening. The callbacks capture
// this, so they are tied to this object's address.
void TDataFile::ResetLocks() {
  locks_.emplace(file_, index_);
  locks_->Settings.LockRetryCount = lockRetryCount_;
  locks_->Settings.LockWaitTime = lockWaitTime_;
  locks_->Settings.StrictChangeDetection = strictChangeDetection_;
  locks_->OnCheckForChanges = [this] { return CheckForChanges(); };
  locks_->OnCurrentRecord = [this] { return CurrentRecordNumber(); };
}

void TDataFile::ResetState() {
  header_.Reset();
  fields_.clear();
  recordSize_ = 0;
  computedArea_ = 0;
  collation_ = {};
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  records_.Close();
  changesMade_ = false;
  countersInStep_ = false;
}

void TDataFile::FailField(uint16_t code, std::string_view fieldName) const {
  RaiseEngineError(code, FileName(), fieldName);
}

// --- Settings ---------------------------------------------------------------

void TDataFile::SetLockRetryCount(uint8_t count) {
  if (IsOpen()) Fail(errFileInUse);
  lockRetryCount_ = count;
  locks_->Settings.LockRetryCount = count;
}

void TDataFile::SetLockWaitTime(uint16_t milliseconds) {
  if (IsOpen()) Fail(errFileInUse);
  lockWaitTime_ = milliseconds;
  locks_->Settings.LockWaitTime = milliseconds;
}

void TDataFile::SetForceBufferFlush(bool value) {
  if (IsOpen()) Fail(errFileInUse);
  // Takes effect at the next opening or creation, which passes it to the data file and its
  // companions as their write-through mode.
  forceBufferFlush_ = value;
}

void TDataFile::SetStrictChangeDetection(bool value) {
  if (IsOpen()) Fail(errFileInUse);
  strictChangeDetection_ = value;
  locks_->Settings.StrictChangeDetection = value;
}

// --- Header and descriptors --------------------------------------------------

void TDataFile::ReadFieldDescriptors() {
  const uint64_t blockSize = uint64_t{kFieldDescriptorSize} * header_.Get().FieldCount;
  // Checked before allocating, so that a damaged count cannot ask for more
  // memory than the file could hold.
  if (kTableHeaderSize + blockSize > file_.GetFileSize()) Fail(errHeaderCorrupt);
  std::vector<uint8_t> block(blockSize);
  if (blockSize > 0) {
    file_.SeekFile(static_cast<int32_t>(kTableHeaderSize), 0);
    file_.ReadBytes(block.data(), static_cast<uint32_t>(blockSize), false);
  }
  // The block was scrambled as one run, so this must happen before it is split into descriptors.
  if (header_.Get().Encrypted) ScrambleData(block.data(), block.size());
  fields_.assign(header_.Get().FieldCount, TFieldDescriptor{});
  for (size_t i = 0; i < fields_.size(); ++i) {
    fields_[i].Read(block.data() + kFieldDescriptorSize * i);
    // The compiled expression lives only in memory (bytes 504..507 are zero
    // on disk); nothing of it survives a read.
  }
}

void TDataFile::WriteFieldDescriptors() {
  if (fields_.empty()) return;  // a zero-length write would truncate the file
  std::vector<uint8_t> block(kFieldDescriptorSize * fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i].Write(block.data() + kFieldDescriptorSize * i);
  // Scrambles the temporary block, so that fields_ stays readable in memory.
  if (header_.Get().Encrypted) ScrambleData(block.data(), block.size());
  file_.SeekFile(static_cast<int32_t>(kTableHeaderSize), 0);
  file_.WriteBytes(block.data(), static_cast<uint32_t>(block.size()));
}

void TDataFile::ScrambleRecord(std::span<uint8_t> record) const {
  if (!header_.Get().Encrypted) return;
  // Covers the stored part alone. A buffer may be longer than recordSize_, and what lies behind it
  // stays as it is.
  ScrambleData(record.data(), std::min<size_t>(record.size(), recordSize_));
}

// --- Opening -----------------------------------------------------------------

void TDataFile::OpenFile() {
  if (IsOpen()) return;
  ResetState();
  ResetLocks();
  SetWriteThrough(forceBufferFlush_);
  file_.OpenFile();
  try {
    undo_.Open(FileName(), InMemory(), ReadOnly());
    // Comes before the first read of the header: a change that was cut short may have left the
    // header, the descriptors' companions and the slots at odds with each other.
    RecoverAtOpen();
    // Shorter than a header: nothing in it can be trusted.
    if (file_.GetFileSize() < kTableHeaderSize) Fail(errHeaderCorrupt);
    ReadHeader();
    if (header_.Get().Version != kDataFileVersion) Fail(errWrongVersion);
    if (header_.Get().LanguageId != 0 && !LanguageInstalled(header_.Get().LanguageId, header_.Get().SortId))
      Fail(errLanguageDriver);
    // The password to ask for is in the header just read; until it is given, nothing of the fields
    // is read.
    if (header_.Get().Encrypted) CheckPassword();
    ReadFieldDescriptors();
    DeriveFieldFlags();
    // Sets recordSize_, which starts at kRecordHeaderSize and is the divisor in records_.Open and
    // CheckSlotArea below.
    CheckFieldLayout();
    header_.FixLayout();
    collation_ = BuildCollationTable(header_.Get().LanguageId, header_.Get().SortId);
    // Both limits are byte budgets turned into counts: read-ahead in stored records, the cache in
    // record buffers, the latter capped so that tiny records do not make for a huge number of
    // entries.
    records_.Open({DescriptorBlockEnd(), recordSize_, GetRecordSize(), kReadAheadBytes / recordSize_,
                   std::min(kRecordCacheBytes / GetRecordSize(), kMaxRecordCacheEntries), strictChangeDetection_},
                  *locks_);
    // Runs when header and fields are known but neither companion is open. An exception from it
    // fails the opening like any other.
    if (beforeIndexOpens_) beforeIndexOpens_();
    OpenCompanionFiles();
    CheckSlotArea();
    OpenCursor();
    // Comes last, so that a table that fails one of the checks above is never put under
    // write-back. From here until CloseAll, an exclusive table's writes are journaled.
    undo_.BeginWriteBack();
  } catch (...) {
    // Nothing is written back here: a failed opening has no changes of its own to keep.
    CloseAll(false);
    throw;
  }
}

void TDataFile::RecoverAtOpen() {
  if (!undo_.JournalHot()) return;
  // The companions are not open yet: plain handles of their files do, the
  // index file's carrying the write lock.
  TFileHandler index(file_.Context()), blob(file_.Context());
  index.SetFileName(ForceFileExtension(FileName(), ".IDX"));
  blob.SetFileName(ForceFileExtension(FileName(), ".BLB"));
  TFileHandler* files[] = {&index, &blob};
  for (TFileHandler* file : files) {
    file->SetExclusive(Exclusive());
    // A companion that does not exist is not created here; its handle stays closed and goes to
    // Recover as null.
    if (file->FileExists()) file->OpenFile();
  }
  // A shared table may be in use by other programs, which must stay out while its files are put
  // back; exclusive opening needs no lock for that.
  if (index.IsOpen() && !Exclusive() && !AcquireWriteLock(index)) Fail(errLockFailure);
  undo_.Recover(index.IsOpen() ? &index : nullptr, blob.IsOpen() ? &blob : nullptr);
  // Closing the index handle lets the write lock go.
}

void TDataFile::CheckPassword() {
  // The event is expected to add the password to the session; returning true asks for another
  // look, so a wrong one leads to another call. No event, or one that returns false, ends the loop
  // with errPasswordRequired.
  while (!Session().Passwords.HasPassword(header_.Get().Password)) {
    if (!passwordEvent_ || !passwordEvent_()) Fail(errPasswordRequired);
  }
}

// Raises flags and never lowers them, so it relies on ResetState having cleared them at the start
// of the opening.
void TDataFile::DeriveFieldFlags() {
  for (const TFieldDescriptor& field : fields_) {
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) hasValidityChecks_ = true;
    if (!field.DefaultValue.empty()) hasDefaults_ = true;
    if (field.Computed) hasComputedFields_ = true;
  }
}

// Works out where each field must lie and refuses a file that says otherwise, since later code
// uses the offsets without checking them again. Faults are gathered in sound and reported once
// after the loop. On the way the descriptors get the values that are derived rather than believed:
// physical size, scale and its copy.
void TDataFile::CheckFieldLayout() {
  uint32_t running = kRecordHeaderSize;
  int blobFields = 0;
  bool sound = true;
  for (size_t j = 1; j <= fields_.size(); ++j) {
    TFieldDescriptor& field = fields_[j - 1];
    uint32_t physical = PhysicalSize(field.Type, field.Size);
    // The stored byte cannot describe a larger value.
    if (physical > 255) sound = false;
    // The cast may cut a size above 255, but such a table has just been marked unsound and does
    // not get past this method.
    field.PhysicalSize = static_cast<uint8_t>(physical);
    if (field.Type != etBCD) field.Scale = 0;
    field.ScaleCopy = field.Scale;
    if (field.IsAutoInc()) {
      // An auto-increment value lies at a fixed place in the record header, so the field takes no
      // room of its own and running does not move.
      if (field.Offset != kAutoIncOffset) sound = false;
    } else if (field.Computed) {
      // Computed fields have no stored bytes either; offset 0 marks that.
      if (field.Offset != 0) sound = false;
    } else {
      // A stored field is a flag byte followed by its value, with no gaps between fields: behind a
      // 4-byte field at offset 30 the next one must start at 30 + 4 + 1 = 35.
      if (field.Offset != running) sound = false;
      running += physical + 1;
    }
    // Field() finds a descriptor by its number minus one, so the numbers must run 1, 2, 3 in the
    // order of the descriptors.
    if (field.FieldNumber != j) sound = false;
    if (field.Type == etBlob) ++blobFields;
  }
  if (running != header_.Get().RecordSize) sound = false;
  // The BLOB file is opened, and references read, only by this count.
  if (blobFields != header_.Get().BlobFieldCount) sound = false;
  if (blobFields > 0) {
    uint32_t blockSize = header_.Get().EffectiveBlobBlockSize();
    // The upper bound is the largest value that survives the 16-bit cast in ConfigureBlobFile.
    if (blockSize < kMinBlobBlockSize || blockSize > 0xFFFF) sound = false;
  }
  if (!sound) Fail(errHeaderCorrupt);
  recordSize_ = running;
  // Computed values are not evaluated: the area for them stays empty.
  computedArea_ = 0;
}

// Hands the data file's mode of opening on, so that the files of a table are shared, read-only or
// in memory alike. It must run before the companion is opened or created.
void TDataFile::ConfigureCompanion(TFileHandler& file) {
  file.SetFileName(FileName());
  file.SetExclusive(Exclusive());
  file.SetReadOnly(ReadOnly());
  file.SetInMemory(InMemory());
  file.SetWriteThrough(forceBufferFlush_);
}

void TDataFile::ConfigureIndexFile() {
  ConfigureCompanion(index_);
  index_.SetEncrypted(header_.Get().Encrypted);
}

void TDataFile::ConfigureBlobFile() {
  ConfigureCompanion(blob_);
  blob_.SetBlockSize(static_cast<uint16_t>(header_.Get().EffectiveBlobBlockSize()));
  blob_.SetEncrypted(header_.Get().Encrypted);
  blob_.SetStrictChangeDetection(strictChangeDetection_);
}

void TDataFile::OpenCompanionFiles() {
  ConfigureIndexFile();
  std::vector<TIndexFieldInfo> info;
  info.reserve(fields_.size());
  for (const TFieldDescriptor& field : fields_)
    info.push_back({field.Type, field.PhysicalSize, field.SubType, field.Offset});
  // Field layout and language must be known to the index file before it opens, because its keys
  // are built and compared by them.
  index_.SetFieldInfo(std::move(info));
  index_.SetLanguage(header_.Get().LanguageId, header_.Get().SortId, collation_);
  index_.SetStrictChangeDetection(strictChangeDetection_);
  // Goes through locks_ at each call, and so reaches whichever lock object ResetLocks has put
  // there.
  index_.OnBeginRead = [this] { return locks_->BeginRead(); };
  index_.OpenFile();
  if (HasBlobFields()) {
    ConfigureBlobFile();
    blob_.OnBeginRead = [this] { return locks_->BeginRead(); };
    blob_.OpenFile();
  }
}

void TDataFile::CheckSlotArea() {
  TTableLocks& locks = *locks_;
  // The file size and the header's counts are compared under a read lock: a record added by
  // another program between the two looks would make a sound table seem damaged.
  locks.BeginRead();
  try {
    const uint64_t size = file_.GetFileSize();
    const uint64_t descriptorEnd = DescriptorBlockEnd();
    bool sound = size >= descriptorEnd && (size - descriptorEnd) % recordSize_ == 0;
    if (sound) {
      // With 5000 bytes behind the descriptors and records of 100 there are 50 slots, so the next
      // record number must be 51 and the free chain may start at 1 to 50, or at 0 when it is
      // empty.
      uint64_t slots = (size - descriptorEnd) / recordSize_;
      sound = static_cast<int64_t>(slots) + 1 == header_.Get().NextRecordNumber &&
              // The free chain starts at an existing slot: record operations
              // write the slot it names.
              header_.Get().FirstFreeSlot <= slots;
    }
    if (!sound) Fail(errHeaderCorrupt);
  } catch (...) {
    // A lock that cannot be released must not replace the error on its way to the caller.
    try {
      locks.EndRead();
    } catch (...) {
    }
    throw;
  }
  locks.EndRead();
}

// --- Closing and creating ----------------------------------------------------

void TDataFile::CloseFile() {
  if (!IsOpen()) return;
  CloseAll(true);
}

// Goes through its steps even when one of them fails, keeps the first failure and throws it at the
// end, when the files are closed and the state is reset. With writeChanges false, an exclusive
// table's unwritten changes are dropped and its files go back to their state at opening.
void TDataFile::CloseAll(bool writeChanges) {
  std::exception_ptr failure;
  records_.UnpinAll();
  records_.SetCurrent(nullptr);
  // A shared table's changes were written by the operations that made them,
  // under the write lock; only an exclusive one still holds any.
  if (writeChanges && IsOpen() && Exclusive() && !ReadOnly()) {
    try {
      WriteAllChanges(true, false, false);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    // A write-back that could not be finished is undone: the files go back
    // to their state at opening rather than stay half written.
    undo_.EndWriteBack(writeChanges && !failure);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Comes after the write-back, which still works under these locks, and before the handles that
  // carry them are closed.
  try {
    locks_->UnlockAllRecords();
    locks_->EndWrite();
    locks_->EndRead();
  } catch (...) {
    // Closing the handles below drops whatever could not be released.
  }
  try {
    blob_.CloseFile();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  blob_.OnBeginRead = nullptr;
  // The cursor can hold pages of the index file's cache, so it lets go before that file closes.
  link_.Cursor().Close();
  index_.CloseFile();
  undo_.Close();
  file_.CloseFile();
  // Comes last because the writing and closing above still use the header and the descriptors.
  ResetState();
  if (failure) std::rethrow_exception(failure);
}

// Sets a bit in createdFiles_ once the file it stands for has been made, so that a failure tells
// how far creation got: if the index file cannot be made, kCreatedData alone is set. The header
// and fields_ must be filled in beforehand, as they decide on encryption, block size and whether
// there is a BLOB file.
void TDataFile::CreateNewFile() {
  createdFiles_ = 0;
  SetWriteThrough(forceBufferFlush_);
  file_.CreateNewFile();
  createdFiles_ |= kCreatedData;
  try {
    ConfigureIndexFile();
    index_.CreateNewFile();
    createdFiles_ |= kCreatedIndex;
    if (HasBlobFields()) {
      ConfigureBlobFile();
      blob_.CreateNewFile();
      createdFiles_ |= kCreatedBlob;
    }
  } catch (...) {
    // EraseCreatedFiles passes over a file that is still open, so these handles are closed before
    // the error goes on.
    index_.CloseFile();
    file_.CloseFile();
    throw;
  }
}

void TDataFile::EraseCreatedFiles() {
  // Only what this table's creation made: a file it failed to create may be
  // another user's.
  auto erase = [](TFileHandler& file) {
    try {
      if (!file.IsOpen()) file.EraseFile();
    } catch (...) {
      // Erasing is the clean-up of a failure already being reported.
    }
  };
  if (createdFiles_ & kCreatedData) erase(file_);
  if (createdFiles_ & kCreatedIndex) erase(index_);
  if (createdFiles_ & kCreatedBlob) erase(blob_);
  createdFiles_ = 0;
}

// Works on a copy and returns it with names trimmed, texts cut to their limits and sizes, scales
// and offsets filled in; the caller's descriptors stay as they were. The first fault raises,
// naming the field. The order of the fields decides their offsets.
std::vector<TFieldDescriptor> TDataFile::ValidateFieldDescriptors(std::span<const TFieldDescriptor> fields,
                                                                  int16_t languageId, uint16_t sortId,
                                                                  std::string_view fileName) {
  auto fail = [&](uint16_t code, std::string_view field) { RaiseEngineError(code, fileName, field); };
  // Default, minimum and maximum texts are judged by the table's own language, so its format
  // settings must be in force before settings is taken, and stay so until the method returns.
  TFormatSettingsScope scope(languageId, sortId);
  const TFormatSettings& settings = ProcessFormatSettings();

  std::vector<TFieldDescriptor> result(fields.begin(), fields.end());
  uint32_t running = kRecordHeaderSize;
  uint32_t computedArea = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    TFieldDescriptor& field = result[i];
    // Cut before the checks below, so that two long names differing beyond the limit alone count
    // as the same name and are refused.
    field.Name = Cut(TrimBlanks(field.Name), kMaxFieldNameLength);
    if (field.Name.empty()) fail(errInvalidFieldName, field.Name);
    if (!IsNameLetter(static_cast<unsigned char>(field.Name[0]))) fail(errInvalidFieldName, field.Name);
    for (size_t k = 0; k < i; ++k) {
      if (SameNameIgnoringCase(languageId, sortId, result[k].Name, field.Name)) fail(errInvalidFieldName, field.Name);
    }
    for (size_t k = 0; k < i; ++k) {
      if (result[k].FieldNumber == field.FieldNumber) fail(errInvalidFieldDefinition, field.Name);
    }
    if (field.Type == etUnknown) fail(errInvalidFieldDefinition, field.Name);
    // These three types have a declared length; for the others a size given by the caller is
    // dropped, as their type fixes it.
    if (field.Type == etString || field.Type == etBytes || field.Type == etVarBytes) {
      if (field.Size > kMaxDeclaredSize) fail(errInvalidFieldDefinition, field.Name);
    } else {
      field.Size = 0;
    }
    field.Description = Cut(field.Description, kMaxFieldDescriptionLength);
    // The text is shortened first and judged afterwards, so a value that is valid at full length
    // can still be refused when its cut form is not.
    for (std::string* text : {&field.DefaultValue, &field.MinValue, &field.MaxValue}) {
      *text = Cut(*text, kMaxValueTextLength);
      if (!IsValidFieldText(field.Type, *text, settings)) fail(errInvalidValidityCheck, field.Name);
    }
    field.Expression = Cut(field.Expression, kMaxExpressionLength);
    if (field.Type != etBCD) field.Scale = 0;
    field.ScaleCopy = field.Scale;
    uint32_t physical = PhysicalSize(field.Type, field.Size);
    field.PhysicalSize = static_cast<uint8_t>(physical);
    if (field.IsAutoInc()) {
      field.Offset = kAutoIncOffset;
    } else if (field.Computed) {
      field.Offset = 0;
      computedArea += physical + 1;
    } else {
      // Must follow the same rule as CheckFieldLayout, or the table created could not be opened
      // again.
      field.Offset = static_cast<uint16_t>(running);
      running += physical + 1;
    }
    // Offsets are 16-bit: stop before one would wrap.
    if (running + computedArea > kMaxRecordSize) fail(errMaxRecordSize, {});
  }
  return result;
}

// Returns a checked and completed copy. The position in the list is the slot: entry 0 is the
// primary index, whose name is dropped, and the later ones are secondary and need a name. An empty
// list still yields a primary index.
std::vector<TIndexDescriptor> TDataFile::ValidateIndexDescriptors(std::span<const TIndexDescriptor> indexes,
                                                                  std::span<const TFieldDescriptor> fields,
                                                                  bool requirePrimaryIndexFields,
                                                                  std::string_view fileName) {
  std::vector<TIndexDescriptor> result(indexes.begin(), indexes.end());
  if (result.empty()) result.emplace_back();  // a primary index without fields
  for (size_t i = 0; i < result.size(); ++i) {
    TIndexDescriptor& index = result[i];
    const bool secondary = i > 0;
    if (secondary) index.Name = Cut(TrimBlanks(index.Name), kMaxIndexNameLength);
    std::string indexName = IndexDisplayName(static_cast<int>(i), index);
    if (index.FieldCount > kMaxIndexFields) RaiseEngineError(errIndexLimits, fileName, {}, indexName);
    uint32_t keyBytes = 0;
    for (int k = 0; k < index.FieldCount; ++k) {
      uint16_t number = index.FieldNumbers[k];
      // Looks the field up by its number rather than its position, so the descriptors need not be
      // in order here.
      auto field = std::find_if(fields.begin(), fields.end(),
                                [&](const TFieldDescriptor& f) { return f.FieldNumber == number; });
      if (number == 0 || field == fields.end())
        RaiseEngineError(errInvalidIndexFieldNumber, fileName, std::to_string(number), indexName);
      if (field->Type == etBlob) RaiseEngineError(errInvalidIndexFieldType, fileName, {}, indexName);
      // Counts one byte per field on top of its value: an index over fields of 4 and 20 bytes has
      // 5 + 21 = 26 key bytes.
      keyBytes += PhysicalSize(field->Type, field->Size) + 1;
    }
    // A primary index without fields has 0 key bytes, which the size check below would refuse; it
    // passes unless the caller insists on fields.
    bool fieldlessPrimary = !secondary && keyBytes == 0 && !requirePrimaryIndexFields;
    if (!fieldlessPrimary && (keyBytes < kMinKeyFieldBytes || keyBytes > kMaxKeyFieldBytes))
      RaiseEngineError(errInvalidKeySize, fileName, {}, indexName);
    if (secondary) {
      if (index.Name.empty()) RaiseEngineError(errSecondaryIndexNameMissing, fileName);
      if (!IsNameLetter(static_cast<unsigned char>(index.Name[0])))
        RaiseEngineError(errInvalidSecondaryIndexName, fileName, {}, index.Name);
      // Starts at 1 because entry 0, the primary index, has no name to clash with.
      for (size_t k = 1; k < i; ++k) {
        if (SameNameIgnoringCase(0, 0, result[k].Name, index.Name))
          RaiseEngineError(errSecondaryIndexExists, fileName, {}, index.Name);
      }
    } else {
      index.Name.clear();
    }
    // Clears the entries behind FieldCount, so that leftovers in the caller's arrays do not travel
    // on with the descriptor.
    for (int k = index.FieldCount; k < kMaxIndexFields; ++k) {
      index.FieldNumbers[k] = 0;
      index.FieldDescending[k] = false;
    }
    index.KeyLength = static_cast<uint16_t>(StoredKeyLength(keyBytes, secondary, index.Unique));
    // Page references given by the caller belong to some other file, if to any: a new index owns
    // no pages yet.
    index.Root = 0;
    index.FreePageList = 0;
  }
  return result;
}

void TDataFile::CreateTable(const TTableDefinition& definition) {
  // The table must be closed, exclusive and writable, so that no other program can open it while
  // it is half made.
  if (IsOpen()) Fail(errFileInUse);
  if (!Exclusive()) Fail(errMustBeExclusive);
  if (ReadOnly()) Fail(errAccessDenied);

  // Limits first, then the field and index definitions: all before any file.
  if (definition.Encrypted) {
    size_t length = TrimBlanks(definition.Password).size();
    if (length < 1 || length > kMaxPasswordLength) Fail(errInvalidPassword);
  }
  if (definition.LanguageId != 0 && !LanguageInstalled(definition.LanguageId, definition.SortId))
    Fail(errLanguageDriver);
  if (definition.Fields.size() > kMaxFields) Fail(errFieldLimits);
  // Slots 1..30 hold the secondary indexes; slot 31 is the system index.
  if (definition.Indexes.size() > size_t{kMaxSecondaryIndexes} + 1) Fail(errIndexLimits);
  if (definition.BlobBlockSize < kMinBlobBlockSize) Fail(errBlobFieldsOrBlockSize);

  std::vector<TFieldDescriptor> fields =
      ValidateFieldDescriptors(definition.Fields, definition.LanguageId, definition.SortId, FileName());
  // Opening requires field j to carry number j; a table that could not be
  // reopened is refused here instead.
  for (size_t j = 1; j <= fields.size(); ++j) {
    if (fields[j - 1].FieldNumber != j) FailField(errInvalidFieldDefinition, fields[j - 1].Name);
  }
  std::vector<TIndexDescriptor> indexes =
      ValidateIndexDescriptors(definition.Indexes, fields, definition.RequirePrimaryIndexFields, FileName());

  TTableHeader header;
  header.LanguageId = definition.LanguageId;
  header.SortId = definition.SortId;
  header.FirstUserNumber = definition.FirstUserNumber;
  header.SecondUserNumber = definition.SecondUserNumber;
  header.Encrypted = definition.Encrypted;
  header.Description = Cut(definition.Description, kMaxTableDescriptionLength);
  if (definition.Encrypted) header.Password = Cut(definition.Password, kMaxPasswordLength);
  header.FieldCount = static_cast<uint16_t>(fields.size());
  uint32_t recordSize = kRecordHeaderSize;
  uint32_t computedArea = 0;
  int blobFields = 0;
  for (const TFieldDescriptor& field : fields) {
    if (field.Type == etBlob) ++blobFields;
    if (field.Computed)
      computedArea += field.PhysicalSize + 1u;
    else if (!field.IsAutoInc())
      recordSize += field.PhysicalSize + 1u;
  }
  if (blobFields > kMaxBlobFields) Fail(errBlobFieldsOrBlockSize);
  // The limit applies to the stored record and the computed area together, although the fields of
  // the latter take no room in the file.
  if (recordSize + computedArea > kMaxRecordSize) Fail(errMaxRecordSize);
  header.BlobFieldCount = static_cast<int16_t>(blobFields);
  header.BlobBlockSize = definition.BlobBlockSize;
  header.Version = kDataFileVersion;
  header.FirstFreeSlot = 0;
  // CheckSlotArea expects one more than the number of slots; a new table has none, so 0 + 1.
  header.NextRecordNumber = 1;
  header.LastAutoIncrement = 0;
  header.RecordSize = static_cast<uint16_t>(recordSize);
  header.ComputedAreaSize = static_cast<int16_t>(computedArea);
  header.ChangeCounter = 0;

  // Keeps the password in the session for the rest of this method, so that OpenFile below gets
  // through CheckPassword without asking the user.
  TSessionPasswordScope password(Session(), header.Password);
  try {
    ResetState();
    // CreateNewFile and WriteFieldDescriptors take their settings from these members, so they are
    // filled before the first file is made.
    header_.Assign(header);
    fields_ = fields;
    recordSize_ = recordSize;
    CreateNewFile();
    WriteFieldDescriptors();
    CloseFile();  // writes the header: its counter becomes 1
    OpenFile();
    // Needs the table open: opening has given the index file the field types, offsets and language
    // that its keys depend on.
    for (size_t slot = 0; slot < indexes.size(); ++slot) index_.CreateIndex(static_cast<int>(slot), indexes[slot]);
    CloseFile();
    // The table is complete and closed, so its files are no longer marked for erasing.
    createdFiles_ = 0;
  } catch (...) {
    // Closing comes before erasing, which skips open files. A second failure is swallowed so that
    // the caller sees the one that stopped the creation.
    try {
      CloseAll(false);
    } catch (...) {
    }
    EraseCreatedFiles();
    ResetState();
    throw;
  }
}

// --- Fields ------------------------------------------------------------------

const TFieldDescriptor& TDataFile::Field(uint16_t fieldNumber) const {
  // Numbers start at 1, so 0 is refused along with those past the end. The reference returned
  // points into fields_ and is void once the table is closed or opened again.
  if (fieldNumber < 1 || fieldNumber > fields_.size()) FailField(errInvalidField, std::to_string(fieldNumber));
  return fields_[fieldNumber - 1];
}

TFieldDescriptor TDataFile::GetFieldDescriptor(uint16_t fieldNumber) const { return Field(fieldNumber); }

// Compares in the table's language without regard to case. An unknown name raises, so callers have
// no empty result to test for.
TFieldDescriptor TDataFile::GetFieldDescriptorByName(std::string_view name) const {
  for (const TFieldDescriptor& field : fields_) {
    if (SameNameIgnoringCase(header_.Get().LanguageId, header_.Get().SortId, field.Name, name)) return field;
  }
  FailField(errInvalidField, name);
}

// Field access indexes the buffer by descriptor offsets with no further check, so this has to run
// first. A longer buffer is accepted.
void TDataFile::CheckRecordBuffer(size_t size) const {
  if (size < GetRecordSize()) Fail(errRecordBuffersCorrupt);
}

std::optional<TFieldValue> TDataFile::GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record) const {
  std::span<const uint8_t> value;
  if (!GetFieldBytes(fieldNumber, record, value)) return std::nullopt;
  return TFieldValue::FromBytes(value);
}

// Returns false for a null or computed field and then leaves bytes unchanged. Otherwise bytes is a
// view into record, not a copy, and follows later changes to that buffer.
bool TDataFile::GetFieldBytes(uint16_t fieldNumber, std::span<const uint8_t> record,
                              std::span<const uint8_t>& bytes) const {
  const TFieldDescriptor& field = Field(fieldNumber);
  CheckRecordBuffer(record.size());
  if (field.IsAutoInc()) {
    // There is no flag byte for this field, so it counts as having a value even when that is 0.
    bytes = record.subspan(kAutoIncOffset, 4);
    return true;
  }
  // The byte at the field's offset is its flag: 1 means a value follows, anything else is null.
  // Computed fields have offset 0, which is no flag of theirs, so they are sorted out before the
  // flag is read.
  if (field.Computed || record[field.Offset] != 1) return false;
  bytes = record.subspan(field.Offset + 1u, field.PhysicalSize);
  if (field.Type == etString) {
    const void* end = std::memchr(bytes.data(), 0, bytes.size());
    // The value ends before the first zero byte: "Kiel" in an area of 11 bytes gives 4. Without a
    // zero the whole area is the value.
    if (end) bytes = bytes.first(static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes.data()));
  }
  return true;
}

void TDataFile::SetFieldValue(uint16_t fieldNumber, const std::optional<TFieldValue>& value, bool force,
                              std::span<uint8_t> record) const {
  (void)force;  // computed fields have no stored bytes to force a value into
  if (value) {
    SetFieldBytes(fieldNumber, value->Bytes(), record);
    return;
  }
  const TFieldDescriptor& field = Field(fieldNumber);
  CheckRecordBuffer(record.size());
  // Neither kind has a flag byte to clear, so setting it to null does nothing and raises nothing.
  if (field.Computed || field.IsAutoInc()) return;
  std::span<uint8_t> bytes = record.subspan(field.Offset + 1u, field.PhysicalSize);
  // Clears the value along with the flag, so that nothing of the earlier value stays in the
  // record.
  std::fill(bytes.begin(), bytes.end(), 0);
  record[field.Offset] = 0;
}

// Clears the field first and then fills it by type, so a shorter value leaves nothing of the
// earlier one behind. Two things follow: a size refused inside the switch leaves the field null,
// and given must not be a view of this same field, such as GetFieldBytes returns, because it would
// be zeroed before it is copied.
void TDataFile::SetFieldBytes(uint16_t fieldNumber, std::span<const uint8_t> given, std::span<uint8_t> record) const {
  const TFieldDescriptor& field = Field(fieldNumber);
  CheckRecordBuffer(record.size());
  if (field.Computed) return;
  if (field.IsAutoInc()) {
    if (given.size() != 4) FailField(errInvalidFieldDefinition, field.Name);
    std::memcpy(record.data() + kAutoIncOffset, given.data(), 4);
    return;
  }
  uint8_t& flag = record[field.Offset];
  std::span<uint8_t> bytes = record.subspan(field.Offset + 1u, field.PhysicalSize);
  std::fill(bytes.begin(), bytes.end(), 0);
  flag = 0;
  switch (field.Type) {
    case etString: {
      // Keeps the last byte of the area for the terminator: of 11 bytes, 10 can hold text. The
      // value then ends at a zero byte in the input, and trailing blanks go, so "ab  " is stored
      // as "ab" and text of blanks alone becomes null.
      const size_t limit = std::min<size_t>(given.size(), field.PhysicalSize > 0 ? field.PhysicalSize - 1u : 0);
      // With limit 0 the span may have no data at all, so it is not searched.
      const void* zero = limit > 0 ? std::memchr(given.data(), 0, limit) : nullptr;
      size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - given.data()) : limit;
      while (length > 0 && given[length - 1] == ' ') --length;
      std::copy_n(given.begin(), length, bytes.begin());  // the terminator stays zero
      flag = length > 0 ? 1 : 0;
      return;
    }
    case etBlob:
      // The value is the 4-byte reference or negated handle, not the BLOB's contents; 0 stands for
      // no BLOB and makes the field null.
      if (given.size() != 4) FailField(errInvalidFieldDefinition, field.Name);
      std::copy(given.begin(), given.end(), bytes.begin());
      // A BLOB open for editing (negative handle) is a value while it is open.
      flag = GetU32(given.data()) != 0 ? 1 : 0;
      return;
    case etBoolean:
      if (given.size() != 2) FailField(errInvalidFieldDefinition, field.Name);
      // Any nonzero input is stored as 1, so that equal truth values have equal bytes.
      PutU16(bytes.data(), GetU16(given.data()) != 0 ? 1 : 0);
      flag = 1;
      return;
    case etBytes:
    case etVarBytes:
      // Longer input is cut to the area and shorter input is followed by zeros, so the length
      // given is not kept. Even empty input makes a value here, unlike an empty string.
      std::copy_n(given.begin(), std::min(given.size(), bytes.size()), bytes.begin());
      flag = 1;
      return;
    default:
      // The remaining types have a fixed size, so input of another length is refused rather than
      // cut or padded.
      if (given.size() != bytes.size()) FailField(errInvalidFieldDefinition, field.Name);
      std::copy(given.begin(), given.end(), bytes.begin());
      flag = 1;
      return;
  }
}

}  // namespace kelmar
