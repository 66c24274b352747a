/*
 * Copies a table's data, index and BLOB files into memory under read locks, then checks the copies
 * against each other and returns the findings as lines of text. The data file comes first: its
 * pass fills the field list, the slot counts and the set of deleted slots on which the index and
 * BLOB passes rely, and they are skipped when it finds the layout unusable. Those two passes
 * follow references from the headers and records, and note an owner for each page or block they
 * reach, so that double use, loops and orphans show up. Damage is collected as text, while a table
 * that cannot be opened or is encrypted ends in ECheckOpenError.
 */
#include "table_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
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
#include "lock_protocol.h"
#include "table_header.h"

namespace kbtool {
namespace {

using namespace kelmar;
using TBytes = std::vector<uint8_t>;

// --- Reading the files ---------------------------------------------------

class TOpenFile {
 public:
  // Only names the file. Opening is a separate step, so that a missing index or BLOB file can be
  // asked about with Exists and left unopened.
  explicit TOpenFile(const std::string& name) {
    file_.SetFileName(name);
    file_.SetReadOnly(true);
  }
  // Also runs when ReadTableImages is left by an exception, so a granted lock does not outlive the
  // snapshot. The lock goes first, while the file is still open.
  ~TOpenFile() {
    if (lockHeld_) ReleaseReadLock(file_, lockOffset_);
    try {
      file_.CloseFile();
    } catch (...) {  // nothing was written, so nothing can be lost
    }
  }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  bool Exists() { return file_.FileExists(); }
  void Open() { file_.OpenFile(); }
  void LockForReading() {
    if (!AcquireReadLock(file_, &lockOffset_))
      throw ECheckOpenError(file_.FileName() + ": another program keeps writing; no read lock was granted");
    // Set only after the lock was granted: the destructor must not release a lock that was
    // refused.
    lockHeld_ = true;
  }
  TBytes ReadAll() {
    const uint32_t size = file_.GetFileSize();
    TBytes bytes(size);
    file_.SeekFile(0, 0);
    // An empty file is not read at all. A short read shrinks the image to the bytes that arrived,
    // so the checks see a truncated file instead of zeros that were never on disk.
    const uint32_t got = size == 0 ? 0 : file_.ReadBytes(bytes.data(), size, true);
    bytes.resize(got);
    return bytes;
  }

 private:
  TFileHandler file_;
  uint32_t lockOffset_ = 0;
  bool lockHeld_ = false;
};

// --- Checking ---------------------------------------------------------------

bool IsKnownType(uint8_t type) {
  // The known codes are two ranges and two single values; a code in a gap between them is reported
  // as a problem by CheckDescriptors.
  return (type >= etString && type <= etVarBytes) || type == etCursor || type == etLargeInt ||
         (type >= etADT && type <= etDataSet);
}

// One checker serves one run: the members gather state from pass to pass and are not reset, and
// Run moves the findings out. It keeps a reference to the images, which must outlive it.
class TTableChecker {
 public:
  explicit TTableChecker(const TTableImages& images) : images_(images) {}

  std::vector<std::string> Run() {
    // A false result means the later passes would work from a layout or a language that cannot be
    // used. Problems in single records or in the free chain do not make it false, so the index and
    // BLOB files are still checked then.
    if (CheckDataFile()) {
      CheckIndexFile();
      CheckBlobFile();
    }
    return std::move(problems_);
  }

 private:
  // A record slot of the snapshot: its bytes when the data file holds it whole.
  std::span<const uint8_t> Slot(uint32_t n) const {
    // Slots count from 1, and a number outside the checked range gives an empty span. With
    // 100-byte records slot 3 starts 200 bytes after slotsAt_. The product is formed in size_t, so
    // that a large table does not overflow 32 bits.
    if (n < 1 || n > fileSlots_) return {};
    return std::span(images_.Data).subspan(slotsAt_ + size_t{n - 1} * recordSize_, recordSize_);
  }
  bool Active(uint32_t n) const {
    // Status byte 0 marks an active record. A slot outside the file counts as not active, so
    // callers may pass a number they have not checked.
    std::span<const uint8_t> slot = Slot(n);
    return !slot.empty() && slot[0] == 0;
  }

  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  // ---- Data file ----

  bool CheckDataFile() {
    const TBytes& data = images_.Data;
    // Nothing may be read from the header before this test, since Read takes the full header size
    // from the buffer.
    if (data.size() < kTableHeaderSize) {
      Problem("data file: " + std::to_string(data.size()) + " bytes, shorter than its 127-byte header (truncated)");
      return false;
    }
    header_.Read(data.data());
    // This is no finding about the table's health: the exception passes through Run, and the
    // caller gets no list at all.
    if (header_.Encrypted)
      throw ECheckOpenError(images_.DataName + ": an encrypted table; kbtool does not check those");
    // Cleared by findings that rule out the index and BLOB passes but still let the rest of the
    // data file be checked. Findings that make further reading impossible return at once.
    bool sound = true;
    if (header_.Version != kDataFileVersion) {
      Problem("data file: format version " + std::to_string(header_.Version) + ", expected 3");
      sound = false;
    }
    // The count sets both the start of the slots and the length of the descriptor loop, so it is
    // bounded before either is worked out.
    if (header_.FieldCount == 0 || header_.FieldCount > kMaxFields) {
      Problem("data file: the header counts " + std::to_string(header_.FieldCount) + " fields");
      return false;
    }
    // Zero is accepted here. A nonzero size that is too small leaves the result sound, because
    // only the BLOB pass depends on it and that pass stops itself at the same limit.
    if (header_.BlobBlockSize != 0 && header_.BlobBlockSize < kMinBlobBlockSize)
      Problem("data file: BLOB block size " + std::to_string(header_.BlobBlockSize) + ", below 64");
    // Language 0 needs no driver, and BuildLayout builds no collation table for it.
    if (header_.LanguageId != 0 && !LanguageInstalled(header_.LanguageId, header_.SortId)) {
      Problem("data file: language driver " + std::to_string(header_.LanguageId) + "/" +
              std::to_string(header_.SortId) + " is not installed; keys cannot be compared");
      sound = false;
    }
    // The descriptors follow the header directly and the record slots follow the descriptors, with
    // no gap between them.
    slotsAt_ = kTableHeaderSize + kFieldDescriptorSize * size_t{header_.FieldCount};
    if (data.size() < slotsAt_) {
      Problem("data file: ends inside its field descriptors (truncated)");
      return false;
    }
    // The order of these four is fixed. The descriptors give the record size, the slot area
    // divides by it to find the slot counts, the records pass uses those counts and fills
    // deleted_, and the free chain is compared with deleted_.
    if (!CheckDescriptors()) return false;
    CheckSlotArea();
    CheckRecords();
    CheckFreeChain();
    return sound;
  }

