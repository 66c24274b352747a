// The current index of TIndexFile and the definition of indexes: selection,
// key layouts, primary and secondary index definitions, dropping.
#include <stdexcept>
#include <string>

#include "engine_field_types.h"
#include "errors.h"
#include "index_file.h"
#include "language.h"

namespace kelmar {

namespace {

// Only spaces count as blanks. The result is a view into the argument, so it must not outlive that
// text. For "  ab " first is 2 and last is 3, which gives the 2 characters "ab"; a text of blanks
// alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Cuts by bytes, to the 30 that fit the descriptor's name field: a 34-byte name keeps its first
// 30.
std::string CutName(std::string_view name) {
  return std::string(name.substr(0, std::min(name.size(), kMaxIndexNameLength)));
}

}  // namespace

// Built layouts hold copies of each field's type, size and offset, so they must be given up when
// the fields change. Entry i describes field i + 1.
void TIndexFile::SetFieldInfo(std::vector<TIndexFieldInfo> fields) {
  fields_ = std::move(fields);
  InvalidateLayout();
}

void TIndexFile::SetLanguage(int languageId, int sortId, const std::array<uint8_t, 256>& collation) {
  languageId_ = languageId;
  sortId_ = sortId;
  halfWidthTexts_ = LanguageHasWideForms(languageId, sortId);
  collation_ = collation;
  InvalidateLayout();
}

void TIndexFile::SetLanguage(int languageId, int sortId) {
  SetLanguage(languageId, sortId, TKeyLayout::IdentityCollation());
}

std::array<uint16_t, kMaxIndexFields> TIndexFile::GetFieldNumbers(int slot) const {
  return GetDescriptor(slot).FieldNumbers;
}

int TIndexFile::GetIndexFieldCount(int slot) const { return GetDescriptor(slot).FieldCount; }

// The primary index counts as unique whatever its descriptor's flag says; BuildCurrentLayout
// applies the same rule.
bool TIndexFile::IsUniqueIndex(int slot) const { return slot == kPrimaryIndexSlot || GetDescriptor(slot).Unique; }

// --- Current index -----------------------------------------------------------

void TIndexFile::SelectIndex(int n) {
  // Only the range is checked here. A slot with no index defined can be selected, and is refused
  // when its layout is built.
  if ((n < 0 || n > kSystemIndexSlot) && n != kNoIndex) Fail(errIndexLimits);
  if (n == current_) return;
  current_ = n;
}

bool TIndexFile::SameIndexName(std::string_view a, std::string_view b) const {
  return CompareByLanguage(languageId_, sortId_, TrimBlanks(a), true, 0, TrimBlanks(b)) == 0;
}

void TIndexFile::SelectIndexByName(std::string_view name) {
  // With no index current, current_ lies outside slots_, so an empty name stands in for the
  // comparison.
  const std::string currentName =
      current_ >= 0 && current_ < kIndexSlotCount ? slots_[static_cast<size_t>(current_)].Name : std::string();
  // Falling back to the primary first means that a name no secondary index carries leaves the
  // primary selected, without an error.
  if (!SameIndexName(name, currentName)) SelectIndex(kPrimaryIndexSlot);
  if (TrimBlanks(name).empty()) return;
  for (int slot = 1; slot <= secondaryCount_; ++slot) {
    if (SameIndexName(name, slots_[static_cast<size_t>(slot)].Name)) {
      SelectIndex(slot);
      return;
    }
  }
}

// Selecting an index is frequent (each record change visits every index):
// its layout is built once and kept by CurrentLayout.
const TKeyLayout& TIndexFile::BuildCurrentLayout() {
  if (PhysicalOrder()) Fail(errIndexLimits);
  const TIndexDescriptor& d = slots_[static_cast<size_t>(current_)];
  // Key length 0 marks a slot without a definition; DefinePrimaryIndex relies on the same mark.
  if (d.KeyLength == 0) Fail(errIndexLimits);
  TKeyLayout layout;
  layout.KeyLength = d.KeyLength;
  if (current_ == kSystemIndexSlot) {
    layout.SystemIndex = true;
  } else {
    // A damaged count survives reading the descriptor, so it is refused here, before it can run
    // the loop past the 16-entry field arrays.
    if (d.FieldCount > kMaxIndexFields) FailCorrupt();
    for (int i = 0; i < d.FieldCount; ++i) {
      const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
      // Field numbers are 1-based: 3 reads fields_[2], and 0 is what unused entries hold.
      if (number < 1 || number > fields_.size()) FailCorrupt();
      const TIndexFieldInfo& field = fields_[number - 1u];
      TKeySegment segment;
      segment.Type = field.Type;
      segment.SubType = field.SubType;
      segment.RecordOffset = field.RecordOffset;
      segment.Size = field.PhysicalSize;
      segment.Descending = d.FieldDescending[static_cast<size_t>(i)];
      layout.Segments.push_back(segment);
    }
    layout.Descending = d.Descending;
    layout.CaseInsensitive = d.CaseInsensitive;
    layout.Unique = d.Unique || current_ == kPrimaryIndexSlot;
    // A secondary index that is not unique ends its keys with the 4-byte row id, so that equal
    // field values still give distinct keys. One field of size 4 takes 4 + 1 bytes, making a key
    // of 5 bytes when unique and 9 when not.
    layout.RowIdSuffix = !layout.Unique;
    layout.LanguageId = languageId_;
    layout.SortId = sortId_;
    layout.HalfWidthTexts = halfWidthTexts_;
    layout.Collation = collation_;
  }
  if (d.Compression > kcLeadingAndTrailing) FailCorrupt();
  try {
    ValidateKeyLayout(layout);
  } catch (const std::invalid_argument&) {
    // The stored key length does not fit the fields: a damaged descriptor.
    FailCorrupt();
  }
  const size_t slot = static_cast<size_t>(current_);
  // The format is taken before the layout is moved away, and the valid mark is set last: a failure
  // further up leaves the slot unmarked, so the next use builds it again.
  formats_[slot] = PageFormatOf(layout, d.Compression);
  layouts_[slot] = std::move(layout);
  layoutValid_[slot] = true;
  return layouts_[slot];
}

void TIndexFile::BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key) {
  const TKeyLayout& layout = CurrentLayout();
  if (layout.SystemIndex)
    throw std::invalid_argument("BuildKeyFromRecord: the system index key is built from status and row id");
  if (key.size() < layout.KeyLength) throw std::invalid_argument("BuildKeyFromRecord: key buffer too short");
  // A record must reach at least to the end of its row id, even when the key takes no row-id
  // suffix.
  size_t needed = kRecordRowIdOffset + 4;
  for (const TKeySegment& segment : layout.Segments) {
    // An auto-increment field is 4 bytes without a null flag; other fields have a flag byte before
    // the value. A field of size 10 at offset 40 thus needs 40 + 1 + 10 = 51 bytes.
    const size_t end =
        segment.IsAutoIncrement() ? size_t{segment.RecordOffset} + 4 : size_t{segment.RecordOffset} + 1 + segment.Size;
    needed = std::max(needed, end);
  }
  if (record.size() < needed) Fail(errRecordBuffersCorrupt);
  BuildKeyOfValidLayout(layout, record, key);  // CurrentLayout's layouts are checked when built
}

