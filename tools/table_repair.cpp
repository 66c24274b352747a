/*
 * Repairs a table in place: it rolls back an interrupted change, checks the three files, and mends
 * what can be derived from what they still hold. TTableRepair does the work on one in-memory image
 * of the data file, which the slot, record, BLOB and free chain steps change and which is written
 * back once, before the index file is built anew from it. The order matters, since each step
 * relies on the deletions and cleared values of those before it. Whatever cannot be derived is
 * refused before copies are made and before these repairs write anything. Each change adds a line
 * to the report. The parsers at the end turn command-line text into index definitions.
 */
#include "table_repair.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <span>

#include "blob_file.h"
#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "field_descriptor.h"
#include "file_handler.h"
#include "index_descriptor.h"
#include "index_file.h"
#include "index_key.h"
#include "index_page.h"
#include "kelmar_session.h"
#include "language.h"
#include "restructure.h"
#include "table_check.h"
#include "table_header.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using namespace kelmar;
using TBytes = std::vector<uint8_t>;

// A record slot begins with its status and then, when active, its own slot
// number, when deleted the next slot of the free chain.
constexpr size_t kLinkAt = 1;
// RepairRecords deletes a slot with any status other than these two.
constexpr uint8_t kActive = 0, kDeleted = 1;

// Changes ASCII a to z only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}

// Strips spaces only, not tabs. Text of nothing but spaces gives an empty string, which the
// parsers use to detect a missing part.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Keeps empty parts: "a,,b" gives three, the middle one empty. Empty text gives one empty part, so
// the result never has zero elements.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One of the table's files, opened exclusively: while it is open no other
// program can open it, and none has it open.
class TExclusiveFile {
 public:
  explicit TExclusiveFile(const std::string& name) {
    file_.SetFileName(name);
    file_.SetExclusive(true);
  }
  // Releases the lock on every way out, including a refusal thrown halfway through the repair.
  ~TExclusiveFile() { Close(); }
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;

  bool Exists() { return file_.FileExists(); }
  const std::string& Name() const { return file_.FileName(); }
  void Open() {
    try {
      file_.OpenFile();
    } catch (const EKELMAREngineError& e) {
      // Only this error means the file is in use, which the user can put right; others pass
      // through as engine errors.
      if (e.ErrorCode() == errAccessDenied)
        throw ERepairRefused(Name() + " is open in another program; close it there first");
      throw;
    }
    // The open can succeed without write access. Refusing here stops the repair before it has
    // changed anything it could not finish.
    if (file_.ForcedReadOnly()) {
      file_.CloseFile();
      throw ERepairRefused(Name() + " is read-only");
    }
  }
  TBytes ReadAll() {
    TBytes bytes(file_.GetFileSize());
    file_.SeekFile(0, 0);
    // Shrunk to what was really read, so a short read leaves no made-up zero bytes at the end.
    if (!bytes.empty()) bytes.resize(file_.ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), true));
    return bytes;
  }
  void WriteAll(const TBytes& bytes) {
    // Overwrites from the start and does not cut the file, so the image must not be shorter than
    // the file it came from. RepairSlotArea only ever lengthens it.
    file_.SeekFile(0, 0);
    file_.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void Close() { file_.CloseFile(); }
  TFileHandler& Handler() { return file_; }

 private:
  TFileHandler file_;
};

// The data file image and what its header and descriptors say.
struct TDataImage {
  TBytes Bytes;
  TTableHeader Header;
  std::vector<TFieldDescriptor> Fields;
  // Where slot 1 begins: just after the header and the field descriptors. ReadLayout sets it.
  size_t SlotsAt = 0;
  uint32_t RecordSize = 0;
  uint32_t Slots = 0;  // whole slots, after the repair of the slot area

  // Slots count from 1, so n must not be 0. With records of 50 bytes, slot 3 starts 100 bytes
  // after SlotsAt. The span points into Bytes and is invalid once Bytes is resized.
  std::span<uint8_t> Slot(uint32_t n) {
    return std::span(Bytes).subspan(SlotsAt + size_t{n - 1} * RecordSize, RecordSize);
  }
  bool Active(uint32_t n) { return Slot(n)[0] == kActive; }
};

class TTableRepair {
 public:
  TTableRepair(const std::string& dataPath, const std::optional<TGivenIndexDefinitions>& given,
               const TRepairProgress& progress)
      : given_(given),
        progress_(progress),
        dataName_(ForceFileExtension(dataPath, ".DAT")),
        indexName_(ResolveFileNameCase(ForceFileExtension(dataPath, ".IDX"))),
        blobName_(ResolveFileNameCase(ForceFileExtension(dataPath, ".BLB"))) {}

  // What the files hold now, read shared as the check reads them, against
  // what a repair cannot derive.
  std::optional<std::string> Obstacle() {
    // Runs the same refusing steps as the repair but writes nothing. Changes they note in the
    // report are dropped with the object.
    DefaultSession().SetActive(true);
    TTableImages images;
    try {
      images = ReadTableImages(dataName_);
    } catch (const ECheckOpenError& e) {
      return e.what();
    }
    image_.Bytes = std::move(images.Data);
    try {
      ReadLayout();
      // Called for its refusals only; the definitions it returns are not kept. It needs the fields
      // ReadLayout has just set.
      IndexDefinitions(images.Index);
    } catch (const ERepairRefused& e) {
      return e.what();
    }
    return std::nullopt;
  }

  // Refused or not, the repair is over and its progress complete.
  TRepairReport Run() {
    try {
      TRepairReport report = Steps();
      Progress(100);
      return report;
    } catch (...) {
      Progress(100);
      throw;
    }
  }