  // Recomputes the record layout from the descriptors and compares it with what they and the
  // header claim. Each field placed in the running layout takes one null flag byte and then its
  // physical size: two such fields of 4 and 10 bytes begin 0 and 5 bytes after the record header
  // and add 16 bytes to the record.
  bool CheckDescriptors() {
    uint32_t running = kRecordHeaderSize;
    int blobFields = 0;
    int32_t computedArea = 0;
    bool sound = true;
    std::set<std::string> names;
    for (uint16_t i = 0; i < header_.FieldCount; ++i) {
      TFieldDescriptor f;
      f.Read(images_.Data.data() + kTableHeaderSize + kFieldDescriptorSize * size_t{i});
      const std::string which = "field " + std::to_string(i + 1) + " (" + f.Name + "): ";
      // A wrong descriptor makes the layout unsound, and the record, index and BLOB checks are
      // then not reached. The loop still goes on, so that one run reports the faults of all
      // descriptors.
      auto fail = [&](const std::string& what) {
        Problem("data file: " + which + what);
        sound = false;
      };
      if (f.FieldNumber != i + 1) fail("descriptor numbered " + std::to_string(f.FieldNumber));
      if (f.Name.empty() || !IsNameLetter(static_cast<unsigned char>(f.Name[0]))) fail("not a field name");
      std::string upper = f.Name;
      // Folds the letters a to z only, so that "Total" and "TOTAL" count as the same name.
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (!names.insert(upper).second) fail("a second field of that name");
      if (!IsKnownType(f.Type)) fail("type code " + std::to_string(f.Type));
      if (f.Size > kMaxDeclaredSize) fail("size " + std::to_string(f.Size) + " above 250");
      if (f.PhysicalSize != PhysicalSize(f.Type, f.Size))
        fail("physical size " + std::to_string(f.PhysicalSize) + ", its type and size give " +
             std::to_string(PhysicalSize(f.Type, f.Size)));
      if (f.Type == etBlob) ++blobFields;
      if (f.IsAutoInc()) {
        // An auto-increment field has a fixed offset and adds nothing to the running layout.
        if (f.Offset != kAutoIncOffset) fail("auto-increment field at offset " + std::to_string(f.Offset));
      } else if (f.Computed) {
        // A computed field has no place in the record. Its size and flag byte are summed apart,
        // for the comparison with the header's computed area below.
        if (f.Offset != 0) fail("computed field at offset " + std::to_string(f.Offset));
        computedArea += f.PhysicalSize + 1;
      } else {
        if (f.Offset != running)
          fail("at record offset " + std::to_string(f.Offset) + ", expected " + std::to_string(running));
        // Advances from the expected offset, not from the one in the descriptor, so a single wrong
        // offset does not make the fields after it look misplaced too.
        running += f.PhysicalSize + 1u;
      }
      fields_.push_back(std::move(f));
    }
    // The two must agree exactly: CheckRecords cuts field values out of a slot by these offsets,
    // and a smaller record size would let them run past its end.
    if (running != header_.RecordSize) {
      Problem("data file: record size " + std::to_string(header_.RecordSize) + ", the fields give " +
              std::to_string(running));
      sound = false;
    }
    // A wrong BLOB count or computed area in the header does not move any field, so neither of
    // these two findings stops the check.
    if (blobFields != header_.BlobFieldCount)
      Problem("data file: the header counts " + std::to_string(header_.BlobFieldCount) + " BLOB fields, there are " +
              std::to_string(blobFields));
    if (computedArea != header_.ComputedAreaSize)
      Problem("data file: computed-field area " + std::to_string(header_.ComputedAreaSize) + ", the fields give " +
              std::to_string(computedArea));
    recordSize_ = header_.RecordSize;
    // Rests on the descriptors, not on the header's count, so a wrong count cannot switch the BLOB
    // pass off.
    hasBlobFields_ = blobFields > 0;
    // Without a sound layout no record can be read.
    return sound && recordSize_ >= kRecordHeaderSize;
  }

  // Compares the slots the file has room for with those the header counts. With 50-byte records, a
  // next record number of 11 and 480 bytes of slots, the header counts 10 slots and the file holds
  // 9 whole ones with 30 bytes left over; both facts are reported and 9 slots are checked.
  void CheckSlotArea() {
    const size_t area = images_.Data.size() - slotsAt_;
    fileSlots_ = static_cast<uint32_t>(area / recordSize_);
    // A next record number of zero or below gives no slots, where a plain subtraction and cast
    // could give a huge count.
    headerSlots_ = header_.NextRecordNumber > 0 ? static_cast<uint32_t>(header_.NextRecordNumber - 1) : 0;
    if (header_.NextRecordNumber < 1)
      Problem("data file: next record number " + std::to_string(header_.NextRecordNumber));
    if (area % recordSize_ != 0)
      Problem("data file: ends " + std::to_string(area % recordSize_) + " bytes into record slot " +
              std::to_string(fileSlots_ + 1) + ", whose slots are " + std::to_string(recordSize_) +
              " bytes (truncated or cut short)");
    if (fileSlots_ < headerSlots_)
      Problem("data file: holds " + std::to_string(fileSlots_) + " whole record slots, the header counts " +
              std::to_string(headerSlots_) + " (truncated)");
    else if (fileSlots_ > headerSlots_)
      Problem("data file: holds " + std::to_string(fileSlots_) + " record slots, the header counts only " +
              std::to_string(headerSlots_));
    // From here on slots 1 to fileSlots_ are both present and counted. Numbers above that, up to
    // headerSlots_, were lost with the end of the file, which later messages tell apart from
    // numbers the table never had. Slots beyond the header's count are not examined.
    fileSlots_ = std::min(fileSlots_, headerSlots_);
  }