// --- Definitions -------------------------------------------------------------

void TIndexFile::RequireExclusive() const {
  if (!Exclusive()) Fail(errMustBeExclusive);
}

void TIndexFile::CheckIndexFields(const TIndexDescriptor& d, bool primary, const std::string& name) const {
  if (d.FieldCount > kMaxIndexFields) FailIndex(errIndexLimits, {}, name);
  for (int i = 0; i < d.FieldCount; ++i) {
    const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
    if (number < 1 || number > fields_.size()) FailIndex(errInvalidField, std::to_string(number), name);
    if (fields_[number - 1u].Type == etBlob) FailIndex(errInvalidIndexFieldType, {}, name);
  }
  // The key length is table creation's to check (10026); one that does not
  // fit the fields makes every use of the index fail with 8965.
  (void)primary;
}

// target takes source's name, key length, options and fields; its root
// becomes 0 and its free-page list stays.
void TIndexFile::CopyDefinition(TIndexDescriptor& target, const TIndexDescriptor& source, bool primary) const {
  // The free-page list belongs to the slot, not to the definition. Taking the source's head
  // instead would lose the pages already on this slot's list.
  const int32_t freePages = target.FreePageList;
  target = source;
  target.Name = primary ? std::string() : CutName(TrimBlanks(source.Name));
  // Entries past FieldCount are cleared because the descriptor is stored with all 16, and
  // leftovers from source would go with them.
  for (size_t i = target.FieldCount; i < kMaxIndexFields; ++i) {
    target.FieldNumbers[i] = 0;
    target.FieldDescending[i] = false;
  }
  target.Root = 0;
  target.FreePageList = freePages;
}