 private:
  TRepairReport Steps() {
    DefaultSession().SetActive(true);
    // Held until the image is written back, which covers the rollback, the check, the copies and
    // the BLOB repair.
    TExclusiveFile data(dataName_);
    if (!data.Exists()) throw ERepairRefused(dataName_ + ": no such table");
    data.Open();
    // Must come before the files are read: the images have to show the table as it stands after
    // the rollback.
    RecoverFromJournal(data);
    // With the rollback unfinished the files may be half restored, so no other repair is tried on
    // them. The move is needed because report_ is a member and would otherwise be copied.
    if (report_.Recovery && !report_.Recovery->Failure.empty()) return std::move(report_);
    Progress(5);
    // Held exclusively, the data file keeps every program from opening the
    // table while the other two files are read and the first repairs made.
    TTableImages images;
    images.DataName = dataName_;
    images.IndexName = indexName_;
    images.BlobName = blobName_;
    images.Data = data.ReadAll();
    images.Index = ReadCompanion(indexName_);
    images.Blob = ReadCompanion(blobName_);
    try {
      report_.ProblemsFound = CheckTableImages(images);
    } catch (const ECheckOpenError& e) {
      throw ERepairRefused(e.what());
    }
    // Leaves before any copies are made, so a table with nothing to mend is not written to by the
    // steps below.
    if (report_.Clean()) return std::move(report_);
    Progress(20);

    image_.Bytes = std::move(images.Data);
    // Layout first, since index definitions are checked against its fields. Both can refuse, so
    // both come before the copies and the first write.
    ReadLayout();
    indexes_ = IndexDefinitions(images.Index);
    KeepCopies(images);
    Progress(35);
    // From here on the files may be partly changed, so a failure goes into the report instead of
    // being thrown. The caller then still learns the names of the copies and the changes made so
    // far.
    try {
      RepairSlotArea();
      RepairRecords();
      Progress(45);
      // Follows RepairRecords so that slots it deleted no longer claim blocks; those blocks then
      // go to the free list.
      if (image_.Header.BlobFieldCount > 0) RepairBlobs(images.Blob.has_value());
      Progress(60);
      // Comes after the last step that can mark a slot deleted, and before WriteHeader, because it
      // may change the first free slot in the header.
      RepairFreeChain();
      WriteHeader();
      data.WriteAll(image_.Bytes);
      // The rebuild opens the table itself, exclusively, and could not do so while this handle is
      // held.
      data.Close();
      RebuildIndexFile();
      Progress(85);
      // Checks the files as they now are on disk, not the image, so the report shows what the
      // repair really left.
      report_.ProblemsLeft = CheckTable(dataName_);
    } catch (const std::exception& e) {
      report_.Failure = e.what();
    }
    return std::move(report_);
  }

  // Each percent once.
  void Progress(int percent) {
    // Drops a percent that is not above the last one shown, so progress never goes back. Run can
    // therefore report 100 at any point, and 0 is never reported.
    if (!progress_ || percent <= percentShown_) return;
    percentShown_ = percent;
    progress_(percent);
  }

  void Change(std::string line) { report_.Changes.push_back(std::move(line)); }

  std::optional<TBytes> ReadCompanion(const std::string& name) {
    // The file is closed again on return. A missing file gives nothing, which is different from an
    // empty file, which gives empty bytes.
    TExclusiveFile file(name);
    if (!file.Exists()) return std::nullopt;
    file.Open();
    return file.ReadAll();
  }

  // --- An interrupted change -------------------------------------------------