  void CheckRecords() {
    for (uint32_t n = 1; n <= fileSlots_; ++n) {
      std::span<const uint8_t> slot = Slot(n);
      const std::string which = "record " + std::to_string(n) + ": ";
      if (slot[0] == 1) {
        // Kept for CheckFreeChain, which expects these slots on the chain. A slot with an unknown
        // status byte is neither put here nor counted as active.
        deleted_.insert(n);
        continue;
      }
      if (slot[0] != 0) {
        Problem(which + "status byte " + std::to_string(slot[0]) + ", neither active nor deleted");
        continue;
      }
      // Counted whatever is found wrong inside the record, because the index file's record count
      // is compared with it.
      ++activeCount_;
      // In an active slot the four bytes after the status byte hold the slot's own number. In a
      // deleted slot the same bytes link to the next free slot.
      if (GetU32(slot.data() + 1) != n)
        Problem(which + "names slot " + std::to_string(GetU32(slot.data() + 1)) + " as its own");
      for (const TFieldDescriptor& f : fields_) {
        if (!f.IsStored()) continue;
        const uint8_t flag = slot[f.Offset];
        std::span<const uint8_t> value = slot.subspan(f.Offset + 1u, f.PhysicalSize);
        // The flag is 0 for null and 1 for a value. A null field must have only zero bytes, and a
        // BLOB field with a value must hold a positive reference, since CheckBlobFile follows no
        // other.
        if (flag > 1) {
          Problem(which + "field " + f.Name + ": null flag " + std::to_string(flag));
        } else if (flag == 0 && std::any_of(value.begin(), value.end(), [](uint8_t b) { return b != 0; })) {
          Problem(which + "field " + f.Name + ": null, yet its value bytes are not zero");
        } else if (flag == 1 && f.Type == etBlob && GetI32(value.data()) <= 0) {
          Problem(which + "field " + f.Name + ": BLOB reference " + std::to_string(GetI32(value.data())));
        }
      }
    }
  }

  // Follows the links from the header's first free slot until a link of 0. The set both ends a
  // looping chain and serves afterwards to find deleted slots the chain misses.
  void CheckFreeChain() {
    std::set<uint32_t> chain;
    for (uint32_t n = header_.FirstFreeSlot; n != 0;) {
      // Tested before the file's own end, so that a number the table never had is not blamed on
      // truncation. The chain stops here, but the deleted slots are still compared with the part
      // already walked.
      if (n > headerSlots_) {
        Problem("free chain: slot " + std::to_string(n) + " beyond the table's " + std::to_string(headerSlots_) +
                " slots");
        break;
      }
      if (n > fileSlots_) {
        // The rest of the chain went with the end of the file.
        Problem("free chain: slot " + std::to_string(n) + " lies beyond the end of the data file");
        // Returns instead of breaking: the links beyond this point are gone, so deleted slots
        // missing from the walked part prove nothing.
        return;
      }
      if (!chain.insert(n).second) {
        Problem("free chain: loops back to slot " + std::to_string(n));
        break;
      }
      if (!deleted_.count(n)) Problem("free chain: slot " + std::to_string(n) + " is not a deleted record");
      // The link is followed even from a slot that is not deleted. An active slot 7 that holds its
      // own number there leads back to 7, and the next round reports a loop.
      n = GetU32(Slot(n).data() + 1);
    }
    // Without a primary index deleted slots are never reused, and the engine
    // keeps only the last one as the chain's head.
    const bool noPrimary = images_.Index && images_.Index->size() >= kIndexHeaderSize && (*images_.Index)[3978] != 0;
    // The flag was taken straight from the index image because noPrimaryIndex_ is not set until
    // CheckIndexFile runs. When the index file is missing or too short, the deleted slots are
    // still compared with the chain.
    if (noPrimary) return;
    for (uint32_t n : deleted_)
      if (!chain.count(n)) Problem("free chain: deleted slot " + std::to_string(n) + " is not on it");
  }

  // ---- Index file ----

  struct TIndexSlot {
    // Position of the descriptor in the index header. Slot 0 is the primary index, the secondary
    // indexes follow from 1, and kSystemIndexSlot is the system index.
    int Slot = 0;
    TIndexDescriptor Descriptor;
    TKeyLayout Layout;
    std::string Name;
  };