void TIndexFile::DefinePrimaryIndex(const TIndexDescriptor& descriptor) {
  RequireExclusive();
  const std::string name = IndexDisplayName(kPrimaryIndexSlot, descriptor);
  if (slots_[kPrimaryIndexSlot].KeyLength != 0) FailIndex(errPrimaryIndexExists, {}, name);
  if (descriptor.FieldCount > kMaxIndexFields) FailIndex(errIndexLimits, {}, name);
  TIndexDescriptor& slot = slots_[kPrimaryIndexSlot];
  // A definition without fields means a table with no primary index: the slot is reset apart from
  // its free-page list, and the table is then in physical order.
  if (descriptor.FieldCount == 0) {
    const int32_t freePages = slot.FreePageList;
    slot = TIndexDescriptor{};
    slot.FreePageList = freePages;
    noPrimaryIndex_ = true;
  } else {
    CheckIndexFields(descriptor, true, name);
    CopyDefinition(slot, descriptor, true);
    noPrimaryIndex_ = false;
  }
  modified_ = true;
  InvalidateLayout();
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& descriptor) {
  RequireExclusive();
  // Trimmed and cut before the checks, so two names that differ only after byte 30 count as the
  // same index. All checks come before the first change, so a refused definition leaves the slots
  // as they were.
  const std::string name = CutName(TrimBlanks(descriptor.Name));
  if (secondaryCount_ >= kMaxSecondaryIndexes || descriptor.FieldCount > kMaxIndexFields)
    FailIndex(errIndexLimits, {}, name);
  if (name.empty()) FailIndex(errSecondaryIndexNameMissing, {}, {});
  // The cast matters: letters 129..254 would be negative in a signed char.
  if (!IsNameLetter(static_cast<unsigned char>(name[0]))) FailIndex(errInvalidSecondaryIndexName, {}, name);
  for (int slot = 1; slot <= secondaryCount_; ++slot)
    if (SameIndexName(name, slots_[static_cast<size_t>(slot)].Name)) FailIndex(errSecondaryIndexExists, {}, name);
  CheckIndexFields(descriptor, false, name);
  // Secondary indexes fill slots 1 to secondaryCount_ without gaps, and the name searches depend
  // on that.
  const int slot = secondaryCount_ + 1;
  CopyDefinition(slots_[static_cast<size_t>(slot)], descriptor, false);
  secondaryCount_ = static_cast<uint8_t>(slot);
  modified_ = true;
  InvalidateLayout();
}

void TIndexFile::CreateIndex(int slot, const TIndexDescriptor& descriptor) {
  RequireExclusive();
  if (slot == kPrimaryIndexSlot) {
    // Slots can only be created in order: with two secondary indexes defined, slot 3 is the one
    // accepted besides the primary.
    DefinePrimaryIndex(descriptor);
  } else if (slot == secondaryCount_ + 1 && slot <= kMaxSecondaryIndexes) {
    AddSecondaryIndex(descriptor);
  } else {
    Fail(errIndexLimits);
  }
}