  // While the data file is held exclusively no program writes the journal.
  void RecoverFromJournal(TExclusiveFile& data) {
    const std::string journalName = ResolveFileNameCase(TUndoJournal::FileNameFor(dataName_));
    TUndoJournal journal(DefaultFileContext(), journalName, false);
    const std::optional<TUndoJournal::TContent> content = journal.Read();
    // Closed so that the journal can be opened exclusively further down, when it is copied.
    journal.Close();
    if (!content) return;
    // Set before anything is tried, so the report tells of a recovery even when it fails.
    TJournalRecovery& recovery = report_.Recovery.emplace();
    recovery.Journal = journalName;
    TExclusiveFile index(indexName_), blob(blobName_);
    // In the order .DAT, .IDX, .BLB, as in OldSizes and the file number of a journal record. Null
    // stands for a file that does not exist.
    TUndoJournal::TFiles handlers{&data.Handler(), nullptr, nullptr};
    if (index.Exists()) {
      index.Open();
      handlers[1] = &index.Handler();
    }
    if (blob.Exists()) {
      blob.Open();
      handlers[2] = &blob.Handler();
    }
    const std::array<std::string, TUndoJournal::kFileCount> names{ResolveFileNameCase(dataName_), indexName_,
                                                                  blobName_};
    // Contents before the rollback. They serve twice: as the copies, and as the old sizes that
    // show below which files were cut.
    std::array<TBytes, TUndoJournal::kFileCount> before;
    std::vector<std::pair<std::string, const TBytes*>> files;
    before[0] = data.ReadAll();
    if (handlers[1]) before[1] = index.ReadAll();
    if (handlers[2]) before[2] = blob.ReadAll();
    for (size_t i = 0; i < names.size(); ++i)
      if (handlers[i]) files.emplace_back(names[i], &before[i]);
    TBytes journalBytes;
    {
      TExclusiveFile file(journalName);
      file.Open();
      journalBytes = file.ReadAll();
    }
    files.emplace_back(journalName, &journalBytes);
    // Copies of all files and the journal exist before the rollback writes its first byte; if
    // copying fails, nothing has changed.
    recovery.Copies = WriteCopies(files);

    bool whole = false;
    try {
      journal.SetDurable(true);
      // If every new image already reached the files, only the journal's invalidation was missing.
      // The change is then kept, not undone.
      whole = TUndoJournal::ChangeWhole(*content, handlers);
      if (!whole) journal.RollBack(handlers);
      // The restored bytes must be on disk before the journal stops being valid. In the other
      // order, a power loss in between could leave half-restored files with no undo.
      for (TFileHandler* file : handlers)
        if (file) file->FlushFile();
      journal.Invalidate();
      journal.Close();
    } catch (const std::exception& e) {
      // A failure before Invalidate leaves the journal valid, so the undo is still there for
      // another run.
      recovery.Failure = std::string("rolling back the interrupted change: ") + e.what();
      return;
    }
    if (whole) {
      recovery.Done.push_back(journalName + ": the change was written whole (every post-image in place); kept");
      recovery.Done.push_back(journalName + ": marked invalid");
      return;
    }
    // One line for each file that had bytes put back, and one for each that shrank. Three records
    // of 100, 100 and 56 bytes for the data file read as "3 pre-images put back (256 bytes)".
    for (size_t i = 0; i < names.size(); ++i) {
      size_t count = 0, bytes = 0;
      for (const TUndoJournal::TRecord& record : content->Records)
        if (record.File == i) {
          ++count;
          bytes += record.Bytes.size();
        }
      if (count > 0 && handlers[i])
        recovery.Done.push_back(names[i] + ": " + std::to_string(count) + (count == 1 ? " pre-image" : " pre-images") +
                                " put back (" + std::to_string(bytes) + " bytes)");
      // kNoFile is a marker and not a size, so it must be ruled out before the comparison.
      const uint64_t oldSize = content->OldSizes[i];
      if (handlers[i] && oldSize != TUndoJournal::kNoFile && before[i].size() > oldSize)
        recovery.Done.push_back(names[i] + ": cut from " + std::to_string(before[i].size()) + " to " +
                                std::to_string(oldSize) + " bytes");
    }
    recovery.Done.push_back(journalName + ": marked invalid");
  }

  // --- What cannot be derived ------------------------------------------------