  // Reads the header, then the trees, then the free lists, and last looks for pages nobody
  // claimed. Each page below the end-of-file offset must belong to exactly one tree or free list.
  // Header values that would make the page grid or the slot numbers meaningless end the pass
  // early.
  void CheckIndexFile() {
    if (!images_.Index) {
      Problem("index file: " + images_.IndexName + " is missing");
      return;
    }
    const TBytes& index = *images_.Index;
    if (index.size() < kIndexHeaderSize) {
      Problem("index file: " + std::to_string(index.size()) + " bytes, shorter than its 4096-byte header (truncated)");
      return;
    }
    const uint8_t* h = index.data();
    if (h[8] != kIndexFileVersion) {
      Problem("index file: format version " + std::to_string(h[8]) + ", expected 3");
      return;
    }
    endOfFile_ = GetI32(h + 9);
    const int secondaryCount = h[13];
    const int32_t recordCount = GetI32(h + 3974);
    noPrimaryIndex_ = h[3978] != 0;
    // The page table below is sized from this offset, so it must cover at least the header and end
    // on a page boundary.
    if (endOfFile_ < static_cast<int32_t>(kIndexHeaderSize) || endOfFile_ % static_cast<int32_t>(kIndexPageSize) != 0) {
      Problem("index file: end-of-file offset " + std::to_string(endOfFile_) + " is not on the page grid");
      return;
    }
    // Reported without stopping: PageImage tests each page against the bytes really present, so
    // the surviving pages are still checked.
    if (static_cast<size_t>(endOfFile_) > index.size())
      Problem("index file: end-of-file offset " + std::to_string(endOfFile_) + " beyond the file's " +
              std::to_string(index.size()) + " bytes (truncated)");
    if (recordCount != static_cast<int32_t>(activeCount_))
      Problem("index file: record count " + std::to_string(recordCount) + ", the data file has " +
              std::to_string(activeCount_) + " active records");
    if (secondaryCount > kMaxSecondaryIndexes) {
      Problem("index file: " + std::to_string(secondaryCount) + " secondary indexes, at most 30");
      return;
    }
    std::array<TIndexDescriptor, kIndexSlotCount> descriptors;
    for (int slot = 0; slot < kIndexSlotCount; ++slot)
      descriptors[static_cast<size_t>(slot)].Read(h + 14 + kIndexDescriptorSize * static_cast<size_t>(slot));

    // The header takes the first place on the page grid, so an end offset of five pages leaves
    // four entries here. An empty string means the page has not been claimed.
    pageOwner_.assign(static_cast<size_t>(endOfFile_ / static_cast<int32_t>(kIndexPageSize) - 1), std::string());
    std::vector<TIndexSlot> trees;
    std::set<std::string> names;
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
      const TIndexDescriptor& d = descriptors[static_cast<size_t>(slot)];
      // The system index is expected even in a table without a primary index, and the secondary
      // indexes fill the slots from 1 without gaps.
      const bool used =
          slot == kSystemIndexSlot || (slot == 0 && !noPrimaryIndex_) || (slot >= 1 && slot <= secondaryCount);
      if (!used) {
        if (d.FieldCount != 0 || d.Root != 0)
          Problem("index file: unused slot " + std::to_string(slot) + " holds an index");
        continue;
      }
      TIndexSlot tree;
      tree.Slot = slot;
      tree.Descriptor = d;
      tree.Name = slot == kSystemIndexSlot ? std::string(kSystemIndexName) : IndexDisplayName(slot, d);
      if (slot >= 1 && slot <= secondaryCount) {
        // Only secondary indexes have their names checked here, and names that differ only in the
        // case of a to z count as equal.
        std::string upper = d.Name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (d.Name.empty() || !IsNameLetter(static_cast<unsigned char>(d.Name[0])))
          Problem("index slot " + std::to_string(slot) + ": \"" + d.Name + "\" is not an index name");
        if (!names.insert(upper).second)
          Problem("index slot " + std::to_string(slot) + ": a second index named " + d.Name);
      }
      // An index whose layout cannot be built is not walked, so its pages stay unclaimed and can
      // turn up again among the unowned pages below.
      if (BuildLayout(tree)) trees.push_back(std::move(tree));
    }
    // The trees claim their pages before the free lists do. A page found in both is therefore
    // reported by the free list, with the index named as its other user.
    for (const TIndexSlot& tree : trees) CheckTree(tree);
    // Covers the unused slots as well, since a free list can hang on a slot that has no index.
    for (int slot = 0; slot < kIndexSlotCount; ++slot)
      CheckFreePages(slot, descriptors[static_cast<size_t>(slot)].FreePageList);
    size_t unowned = 0;
    for (size_t k = 0; k < pageOwner_.size(); ++k) {
      if (!pageOwner_[k].empty()) continue;
      // The first ten pages are named one by one; beyond that a single line gives the total, so
      // that a badly damaged file does not flood the report.
      if (++unowned <= 10)
        Problem("index file: page " + std::to_string(PageOffset(k)) + " belongs to no index and to no free list");
    }
    if (unowned > 10)
      Problem("index file: " + std::to_string(unowned) + " pages in all belong to no index and to no free list");
  }

  // Inverse of the index computed in ClaimPage: entry 0 is the page right after the header's place
  // on the grid.
  static int32_t PageOffset(size_t k) { return static_cast<int32_t>((k + 1) * kIndexPageSize); }

  // Turns a descriptor into the layout with which the keys are unpacked, compared and rebuilt. On
  // false the layout may be half filled and must not be used.
  bool BuildLayout(TIndexSlot& tree) {
    const TIndexDescriptor& d = tree.Descriptor;
    const std::string which = "index " + tree.Name + ": ";
    TKeyLayout& layout = tree.Layout;
    layout.KeyLength = d.KeyLength;
    // The system index has no key fields, so its descriptor is compared with fixed values and its
    // layout needs no segments.
    if (tree.Slot == kSystemIndexSlot) {
      layout.SystemIndex = true;
      if (d.Name != kSystemIndexName || d.KeyLength != kSystemIndexKeyLength || d.FieldCount != 0 ||
          d.Compression != 0) {
        Problem(which + "the system index's descriptor is not name \"Sys Deleted\", key length 5, no fields");
        return false;
      }
      return true;
    }
    if (d.FieldCount == 0 || d.FieldCount > kMaxIndexFields) {
      Problem(which + std::to_string(d.FieldCount) + " key fields");
      return false;
    }
    std::vector<TIndexFieldInfo> info;
    // Lists all the fields, not just the key fields, because the descriptor picks them by field
    // number, which is the position here plus one.
    for (const TFieldDescriptor& f : fields_)
      info.push_back(
          {f.Type, f.PhysicalSize, f.SubType, f.IsAutoInc() ? uint32_t{kAutoIncOffset} : uint32_t{f.Offset}});
    for (int i = 0; i < d.FieldCount; ++i) {
      const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
      // Field numbers count from 1, so both 0 and a number past the last field must be turned away
      // before fields_ is indexed.
      if (number < 1 || number > fields_.size()) {
        Problem(which + "key field number " + std::to_string(number) + " names no field");
        return false;
      }
      const TFieldDescriptor& f = fields_[number - 1u];
      // Neither has a value in the record that could form a key: a BLOB field holds a reference
      // there and a computed field holds nothing.
      if (f.Type == etBlob || f.Computed) {
        Problem(which + "key field " + f.Name + " cannot be indexed");
        return false;
      }
      TKeySegment segment;
      segment.Type = f.Type;
      segment.SubType = f.SubType;
      segment.RecordOffset = info[number - 1u].RecordOffset;
      segment.Size = f.PhysicalSize;
      segment.Descending = d.FieldDescending[static_cast<size_t>(i)];
      layout.Segments.push_back(segment);
    }
    layout.Descending = d.Descending;
    layout.CaseInsensitive = d.CaseInsensitive;
    // The primary index counts as unique even when its descriptor does not say so. An index that
    // is not unique carries a row id after its key fields, which is why the two flags are
    // opposites.
    layout.Unique = d.Unique || tree.Slot == kPrimaryIndexSlot;
    layout.RowIdSuffix = !layout.Unique;
    layout.LanguageId = header_.LanguageId;
    layout.SortId = header_.SortId;
    if (header_.LanguageId != 0) layout.Collation = BuildCollationTable(header_.LanguageId, header_.SortId);
    // The key length is worked out again from the fields and must match the descriptor, because
    // the stored length decides how the entries of a page are cut apart.
    const uint32_t expected = StoredKeyLength(KeyFieldBytes(d, info), tree.Slot != 0, layout.Unique);
    if (d.KeyLength != expected) {
      Problem(which + "key length " + std::to_string(d.KeyLength) + ", its fields give " + std::to_string(expected));
      return false;
    }
    if (d.Compression > kcLeadingAndTrailing) {
      Problem(which + "key compression " + std::to_string(d.Compression));
      return false;
    }
    // ValidateKeyLayout reports a bad layout by throwing. Here that becomes a finding about one
    // index, and the others are still checked.
    try {
      ValidateKeyLayout(layout);
    } catch (const std::invalid_argument&) {
      Problem(which + "its key does not fit its fields");
      return false;
    }
    return true;
  }