void TIndexFile::RedefineIndex(int slot, const TIndexDescriptor& descriptor) {
  RequireExclusive();
  if (slot < 0 || slot > kSystemIndexSlot || descriptor.FieldCount > kMaxIndexFields) Fail(errIndexLimits);
  // Cached pages of the old definition must not be read with the new one.
  FlushPages();
  DropPages();
  TIndexDescriptor& target = slots_[static_cast<size_t>(slot)];
  const int32_t freePages = target.FreePageList;
  // Fields are not checked here; a number that names no field shows up as damage when the layout
  // is built.
  target = descriptor;
  target.Name = CutName(descriptor.Name);
  for (size_t i = target.FieldCount; i < kMaxIndexFields; ++i) {
    target.FieldNumbers[i] = 0;
    target.FieldDescending[i] = false;
  }
  target.Root = 0;
  target.FreePageList = freePages;
  modified_ = true;
  InvalidateLayout();
}

// Root, key length, field count and options stay, so the existing tree remains in use under the
// new name and field numbers.
void TIndexFile::UpdateIndexNameAndFields(int slot, const TIndexDescriptor& descriptor) {
  RequireExclusive();
  if (slot < 0 || slot > kSystemIndexSlot) Fail(errIndexLimits);
  TIndexDescriptor& target = slots_[static_cast<size_t>(slot)];
  target.Name = CutName(descriptor.Name);
  target.FieldNumbers = descriptor.FieldNumbers;
  modified_ = true;
  InvalidateLayout();
}

void TIndexFile::DropIndex(bool removeSlot) {
  RequireExclusive();
  if (PhysicalOrder() || current_ == kSystemIndexSlot || current_ > secondaryCount_) Fail(errIndexLimits);
  // Kept apart because current_ is reset at the end.
  const int dropped = current_;
  TIndexDescriptor& slot = slots_[static_cast<size_t>(dropped)];
  if (slot.Root != 0) {
    // Checked as a whole first, so that damage frees nothing.
    const std::vector<int32_t> pages = CollectTreePages(slot.Root);
    TModifyingScope modifying(*this);
    for (int32_t offset : pages) {
      TPinSet pins(*this);
      FreePage(ModifyPage(offset, pins));
    }
    slot.Root = 0;
  }
  // The caches are per slot, and slots are about to move.
  FlushPages();
  DropPages();
  if (dropped == kPrimaryIndexSlot) {
    // Read only now, after the tree's pages were freed, so that a list head changed by that is the
    // one kept.
    const int32_t freePages = slot.FreePageList;
    slot = TIndexDescriptor{};
    slot.FreePageList = freePages;
    noPrimaryIndex_ = true;
  } else if (removeSlot) {
    // Has to be a copy: slot refers to the entry the loop overwrites. With four secondary indexes,
    // dropping 2 moves 3 to 2 and 4 to 3, parks the old descriptor in 4 and leaves a count of 3.
    // Its free-page list waits there for the next AddSecondaryIndex, which takes slot 4 and keeps
    // the list.
    const TIndexDescriptor parked = slot;
    for (int i = dropped; i < secondaryCount_; ++i) slots_[static_cast<size_t>(i)] = slots_[static_cast<size_t>(i) + 1];
    slots_[secondaryCount_] = parked;
    --secondaryCount_;
  } else {
    // The slot stays counted and the others keep their numbers, but its key length is now 0, so
    // using it as an index fails until it is defined again.
    const int32_t freePages = slot.FreePageList;
    slot = TIndexDescriptor{};
    slot.FreePageList = freePages;
  }
  modified_ = true;
  // The dropped number may now name another index or none, so the selection returns to the primary
  // slot. Layouts are kept by slot and no longer match once descriptors have moved.
  current_ = kPrimaryIndexSlot;
  InvalidateLayout();
}

}  // namespace kelmar