  void ReadLayout() {
    // Works out where the slots begin and how long they are, and refuses whatever would make that
    // a guess. Each length check comes before the read it protects.
    TDataImage& d = image_;
    if (d.Bytes.size() < kTableHeaderSize)
      throw ERepairRefused(dataName_ + ": the data file is shorter than its header");
    d.Header.Read(d.Bytes.data());
    if (d.Header.Encrypted) throw ERepairRefused(dataName_ + ": an encrypted table; kbtool does not repair those");
    if (d.Header.FieldCount == 0 || d.Header.FieldCount > kMaxFields)
      throw ERepairRefused(dataName_ + ": the header counts " + std::to_string(d.Header.FieldCount) +
                           " fields; the field descriptors cannot be found");
    // Language 0 needs no driver. With any other, keys depend on the driver's sort order, so an
    // index could not be built without it.
    if (d.Header.LanguageId != 0 && !LanguageInstalled(d.Header.LanguageId, d.Header.SortId))
      throw ERepairRefused(dataName_ + ": language driver " + std::to_string(d.Header.LanguageId) +
                           " is not installed; keys cannot be built");
    d.SlotsAt = kTableHeaderSize + kFieldDescriptorSize * size_t{d.Header.FieldCount};
    if (d.Bytes.size() < d.SlotsAt)
      throw ERepairRefused(dataName_ + ": the data file ends inside its field descriptors");
    std::vector<TFieldDescriptor> stored(d.Header.FieldCount);
    for (size_t i = 0; i < stored.size(); ++i)
      stored[i].Read(d.Bytes.data() + kTableHeaderSize + kFieldDescriptorSize * i);
    // The descriptors are sound when validating them (as table creation
    // does) gives back the layout they carry.
    try {
      d.Fields = TDataFile::ValidateFieldDescriptors(stored, d.Header.LanguageId, d.Header.SortId, dataName_);
    } catch (const EKELMAREngineError& e) {
      throw ERepairRefused(dataName_ + ": the field descriptors are damaged (" + e.what() + ")");
    }
    // Each stored field takes a null flag byte and its value. Two stored fields of 4 and 20 bytes
    // add 5 and 21, so the record is the record header plus 26 bytes. That sum must match the
    // header.
    uint32_t recordSize = kRecordHeaderSize;
    int blobFields = 0;
    int computedArea = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
      const TFieldDescriptor& f = d.Fields[i];
      // Validation lays the fields out afresh; a stored offset or size that differs from the
      // result means that descriptor is damaged.
      if (f.FieldNumber != i + 1 || f.Offset != stored[i].Offset || f.PhysicalSize != stored[i].PhysicalSize)
        throw ERepairRefused(dataName_ + ": the field descriptors are damaged (field " + std::to_string(i + 1) + ", " +
                             stored[i].Name + ")");
      if (f.Type == etBlob) ++blobFields;
      if (f.Computed) computedArea += f.PhysicalSize + 1;
      if (f.IsStored()) recordSize += f.PhysicalSize + 1u;
    }
    if (recordSize != d.Header.RecordSize)
      throw ERepairRefused(dataName_ + ": the header's record size " + std::to_string(d.Header.RecordSize) +
                           " disagrees with the fields' " + std::to_string(recordSize));
    d.RecordSize = recordSize;
    // The upper limit is what fits in 16 bits, as RepairBlobs hands the size on as a uint16_t.
    // Tables without BLOB fields are not held to it.
    if (blobFields > 0 &&
        (d.Header.EffectiveBlobBlockSize() < kMinBlobBlockSize || d.Header.EffectiveBlobBlockSize() > 0xFFFF))
      throw ERepairRefused(dataName_ + ": the header's BLOB block size " + std::to_string(d.Header.BlobBlockSize) +
                           " is none a table can have, and it cannot be derived");
    if (d.Header.Version != kDataFileVersion) {
      Change("data file: format version " + std::to_string(d.Header.Version) + " set to 3");
      // Changes the parsed header only; the file gets it when WriteHeader and the write of the
      // image are reached.
      d.Header.Version = kDataFileVersion;
    }
    // Which of the two is damaged cannot be told.
    if (d.Header.BlobFieldCount != blobFields || d.Header.ComputedAreaSize != computedArea)
      throw ERepairRefused(dataName_ + ": the header and the field descriptors disagree on the " +
                           (d.Header.BlobFieldCount != blobFields ? "number of BLOB fields" : "computed-field area") +
                           "; one of them is damaged");
  }

  // The old header's definitions, or the ones given when it cannot be used.
  std::vector<TIndexDescriptor> IndexDefinitions(const std::optional<TBytes>& index) {
    // Each way the old header can fail leaves its reason here, for use in the refusal or in the
    // line that says the given definitions were used.
    std::string unreadable;
    if (!index) {
      unreadable = "the index file is missing";
    } else {
      oldSummary_ = TIndexFile::SummarizeHeader(*index);
      if (!oldSummary_) {
        unreadable = "the index file's header cannot be read";
      } else {
        try {
          std::vector<TIndexDescriptor> usable = UsableIndexes(oldSummary_->Indexes);
          // Definitions given merely as a fallback are left unused without a word; others deserve
          // a line, since the user may expect them to apply.
          if (given_ && !given_->Fallback)
            Change("index definitions: read from the index file's header; the ones given are not used");
          return usable;
        } catch (const ERepairRefused& e) {
          unreadable = std::string("the index definitions in its header cannot be used (") + e.what() + ")";
          // Forgotten along with its definitions, so that RebuildIndexFile reports the old record
          // count as unknown.
          oldSummary_.reset();
        }
      }
    }
    if (!given_)
      throw ERepairRefused(dataName_ + ": " + unreadable +
                           "; give the index definitions (kbtool repair --help says how)");
    Change("index definitions: " + unreadable + ", so the ones given are used");
    try {
      // Given definitions pass the same checks as stored ones. Only the wording of the refusal
      // differs.
      return UsableIndexes(GivenIndexes());
    } catch (const ERepairRefused& e) {
      throw ERepairRefused(dataName_ + ": the index definitions given cannot be used (" + e.what() + ")");
    }
  }

  // Checked as table creation checks them, and for what only a damaged
  // definition holds: a key compression the pages do not know, a key field
  // without stored bytes. ERepairRefused says why not.
  std::vector<TIndexDescriptor> UsableIndexes(const std::vector<TIndexDescriptor>& indexes) const {
    std::vector<TIndexDescriptor> usable;
    try {
      usable = TDataFile::ValidateIndexDescriptors(indexes, image_.Fields, false, dataName_);
    } catch (const EKELMAREngineError& e) {
      throw ERepairRefused(e.what());
    }
    for (size_t slot = 0; slot < usable.size(); ++slot) {
      const TIndexDescriptor& d = usable[slot];
      const std::string name = IndexDisplayName(static_cast<int>(slot), d);
      if (d.Compression > kcLeadingAndTrailing)
        throw ERepairRefused("index " + name + ": key compression " + std::to_string(d.Compression));
      // Field numbers count from 1 and Fields from 0: field number 3 is Fields[2].
      for (int k = 0; k < d.FieldCount; ++k)
        if (image_.Fields[d.FieldNumbers[static_cast<size_t>(k)] - 1u].Computed)
          throw ERepairRefused("index " + name + ": a computed field cannot be a key field");
    }
    return usable;
  }

  // Names match whatever their ASCII case. Numbers are looked up in the table's own descriptors,
  // so ReadLayout must have run.
  uint16_t FieldNumberOf(const std::string& name) const {
    for (const TFieldDescriptor& f : image_.Fields)
      if (Upper(f.Name) == Upper(name)) return f.FieldNumber;
    throw ERepairRefused(dataName_ + ": the table has no field " + name);
  }

  std::vector<TIndexDescriptor> GivenIndexes() const {
    auto describe = [&](const std::vector<std::string>& fields, bool descending) {
      TIndexDescriptor d;
      // Checked before the loop, which writes one array entry for each name without a check of its
      // own.
      if (fields.size() > kMaxIndexFields) throw ERepairRefused("an index has at most 16 fields");
      for (const std::string& name : fields) {
        d.FieldDescending[d.FieldCount] = descending;
        // FieldCount is both the position and the count, so it goes up only after both arrays have
        // their entry.
        d.FieldNumbers[d.FieldCount++] = FieldNumberOf(name);
      }
      return d;
    };
    // The primary index takes the first place even when no fields were given for it. It then has a
    // field count of 0, and the secondary indexes still follow it.
    std::vector<TIndexDescriptor> indexes{describe(given_->PrimaryFields, false)};
    indexes[0].Unique = true;
    for (const TGivenIndex& index : given_->Secondary) {
      // As the dataset layer makes them: a descending index descends in every field.
      TIndexDescriptor d = describe(index.Fields, index.Descending);
      d.Name = index.Name;
      d.Unique = index.Unique;
      d.CaseInsensitive = index.CaseInsensitive;
      d.Descending = index.Descending;
      d.Compression = index.Compression;
      indexes.push_back(d);
    }
    return indexes;
  }

  // Reads indexes_, which Steps fills before the first repair; it must not be called earlier.
  bool HasPrimaryIndex() const { return indexes_[kPrimaryIndexSlot].FieldCount > 0; }

  // --- Copies -------------------------------------------------------------------

  // ".bak" added to each name, or ".bak2", ".bak3", ... when any of the three
  // is taken: a copy of an earlier repair is never overwritten.
  // The journal goes with the files: rebuilding the index file erases it.
  void KeepCopies(const TTableImages& images) {
    // The data bytes come from image_, because Steps moved them out of images. The copy must be
    // made before RepairSlotArea, the first step to alter them.
    std::vector<std::pair<std::string, const TBytes*>> files{{ResolveFileNameCase(dataName_), &image_.Bytes}};
    if (images.Index) files.emplace_back(indexName_, &*images.Index);
    if (images.Blob) files.emplace_back(blobName_, &*images.Blob);
    const std::string journalName = ResolveFileNameCase(TUndoJournal::FileNameFor(dataName_));
    // Copied whatever its state, valid or not, as long as the file exists.
    const std::optional<TBytes> journal = ReadCompanion(journalName);
    if (journal) files.emplace_back(journalName, &*journal);
    report_.Copies = WriteCopies(files);
  }

  // Returns the copies' names; none is left when one fails.
  static std::vector<std::string> WriteCopies(const std::vector<std::pair<std::string, const TBytes*>>& files) {
    std::vector<std::string> copies;
    std::string suffix;
    // One suffix serves the whole set. If the data file already has a .bak but the index file does
    // not, all of them get .bak2, so copies made together can be told by their names.
    for (int n = 1;; ++n) {
      suffix = n == 1 ? ".bak" : ".bak" + std::to_string(n);
      if (std::none_of(files.begin(), files.end(), [&](const auto& file) {
            return std::filesystem::exists(ResolveFileNameCase(file.first + suffix));
          }))
        break;
    }
    try {
      for (const auto& [name, bytes] : files) {
        // Noted before the file is created, so a copy that fails halfway is among those removed
        // below.
        copies.push_back(name + suffix);
        TFileHandler copy;
        copy.SetFileName(name + suffix);
        copy.SetExclusive(true);
        copy.CreateNewFile();
        if (!bytes->empty()) copy.WriteBytes(bytes->data(), static_cast<uint32_t>(bytes->size()));
        copy.CloseFile();
      }
    } catch (...) {
      // Nothing has changed yet; copies that are not whole would only mislead.
      std::error_code ignored;
      // This form of remove does not throw, so the error that stopped the copying is the one
      // passed on.
      for (const std::string& copy : copies) std::filesystem::remove(copy, ignored);
      throw;
    }
    return copies;
  }

  // --- Data file -----------------------------------------------------------------

  void MarkDeleted(uint32_t n, const std::string& why) {
    // Touches the status byte only. The link and field bytes keep their old contents until
    // RepairFreeChain sets the link.
    image_.Slot(n)[0] = kDeleted;
    Change("record slot " + std::to_string(n) + ": " + why + ": marked deleted");
  }

  void RepairSlotArea() {
    TDataImage& d = image_;
    // With records of 100 bytes and an area of 250, whole is 2 and 50 bytes are left over. The
    // image grows by 50 zero bytes to make slot 3, which is marked deleted, and the next record
    // number becomes 4.
    const size_t area = d.Bytes.size() - d.SlotsAt;
    const uint32_t whole = static_cast<uint32_t>(area / d.RecordSize);
    // The header stores the next number, one more than its count. Zero or a negative value is
    // taken as no slots counted, which also keeps the subtraction from wrapping.
    const uint32_t counted = d.Header.NextRecordNumber > 0 ? static_cast<uint32_t>(d.Header.NextRecordNumber - 1) : 0;
    d.Slots = whole;
    if (area % d.RecordSize != 0) {
      d.Bytes.resize(d.SlotsAt + size_t{whole + 1} * d.RecordSize, 0);
      d.Slots = whole + 1;
      MarkDeleted(d.Slots, "cut short at the end of the file, completed");
    }
    // Records are written before the header that counts them: slots beyond
    // its count hold insertions whose end was not reached. Each one that is
    // a whole record of its slot is kept.
    for (uint32_t n = counted + 1; n <= whole; ++n) {
      // A slot with an unknown status is passed over here too; RepairRecords deals with it.
      if (!d.Active(n)) continue;
      const std::string beyond = "beyond the " + std::to_string(counted) + " slots the header counts";
      if (GetU32(d.Slot(n).data() + kLinkAt) == n)
        Change("record slot " + std::to_string(n) + ": " + beyond + ", a record of its own: kept");
      else
        MarkDeleted(n, beyond + " and not a record of this slot");
    }
    if (d.Header.NextRecordNumber != static_cast<int32_t>(d.Slots + 1)) {
      Change("data file: next record number " + std::to_string(d.Header.NextRecordNumber) + " set to " +
             std::to_string(d.Slots + 1) + ", for the " + std::to_string(d.Slots) + " slots in the file");
      d.Header.NextRecordNumber = static_cast<int32_t>(d.Slots + 1);
    }
  }

  void RepairRecords() {
    for (uint32_t n = 1; n <= image_.Slots; ++n) {
      std::span<uint8_t> slot = image_.Slot(n);
      if (slot[0] != kActive && slot[0] != kDeleted) {
        MarkDeleted(n, "status byte " + std::to_string(slot[0]) + ", cannot be read");
        continue;
      }
      if (slot[0] != kActive) continue;
      // The flag must be 0 for null or 1 for a value. Anything else leaves it open whether the
      // bytes after it count, so the whole record is given up.
      const auto badFlag = std::find_if(image_.Fields.begin(), image_.Fields.end(),
                                        [&](const TFieldDescriptor& f) { return f.IsStored() && slot[f.Offset] > 1; });
      if (badFlag != image_.Fields.end()) {
        MarkDeleted(
            n, "field " + badFlag->Name + ": null flag " + std::to_string(slot[badFlag->Offset]) + ", cannot be read");
        continue;
      }
      const std::string which = "record " + std::to_string(n) + ": ";
      // A wrong number is simply corrected: the slot's position gives the right one.
      // RepairSlotArea has already deleted active slots beyond the header's count that fail this
      // same test.
      if (GetU32(slot.data() + kLinkAt) != n) {
        Change(which + "its own slot number " + std::to_string(GetU32(slot.data() + kLinkAt)) + " set to " +
               std::to_string(n));
        PutU32(slot.data() + kLinkAt, n);
      }
      for (const TFieldDescriptor& f : image_.Fields) {
        if (!f.IsStored()) continue;
        std::span<uint8_t> value = slot.subspan(f.Offset + 1u, f.PhysicalSize);
        // A flag of 0 with bytes 07 00 after it becomes 0 with 00 00. The value starts one byte
        // after the flag.
        if (slot[f.Offset] == 0 && std::any_of(value.begin(), value.end(), [](uint8_t b) { return b != 0; })) {
          Change(which + "field " + f.Name + ": the stray bytes of its null value zeroed");
          std::fill(value.begin(), value.end(), uint8_t{0});
        }
      }
    }
  }

  void RepairFreeChain() {
    std::set<uint32_t> deleted;
    for (uint32_t n = 1; n <= image_.Slots; ++n)
      if (!image_.Active(n)) deleted.insert(n);
    // A sound chain is kept as it is.
    std::set<uint32_t> chain;
    bool sound = true;
    for (uint32_t n = image_.Header.FirstFreeSlot; n != 0;) {
      // Being in deleted also proves that n is a slot in the file, so reading its link is in
      // range. The insert fails on a slot seen before, which ends a looping chain.
      sound = deleted.count(n) && chain.insert(n).second;
      if (!sound) break;
      n = GetU32(image_.Slot(n).data() + kLinkAt);
    }
    // Without a primary index deleted slots are never reused: the chain is
    // only its head.
    if (sound && (HasPrimaryIndex() ? chain == deleted : chain.size() <= 1)) return;
    uint32_t head = 0;
    // Goes up through the slots, each linked to the one before. For deleted slots 2, 5 and 7 the
    // head is 7, leading to 5, then 2, then 0. Without a primary index each link is 0 and the head
    // is still 7.
    for (uint32_t n : deleted) {
      PutU32(image_.Slot(n).data() + kLinkAt, HasPrimaryIndex() ? head : 0);
      head = n;
    }
    image_.Header.FirstFreeSlot = head;
    Change("free chain: made anew over the " + std::to_string(deleted.size()) + " deleted slots");
  }

  void WriteHeader() {
    image_.Header.ChangeCounter += 1;
    image_.Header.LastWriteTime = CurrentHeaderWriteTime();
    // Puts the parsed header back over the first bytes of the image. Changes made to Header after
    // this would not reach the file.
    image_.Header.Write(image_.Bytes.data(), false);
  }

  // --- BLOB file -------------------------------------------------------------------

  // Why the chain from first is not the value of record's field, or nothing;
  // blocks receives the chain's blocks.
  std::optional<std::string> ChainDamage(TBlobFile& blob, uint32_t record, uint32_t first,
                                         const std::set<uint32_t>& taken, std::set<uint32_t>& blocks) {
    // Follows the links block by block and compares each block with what the value's length calls
    // for. With 500 data bytes to a block and a length of 1200, needed is (1200 + 499) / 500 = 3,
    // and the blocks must use 500, 500 and 200 bytes.
    const uint32_t dataSize = blob.BlockDataSize();
    uint32_t previous = 0;
    int64_t length = 0, needed = 0;
    for (uint32_t offset = first; offset != 0;) {
      const std::string at = "block " + std::to_string(offset) + ": ";
      // Tested before the block is fetched: past the file header, on a block boundary and before
      // the end. The first test also keeps the subtraction from wrapping.
      if (offset < kBlobHeaderSize || (offset - kBlobHeaderSize) % blob.BlockSize() != 0 ||
          offset >= blob.EndOfFileOffset())
        return "block reference " + std::to_string(offset) + " is not a block of the file";
      if (taken.count(offset)) return at + "held by another value";
      if (blocks.count(offset)) return at + "the chain loops back to it";
      bool ok = true;
      TBlock* block = blob.GetBlock(offset, false, 1, ok);
      // A copy, so that the block is released once here and not before each return below.
      const TBlock b = *block;
      blob.ReleaseBlock(block);
      if (b.OwnerRecord != record) return at + "owned by record " + std::to_string(b.OwnerRecord);
      if (b.Previous != previous) return at + "previous link " + std::to_string(b.Previous);
      // Only the first block carries the value's length; it must be above zero, as needed and the
      // expected use are worked out from it.
      if (blocks.empty()) {
        if (b.TotalLength <= 0) return at + "value length " + std::to_string(b.TotalLength);
        length = b.TotalLength;
        needed = (length + dataSize - 1) / dataSize;
      } else if (b.TotalLength != 0) {
        return at + "a length in a block after the first";
      }
      const int64_t expectedUsed = std::min<int64_t>(dataSize, length - static_cast<int64_t>(blocks.size()) * dataSize);
      blocks.insert(offset);
      // Comes before the test of b.Used, since past the last block the expected use is negative
      // and its message would mislead.
      if (static_cast<int64_t>(blocks.size()) > needed) return "the chain runs past the blocks its length needs";
      if (b.Used != expectedUsed)
        return at + std::to_string(b.Used) + " bytes used, expected " + std::to_string(expectedUsed);
      previous = offset;
      offset = b.Next;
    }
    if (static_cast<int64_t>(blocks.size()) < needed) return "the chain ends before its length";
    return std::nullopt;
  }

  void RepairBlobs(bool exists) {
    // Checks each BLOB value in slot order and clears the damaged ones in the image. When two
    // values claim a block, the first sound one keeps it and the later one counts as damaged.
    TBlobFile blob;
    blob.SetFileName(dataName_);
    blob.SetBlockSize(static_cast<uint16_t>(image_.Header.EffectiveBlobBlockSize()));
    blob.SetExclusive(true);
    if (!exists) {
      blob.CreateNewFile();
      Change("BLOB file: missing, made anew");
    } else {
      for (const std::string& line : blob.OpenForRebuild()) Change("BLOB file: " + line);
    }
    std::set<uint32_t> taken;
    for (uint32_t n = 1; n <= image_.Slots; ++n) {
      if (!image_.Active(n)) continue;
      std::span<uint8_t> slot = image_.Slot(n);
      for (const TFieldDescriptor& f : image_.Fields) {
        if (f.Type != etBlob || !f.IsStored() || slot[f.Offset] != 1) continue;
        const int32_t first = GetI32(slot.data() + f.Offset + 1);
        std::set<uint32_t> blocks;
        std::optional<std::string> damage;
        try {
          // Read as signed, so zero and negative references are caught before the conversion to
          // unsigned.
          damage = first <= 0 ? "reference " + std::to_string(first)
                              : ChainDamage(blob, n, static_cast<uint32_t>(first), taken, blocks);
        } catch (const EKELMAREngineError& e) {
          damage = std::string("a block cannot be read: ") + e.what();
        }
        if (!damage) {
          // Only a sound chain claims its blocks. Those of a damaged chain stay unclaimed and go
          // to the free list unless another value holds them.
          taken.insert(blocks.begin(), blocks.end());
          continue;
        }
        Change("record " + std::to_string(n) + ": field " + f.Name + ": BLOB chain damaged (" + *damage +
               "): the value is cleared");
        // Flag and reference are both zeroed, because a null value must have no stray bytes, as
        // RepairRecords requires.
        slot[f.Offset] = 0;
        PutI32(slot.data() + f.Offset + 1, 0);
      }
    }
    // Needs the blocks of all the records; run any earlier, it would free blocks still in use.
    RebuildFreeList(blob, taken);
    blob.CloseFile();
  }

  // Every block no value holds goes onto the free list, lowest offset first.
  void RebuildFreeList(TBlobFile& blob, const std::set<uint32_t>& taken) {
    std::set<uint32_t> before;
    bool sound = true;
    for (uint32_t offset = blob.FreeListHead(); offset != 0 && sound;) {
      // The insert comes last: it records the block only when the other tests pass, and fails on a
      // block already seen, which stops a loop.
      sound = offset >= kBlobHeaderSize && (offset - kBlobHeaderSize) % blob.BlockSize() == 0 &&
              offset < blob.EndOfFileOffset() && !taken.count(offset) && before.insert(offset).second;
      if (!sound) break;
      bool ok = true;
      TBlock* block = blob.GetBlock(offset, false, 1, ok);
      // The link is read while the block is still held, before the release.
      offset = block->Next;
      blob.ReleaseBlock(block);
    }
    std::set<uint32_t> free;
    // Steps back from the end one block at a time to the first block. This relies on the end lying
    // a whole number of blocks past the file header.
    for (uint32_t offset = blob.EndOfFileOffset(); offset > kBlobHeaderSize;) {
      offset -= blob.BlockSize();
      if (!taken.count(offset)) free.insert(offset);
    }
    // A list can be sound yet miss blocks, such as those of values just cleared, so it must also
    // hold exactly the unclaimed ones.
    if (sound && before == free) return;
    blob.ClearFreeList();
    // From the highest offset down, so the block freed last, the lowest, ends up at the head.
    for (auto it = free.rbegin(); it != free.rend(); ++it) {
      bool ok = true;
      TBlock* block = blob.GetBlock(*it, false, 1, ok);
      blob.FreeBlock(block);
      blob.ReleaseBlock(block);
    }
    Change("BLOB file: free list made anew over the " + std::to_string(free.size()) + " blocks no value holds");
  }

  // --- Index file ------------------------------------------------------------------

  void RebuildIndexFile() {
    // Opens the table again by name, so it reads the data file just written and not the image.
    TDataFile table;
    table.SetFileName(dataName_);
    table.SetExclusive(true);
    TIndexFileRebuild rebuild;
    rebuild.Indexes = indexes_;
    // Fits the rebuild's 0 to 100 between 60 and 85 of the whole: 50 gives 60 + 12 = 72.
    rebuild.OnProgress = [this](uint32_t, uint16_t percent) { Progress(60 + percent * 25 / 100); };
    std::vector<std::string> refusedBy;
    // Lets the rebuild go on past a record it cannot index and notes the index that refused it.
    // The entries are matched by position with DeletedSlots below, so the two must stay in the
    // same order.
    rebuild.OnDataLost = [&](TDataLossCause, const std::string& context, bool& carryOn, bool&) {
      refusedBy.push_back(context);
      carryOn = true;
    };
    TRestructureResult result;
    try {
      // The namespace is needed: the plain name would find this method.
      result = kelmar::RebuildIndexFile(table, rebuild);
    } catch (const EKELMAREngineError& e) {
      // Between closing the data file and this open the table is unlocked for a moment, and
      // another program can take it.
      if (e.ErrorCode() == errAccessDenied)
        throw std::runtime_error(
            "another program opened the table before its index file was rebuilt; the data "
            "and BLOB files are mended: run the repair again once the table is closed there");
      throw;
    }
    for (size_t i = 0; i < result.DeletedSlots.size(); ++i)
      Change("record " + std::to_string(result.DeletedSlots[i]) + ": its key is already in index " + refusedBy.at(i) +
             ": deleted");

    std::string names;
    for (size_t slot = 0; slot < indexes_.size(); ++slot) {
      // An absent primary index still has its place in the list but is not named.
      if (slot == kPrimaryIndexSlot && !HasPrimaryIndex()) continue;
      names += IndexDisplayName(static_cast<int>(slot), indexes_[slot]) + ", ";
    }
    // The image does not know of the records the rebuild deleted, so they are taken off: 10 active
    // slots and 2 refused records leave 8.
    uint32_t active = 0;
    for (uint32_t n = 1; n <= image_.Slots; ++n) active += image_.Active(n) ? 1 : 0;
    active -= static_cast<uint32_t>(result.DeletedSlots.size());
    Change("index file: made anew from the " + std::to_string(active) + " records: " + names +
           (HasPrimaryIndex() ? "the system index" : "no system index (no primary index)"));
    // Written only when the old count was wrong or unknown.
    if (!oldSummary_ || oldSummary_->RecordCount != static_cast<int32_t>(active))
      Change("index file: record count " +
             (oldSummary_ ? std::to_string(oldSummary_->RecordCount) : std::string("unknown")) + " set to " +
             std::to_string(active));
  }

  // These two are references to the caller's arguments, so a TTableRepair must not outlive the
  // call that makes it.
  const std::optional<TGivenIndexDefinitions>& given_;
  const TRepairProgress& progress_;
  int percentShown_ = 0;
  const std::string dataName_, indexName_, blobName_;
  TRepairReport report_;
  TDataImage image_;
  std::optional<TIndexHeaderSummary> oldSummary_;  // when the old header's definitions are used
  std::vector<TIndexDescriptor> indexes_;
};

}  // namespace