  // The page's image when the offset is a page of the file.
  std::optional<std::span<const uint8_t, kPageImageSize>> PageImage(int32_t offset, const std::string& which) {
    const TBytes& index = *images_.Index;
    // References are signed, so a negative one fails here as well and does not reach the cast to
    // size_t below.
    if (offset < static_cast<int32_t>(kIndexHeaderSize) || offset % static_cast<int32_t>(kIndexPageSize) != 0) {
      Problem(which + "page reference " + std::to_string(offset) + " is not on the page grid");
      return std::nullopt;
    }
    // Two ends count: the one the header states, which also bounds pageOwner_, and the end of the
    // bytes read, which comes earlier in a truncated file.
    if (offset >= endOfFile_ || static_cast<size_t>(offset) + kPageImageSize > index.size()) {
      Problem(which + "page reference " + std::to_string(offset) + " beyond the end of the index file");
      return std::nullopt;
    }
    return std::span<const uint8_t, kPageImageSize>(index.data() + offset, kPageImageSize);
  }

  // Marks a page as used by owner; false when it already was.
  bool ClaimPage(int32_t offset, const std::string& owner, const std::string& which) {
    // The offset must have passed PageImage, or the index could fall outside pageOwner_. The page
    // three page sizes into the file has entry 2.
    std::string& current = pageOwner_[static_cast<size_t>(offset / static_cast<int32_t>(kIndexPageSize) - 1)];
    if (!current.empty()) {
      Problem(which + "page " + std::to_string(offset) + " is used twice (also by " + current + ")");
      // Refusing a second claim is also what ends a loop: a child reference back to an ancestor,
      // or a free list that bites its tail, stops here.
      return false;
    }
    current = owner;
    return true;
  }

  // A copy of one leaf entry. Page and Entry serve only to say in a message where the key was
  // found.
  struct TLeafKey {
    TBytes Key;
    uint32_t Record = 0;
    int32_t Page = 0;
    size_t Entry = 0;
  };

  // What VisitPage gathers on its way down, for the checks that need the whole tree at once.
  // Levels holds the page offsets of each depth from left to right, Links the sibling links stored
  // in each page, and Keys the leaf entries in tree order.
  struct TTreeWalk {
    const TIndexSlot* Tree = nullptr;
    TPageFormat Format;
    std::string Which;
    int LeafDepth = -1;
    std::vector<std::vector<int32_t>> Levels;
    std::map<int32_t, std::pair<int32_t, int32_t>> Links;
    std::vector<TLeafKey> Keys;
  };

  // What the parent's entry claims about a child: the number of keys below it and the first of
  // them.
  struct TSubtree {
    int64_t Count = 0;
    TBytes FirstKey;
  };

  // Visits a page and then its children from left to right, and returns what the parent has to
  // compare. No value means that the page could not be used; the reason has been reported by then,
  // and the parent makes no comparison for that child.
  std::optional<TSubtree> VisitPage(TTreeWalk& walk, int32_t offset, size_t depth) {
    if (depth >= static_cast<size_t>(kMaxTreeDepth)) {
      Problem(walk.Which + "deeper than " + std::to_string(kMaxTreeDepth) + " levels");
      return std::nullopt;
    }
    auto image = PageImage(offset, walk.Which);
    if (!image || !ClaimPage(offset, walk.Tree->Name, walk.Which)) return std::nullopt;
    const std::string where = walk.Which + "page " + std::to_string(offset) + ": ";
    // The type byte decides how the entries are read, so an unknown one is refused before
    // UnpackPage sees the page.
    if ((*image)[0] > ptRootLeaf) {
      Problem(where + "page type " + std::to_string((*image)[0]));
      return std::nullopt;
    }
    TIndexPage page;
    try {
      page = UnpackPage(*image, walk.Format, images_.IndexName);
    } catch (const std::exception&) {
      Problem(where + "its entries cannot be read (count, packed size or compression counts out of range)");
      return std::nullopt;
    }
    const bool root = depth == 0;
    if (page.IsRoot() != root)
      Problem(where + (root ? "the root has the page type of a page below the root"
                            : "a page below the root has a root page type"));
    if (root && (page.Previous != 0 || page.Next != 0)) Problem(where + "the root has sibling links");
    // An overfull page whose entries could be read is reported and still walked, so that the pages
    // below it are checked too.
    if (ExceedsCapacity(page))
      Problem(where + std::to_string(page.Count()) + " entries, " + std::to_string(PackedSize(page)) +
              " packed bytes: over the page's capacity of " +
              std::to_string(page.IsLeaf() ? LeafCapacity(page.KeyLength()) : InteriorCapacity(page.KeyLength())) +
              " entries");
    if (walk.Levels.size() <= depth) walk.Levels.resize(depth + 1);
    // Recorded before the children are visited, which gives each level its order from left to
    // right. An unreadable page does not get this far, so its neighbours' sibling links can be
    // reported as well.
    walk.Levels[depth].push_back(offset);
    walk.Links[offset] = {page.Previous, page.Next};

    TSubtree subtree;
    if (page.IsLeaf()) {
      // The first leaf reached sets the depth, and all later leaves are measured against it.
      if (walk.LeafDepth < 0) walk.LeafDepth = static_cast<int>(depth);
      if (walk.LeafDepth != static_cast<int>(depth)) Problem(where + "a leaf at another depth than the other leaves");
      if (page.Empty()) Problem(where + "an empty leaf in the tree");
      for (size_t i = 0; i < page.Count(); ++i)
        walk.Keys.push_back(
            {TBytes(page.Key(i).begin(), page.Key(i).end()), static_cast<uint32_t>(page.Reference(i)), offset, i});
      subtree.Count = static_cast<int64_t>(page.Count());
      if (!page.Empty()) subtree.FirstKey.assign(page.Key(0).begin(), page.Key(0).end());
      return subtree;
    }
    if (page.Empty()) {
      Problem(where + "an interior page without entries");
      return std::nullopt;
    }
    for (size_t i = 0; i < page.Count(); ++i) {
      const int32_t child = page.Reference(i);
      std::optional<TSubtree> below = VisitPage(walk, child, depth + 1);
      if (!below) {
        // Takes over the count the entry claims for a child that could not be read. With entries
        // of 40 and 35 keys and the second child unreadable, the total stays 75, and the pages
        // above are not reported for the same damage.
        subtree.Count += page.SubtreeCount(i);
        continue;
      }
      const std::string entry = where + "entry " + std::to_string(i) + ": ";
      if (below->Count != page.SubtreeCount(i))
        Problem(entry + "subtree count " + std::to_string(page.SubtreeCount(i)) + ", but child page " +
                std::to_string(child) + " holds " + std::to_string(below->Count) + " keys");
      // Compares length as well as bytes, so an empty child leaf, which has no first key, is
      // reported here too.
      if (!std::equal(below->FirstKey.begin(), below->FirstKey.end(), page.Key(i).begin(), page.Key(i).end()))
        Problem(entry + "separator key is not the first key of child page " + std::to_string(child));
      // The first key of the leftmost child is the first key of the whole subtree, and the entry
      // one level up must repeat it.
      if (i == 0) subtree.FirstKey = below->FirstKey;
      subtree.Count += below->Count;
    }
    return subtree;
  }

  void CheckTree(const TIndexSlot& tree) {
    TTreeWalk walk;
    walk.Tree = &tree;
    walk.Format = PageFormatOf(tree.Layout, tree.Descriptor.Compression);
    walk.Which = "index " + tree.Name + ": ";
    // A root of 0 is an index without pages. The key checks below still run, and report a missing
    // key for records that should have one.
    if (tree.Descriptor.Root != 0) VisitPage(walk, tree.Descriptor.Root, 0);

    for (const std::vector<int32_t>& level : walk.Levels) {
      for (size_t i = 0; i < level.size(); ++i) {
        const auto [previous, next] = walk.Links[level[i]];
        // The expected neighbours come from the walk, not from the links. On a level with the
        // pages A, B and C, page B must name A and C, A has 0 before it and C has 0 after it.
        const int32_t expectedPrevious = i == 0 ? 0 : level[i - 1];
        const int32_t expectedNext = i + 1 == level.size() ? 0 : level[i + 1];
        const std::string where = walk.Which + "page " + std::to_string(level[i]) + ": ";
        if (previous != expectedPrevious)
          Problem(where + "previous sibling link " + std::to_string(previous) +
                  ", but the page before it on its level is " + std::to_string(expectedPrevious));
        if (next != expectedNext)
          Problem(where + "next sibling link " + std::to_string(next) + ", but the page after it on its level is " +
                  std::to_string(expectedNext));
      }
    }
    // Compares neighbours across page borders too, since Keys runs through all the leaves in
    // order. Equal keys are allowed only in an index that is not unique.
    for (size_t i = 1; i < walk.Keys.size(); ++i) {
      const int order = CompareKeys(walk.Keys[i - 1].Key, walk.Keys[i].Key, tree.Layout);
      if (order < 0 || (order == 0 && !tree.Layout.Unique)) continue;
      Problem(walk.Which + "page " + std::to_string(walk.Keys[i].Page) + " entry " +
              std::to_string(walk.Keys[i].Entry) +
              (order > 0 ? ": key out of order" : ": the same key as the entry before it in a unique index"));
    }
    if (tree.Slot == kSystemIndexSlot)
      CheckSystemKeys(walk);
    else
      CheckRecordKeys(walk);
  }

  // One key per active record, each the key built from its record.
  void CheckRecordKeys(const TTreeWalk& walk) {
    const TKeyLayout& layout = walk.Tree->Layout;
    // Records whose key has been met. It uncovers a second key for the same record, and after the
    // loop the records that have none.
    std::set<uint32_t> keyed;
    TBytes built(layout.KeyLength);
    size_t reported = 0;
    // Counts all the problems but passes on only the first 20; the total is given at the end when
    // there were more.
    auto problem = [&](const std::string& text) {
      if (++reported <= 20) Problem(text);
    };
    for (const TLeafKey& k : walk.Keys) {
      const std::string where =
          walk.Which + "page " + std::to_string(k.Page) + " entry " + std::to_string(k.Entry) + ": ";
      // The order of these tests chooses the message. With 10 slots in the header and 9 in the
      // file, a key of record 11 is outside the table, while a key of record 10 points at a record
      // cut off with the file's end.
      if (k.Record < 1 || k.Record > headerSlots_) {
        problem(where + "record number " + std::to_string(k.Record) + " outside the table");
        continue;
      }
      if (k.Record > fileSlots_) {
        problem(where + "record " + std::to_string(k.Record) + " lies beyond the end of the data file");
        continue;
      }
      if (!Active(k.Record)) {
        problem(where + "key of record " + std::to_string(k.Record) + ", which is not active");
        continue;
      }
      if (!keyed.insert(k.Record).second) {
        problem(where + "a second key of record " + std::to_string(k.Record));
        continue;
      }
      // Rebuilds the key from the record's bytes and compares it whole, so a key left behind by an
      // earlier value of the record is found even when it sorts correctly.
      BuildKey(layout, Slot(k.Record), built);
      if (built != k.Key)
        problem(where + "the key of record " + std::to_string(k.Record) +
                " differs from the key built from the record");
    }
    // The loop above went from keys to records; this one goes the other way and finds active
    // records the index does not reach. Deleted slots need no key here.
    for (uint32_t n = 1; n <= fileSlots_; ++n)
      if (Active(n) && !keyed.count(n)) problem(walk.Which + "no key of record " + std::to_string(n));
    if (reported > 20) Problem(walk.Which + std::to_string(reported) + " key problems in all");
  }