// Blank text means no fields and is allowed here, so callers that need one must check. "Last,
// First" gives two names without the space, while "Last,,First" is refused.
std::vector<std::string> ParseFieldList(const std::string& text) {
  std::vector<std::string> fields = Split(text, ',');
  if (fields.size() == 1 && fields[0].empty()) return {};
  for (const std::string& field : fields)
    if (field.empty()) throw std::invalid_argument("an empty field name in \"" + text + "\"");
  return fields;
}

// "ByName:Last,First:nocase:compress=2" gives the index ByName on Last and First,
// case-insensitive, with compression 2. Options may come in any order and case. Whether the fields
// exist is found out later, in FieldNumberOf.
TGivenIndex ParseGivenIndex(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts[0].empty())
    throw std::invalid_argument("\"" + text + "\": expected NAME:FIELD,FIELD[:option]...");
  TGivenIndex index;
  index.Name = parts[0];
  index.Fields = ParseFieldList(parts[1]);
  if (index.Fields.empty()) throw std::invalid_argument("\"" + text + "\": an index needs at least one field");
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string option = Upper(parts[i]);
    if (option == "UNIQUE") {
      index.Unique = true;
    } else if (option == "NOCASE") {
      index.CaseInsensitive = true;
    } else if (option == "DESCENDING") {
      // "COMPRESS=" has 9 characters, so the digit is at position 9. The size test comes first to
      // make that access valid, and it turns down "compress=12".
      index.Descending = true;
    } else if (option.size() == 10 && option.starts_with("COMPRESS=") && option[9] >= '0' && option[9] <= '3') {
      index.Compression = static_cast<uint8_t>(option[9] - '0');
    } else {
      throw std::invalid_argument("\"" + text + "\": unknown option " + parts[i] +
                                  " (unique, nocase, descending, compress=0..3)");
    }
  }
  return index;
}

std::optional<std::string> RepairObstacle(const std::string& dataPath,
                                          const std::optional<TGivenIndexDefinitions>& definition) {
  // The empty progress lives until the end of this statement, long enough for the reference kept
  // to it. Obstacle reports none.
  return TTableRepair(dataPath, definition, {}).Obstacle();
}

TRepairReport RepairTable(const std::string& dataPath, const std::optional<TGivenIndexDefinitions>& definition,
                          const TRepairProgress& progress) {
  // A new object for each call, so no report, image or progress carries over from an earlier
  // repair.
  return TTableRepair(dataPath, definition, progress).Run();
}

}  // namespace kbtool