  // While the table has a primary index: one key per record slot, its
  // status and row id.
  void CheckSystemKeys(const TTreeWalk& walk) {
    // Only the comparison with the record slots is left out; the tree's pages, links and key order
    // have been checked by then.
    if (noPrimaryIndex_) return;
    std::set<uint32_t> keyed;
    std::array<uint8_t, kSystemKeyLength> built{};
    size_t reported = 0;
    auto problem = [&](const std::string& text) {
      if (++reported <= 20) Problem(text);
    };
    for (const TLeafKey& k : walk.Keys) {
      const std::string where =
          walk.Which + "page " + std::to_string(k.Page) + " entry " + std::to_string(k.Entry) + ": ";
      if (k.Record < 1 || k.Record > headerSlots_) {
        problem(where + "record number " + std::to_string(k.Record) + " outside the table");
        continue;
      }
      if (k.Record > fileSlots_) {
        problem(where + "record " + std::to_string(k.Record) + " lies beyond the end of the data file");
        continue;
      }
      // Unlike CheckRecordKeys there is no test for an active record: deleted slots have a key in
      // this index too, with their status in it.
      if (!keyed.insert(k.Record).second) {
        problem(where + "a second key of record " + std::to_string(k.Record));
        continue;
      }
      std::span<const uint8_t> slot = Slot(k.Record);
      BuildSystemKey(slot[0], GetI32(slot.data() + kRecordRowIdOffset), built);
      if (!std::equal(built.begin(), built.end(), k.Key.begin(), k.Key.end()))
        problem(where + "the key of record " + std::to_string(k.Record) + " is not its status and row id");
    }
    // Runs over the slots whatever their status.
    for (uint32_t n = 1; n <= fileSlots_; ++n)
      if (!keyed.count(n)) problem(walk.Which + "no key of record slot " + std::to_string(n));
    if (reported > 20) Problem(walk.Which + std::to_string(reported) + " key problems in all");
  }

  void CheckFreePages(int slot, int32_t head) {
    const std::string owner = "the free list of slot " + std::to_string(slot);
    const std::string which = "index file: " + owner + ": ";
    for (int32_t offset = head; offset != 0;) {
      auto image = PageImage(offset, which);
      // Returns at the first reference that is off the grid, past the end or already claimed,
      // since the rest of the list cannot be trusted. The pages not reached are then left without
      // an owner.
      if (!image || !ClaimPage(offset, owner, which)) return;
      // A free page must have an entry count of 0, but its link is followed even when it has not.
      if (GetU16(image->data() + 1) != 0) Problem(which + "page " + std::to_string(offset) + " holds entries");
      offset = GetI32(image->data() + 7);
    }
  }

  // ---- BLOB file ----

  void CheckBlobFile() {
    // A table without BLOB fields needs no BLOB file, and one that exists all the same is not
    // looked at.
    if (!hasBlobFields_) return;
    if (!images_.Blob) {
      Problem("BLOB file: " + images_.BlobName + " is missing");
      return;
    }
    const TBytes& blob = *images_.Blob;
    if (blob.size() < kBlobHeaderSize) {
      Problem("BLOB file: " + std::to_string(blob.size()) + " bytes, shorter than its 512-byte header (truncated)");
      return;
    }
    if (blob[8] != kBlobFileVersion) {
      Problem("BLOB file: format version " + std::to_string(blob[8]) + ", expected 3");
      return;
    }
    blockSize_ = header_.EffectiveBlobBlockSize();
    if (blockSize_ < kMinBlobBlockSize) return;  // reported with the data header
    // The bytes of a value that fit into one block once its header is taken off. CheckChain
    // computes block counts from it, so it has to be above zero.
    dataSize_ = blockSize_ - kBlobBlockHeaderSize;
    blobEnd_ = GetU32(blob.data() + 13);
    // The lower limit is tested first because the subtraction is unsigned and would wrap. With
    // 64-byte blocks an end of 640 leaves two blocks after the 512-byte header, while 650 is not
    // on the grid.
    if (blobEnd_ < kBlobHeaderSize || (blobEnd_ - kBlobHeaderSize) % blockSize_ != 0) {
      Problem("BLOB file: end-of-file offset " + std::to_string(blobEnd_) + " is not on the block grid");
      return;
    }
    if (blobEnd_ > blob.size())
      Problem("BLOB file: end-of-file offset " + std::to_string(blobEnd_) + " beyond the file's " +
              std::to_string(blob.size()) + " bytes (truncated)");
    blockUse_.assign((blobEnd_ - kBlobHeaderSize) / blockSize_, std::string());
    for (uint32_t n = 1; n <= fileSlots_; ++n) {
      // The values of deleted records are not followed, so their blocks have to be on the free
      // list to count as owned.
      if (!Active(n)) continue;
      for (const TFieldDescriptor& f : fields_) {
        if (f.Type != etBlob || f.Computed) continue;
        std::span<const uint8_t> slot = Slot(n);
        const int32_t first = GetI32(slot.data() + f.Offset + 1);
        // References of zero or below were reported by CheckRecords and are passed over in
        // silence.
        if (slot[f.Offset] == 1 && first > 0) CheckChain(n, f, static_cast<uint32_t>(first));
      }
    }
    // Comes after the values, so a block that is both in use and free is reported under the free
    // list, with the record and field that hold it.
    CheckFreeBlocks(GetU32(blob.data() + 9));
    size_t unowned = 0;
    for (size_t k = 0; k < blockUse_.size(); ++k) {
      if (!blockUse_[k].empty()) continue;
      if (++unowned <= 10)
        Problem("BLOB file: block " + std::to_string(kBlobHeaderSize + k * blockSize_) +
                " belongs to no value and is not on the free list");
    }
    if (unowned > 10)
      Problem("BLOB file: " + std::to_string(unowned) + " blocks in all belong to no value and to no list");
  }

  // The block's header when the offset is a block of the file.
  const uint8_t* Block(uint32_t offset, const std::string& which) {
    if (offset < kBlobHeaderSize || (offset - kBlobHeaderSize) % blockSize_ != 0) {
      Problem(which + "block reference " + std::to_string(offset) + " is not on the block grid");
      return nullptr;
    }
    // The whole block must be present, because callers read its header through a bare pointer. The
    // sum is formed in size_t, so that an offset near the 32-bit limit does not wrap.
    if (offset >= blobEnd_ || size_t{offset} + blockSize_ > images_.Blob->size()) {
      Problem(which + "block reference " + std::to_string(offset) + " points beyond the end of the BLOB file");
      return nullptr;
    }
    return images_.Blob->data() + offset;
  }

  // Needs an offset that Block has accepted. As with the index pages, the refusal of a second
  // claim ends looping chains.
  bool ClaimBlock(uint32_t offset, const std::string& owner, const std::string& which) {
    std::string& current = blockUse_[(offset - kBlobHeaderSize) / blockSize_];
    if (!current.empty()) {
      Problem(which + "block " + std::to_string(offset) + " is shared with " + current);
      return false;
    }
    current = owner;
    return true;
  }

  // Follows one value through its blocks and compares them with the length given in the first.
  // With 100 data bytes to a block, a value of 250 bytes needs (250 + 99) / 100 = 3 blocks, which
  // use 100, 100 and 50 bytes.
  void CheckChain(uint32_t record, const TFieldDescriptor& field, uint32_t first) {
    const std::string owner = "record " + std::to_string(record) + " field " + field.Name;
    const std::string which = "BLOB file: " + owner + ": ";
    uint32_t previous = 0;
    int64_t length = 0;
    int64_t needed = 0;
    int64_t blocks = 0;
    for (uint32_t offset = first; offset != 0;) {
      const uint8_t* b = Block(offset, which);
      if (b == nullptr || !ClaimBlock(offset, owner, which)) return;
      const std::string where = which + "block " + std::to_string(offset) + ": ";
      const uint32_t previousLink = GetU32(b), next = GetU32(b + 4), ownerRecord = GetU32(b + 10);
      const uint16_t used = GetU16(b + 8);
      const int32_t total = GetI32(b + 14);
      if (ownerRecord != record) Problem(where + "owned by record " + std::to_string(ownerRecord));
      if (previousLink != previous)
        Problem(where + "previous link " + std::to_string(previousLink) + ", expected " + std::to_string(previous));
      if (blocks == 0) {
        // Without a positive length no block count can be worked out, so the chain is left here
        // and the blocks after this one stay unclaimed.
        if (total <= 0) {
          Problem(where + "value length " + std::to_string(total) + " in its first block");
          return;
        }
        length = total;
        needed = (length + dataSize_ - 1) / dataSize_;
      } else if (total != 0) {
        Problem(where + "length " + std::to_string(total) + " in a block after the first");
      }
      // Here blocks still counts only the blocks before this one. In a block too many the result
      // is zero or less, but the next test returns before it is compared.
      const int64_t expectedUsed = std::min<int64_t>(dataSize_, length - blocks * dataSize_);
      if (++blocks > needed) {
        Problem(which + "the chain runs past the " + std::to_string(needed) + " blocks a value of " +
                std::to_string(length) + " bytes needs");
        return;
      }
      if (used != expectedUsed)
        Problem(where + std::to_string(used) + " bytes used, expected " + std::to_string(expectedUsed));
      // Remembered so that the next block's backward link can be compared; the first block must
      // have 0 there.
      previous = offset;
      offset = next;
    }
    if (blocks < needed)
      Problem(which + "the chain ends after " + std::to_string(blocks) + " blocks, a value of " +
              std::to_string(length) + " bytes needs " + std::to_string(needed));
  }

  // Only the forward links matter here; the other header fields of a free block are not looked at.
  void CheckFreeBlocks(uint32_t head) {
    const std::string which = "BLOB file: free list: ";
    for (uint32_t offset = head; offset != 0;) {
      const uint8_t* b = Block(offset, which);
      if (b == nullptr || !ClaimBlock(offset, "the free list", which)) return;
      offset = GetU32(b + 4);
    }
  }

  // A reference, not a copy: the spans from Slot and the pointers from Block point into these
  // images.
  const TTableImages& images_;
  std::vector<std::string> problems_;

  TTableHeader header_;
  // In descriptor order, so field number n is at position n - 1 once CheckDescriptors has found
  // the layout sound.
  std::vector<TFieldDescriptor> fields_;
  uint32_t recordSize_ = 0;
  size_t slotsAt_ = 0;
  uint32_t fileSlots_ = 0;    // whole slots in the file, at most the header's count
  uint32_t headerSlots_ = 0;  // next record number - 1
  uint32_t activeCount_ = 0;
  std::set<uint32_t> deleted_;
  bool hasBlobFields_ = false;

  // This and the next two members are set by CheckIndexFile and mean nothing before it has read
  // the header.
  int32_t endOfFile_ = 0;
  bool noPrimaryIndex_ = false;
  std::vector<std::string> pageOwner_;  // per page, who uses it

  uint32_t blockSize_ = 0;
  uint32_t dataSize_ = 0;
  uint32_t blobEnd_ = 0;
  // One entry per block, naming the value or list that uses it; empty until claimed.
  std::vector<std::string> blockUse_;
};

}  // namespace

// Opens the files that exist, takes the locks and only then reads, so that the images belong to
// the same moment. The files are closed and unlocked on leaving the try block, and the checks
// later work on memory alone without holding up writers.
TTableImages ReadTableImages(const std::string& dataPath) {
  DefaultSession().SetActive(true);
  TTableImages images;
  images.DataName = ForceFileExtension(dataPath, ".DAT");
  images.IndexName = ForceFileExtension(dataPath, ".IDX");
  images.BlobName = ForceFileExtension(dataPath, ".BLB");
  try {
    TOpenFile data(images.DataName), index(images.IndexName), blob(images.BlobName);
    // Only the data file is required here. A missing index or BLOB file leaves its image unset,
    // and the checker reports it where the table needs one.
    if (!data.Exists()) throw ECheckOpenError(images.DataName + ": no such table");
    data.Open();
    const bool hasIndex = index.Exists(), hasBlob = blob.Exists();
    if (hasIndex) index.Open();
    if (hasBlob) blob.Open();
    // The read locks keep writers out while the snapshot is taken.
    if (hasIndex) index.LockForReading();
    if (hasBlob) blob.LockForReading();
    images.Data = data.ReadAll();
    if (hasIndex) images.Index = index.ReadAll();
    if (hasBlob) images.Blob = blob.ReadAll();
  } catch (const EKELMAREngineError& e) {
    // Gives callers one exception type for a table that cannot be read, whatever error the engine
    // raised, with the engine's text kept.
    throw ECheckOpenError(std::string("the table cannot be read: ") + e.what());
  }
  return images;
}

// Builds a new checker for each call, because its state cannot be used twice. It touches no files,
// so it also serves images that were not read from disk.
std::vector<std::string> CheckTableImages(const TTableImages& images) { return TTableChecker(images).Run(); }

// The temporary images live until the call has returned, which is long enough for the checker's
// reference to them.
std::vector<std::string> CheckTable(const std::string& dataPath) { return CheckTableImages(ReadTableImages(dataPath)); }

}  // namespace kbtool
