// An "items" table for the record operation tests, and the checks that a
// table's files agree with one another.
//
// Fields: 1 ID auto-increment (the primary index), 2 Name text, 3 Count
// integer, 4 Memo BLOB. Secondary index "ByName" on Name, not unique.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "byte_order.h"
#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"

namespace kelmar::testing_data {

struct TItem {
  TItem() = default;
  TItem(std::string name, int32_t count, std::optional<std::string> memo = std::nullopt)
      : Name(std::move(name)), Count(count), Memo(std::move(memo)) {}
  std::string Name;
  int32_t Count = 0;
  std::optional<std::string> Memo;
  bool operator==(const TItem&) const = default;
};

inline TTableDefinition ItemTable(uint8_t nameSize = 20, bool primary = true, uint16_t blockSize = 64) {
  TTableDefinition d;
  d.Fields = {MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, nameSize),
              MakeField(3, "Count", etInteger), MakeField(4, "Memo", etBlob, 0, estMemo)};
  d.Indexes = {primary ? MakeIndex("", {1}) : MakeIndex("", {})};
  d.Indexes.push_back(MakeIndex("ByName", {2}));
  d.RequirePrimaryIndexFields = primary;
  d.BlobBlockSize = blockSize;
  return d;
}

constexpr uint16_t kNameField = 2, kCountField = 3, kMemoField = 4;
constexpr int kByName = 1;

inline std::vector<uint8_t> ItemBuffer(TDataFile& table, const TItem& item) {
  std::vector<uint8_t> buffer(table.GetRecordSize());
  table.InitRecord(buffer);
  table.SetFieldValue(kNameField, TFieldValue::FromString(item.Name), false, buffer);
  table.SetFieldValue(kCountField, TFieldValue::FromInteger(item.Count), false, buffer);
  return buffer;
}

inline void ThrowIfFailed(uint16_t code) {
  if (code != errNone) RaiseEngineError(code);
}

// Opens the memo of buffer and replaces its content (nothing = empty).
inline void WriteMemo(TDataFile& table, std::vector<uint8_t>& buffer, const std::optional<std::string>& memo) {
  ThrowIfFailed(table.OpenBlob(kMemoField, buffer));
  ThrowIfFailed(table.TruncateBlob(kMemoField, buffer, 0));
  if (memo && !memo->empty())
    ThrowIfFailed(table.WriteBlob(kMemoField, buffer, 0, static_cast<uint32_t>(memo->size()), memo->data()));
}

// The new record's row id.
inline int32_t InsertItem(TDataFile& table, const TItem& item) {
  std::vector<uint8_t> buffer = ItemBuffer(table, item);
  if (item.Memo) WriteMemo(table, buffer, item.Memo);
  try {
    table.InsertRecord(buffer, true);
  } catch (...) {
    if (item.Memo) table.CloseBlob(kMemoField, buffer);
    throw;
  }
  return GetI32(buffer.data() + 5);
}

inline TItem ItemOf(TDataFile& table, const std::vector<uint8_t>& record) {
  TItem item;
  std::optional<TFieldValue> name = table.GetFieldValue(kNameField, record);
  item.Name = name ? name->AsString() : std::string();
  std::optional<TFieldValue> count = table.GetFieldValue(kCountField, record);
  item.Count = count ? count->AsInteger() : 0;
  std::vector<uint8_t> copy = record;
  if (copy[table.GetFieldDescriptor(kMemoField).Offset] == 1) {
    ThrowIfFailed(table.OpenBlob(kMemoField, copy));
    uint32_t length = 0;
    ThrowIfFailed(table.GetBlobSize(kMemoField, copy, length));
    if (length > 0) {
      std::string memo(length, '\0');
      uint32_t got = 0;
      ThrowIfFailed(table.ReadBlob(kMemoField, copy, 0, length, memo.data(), got));
      item.Memo = memo;
    }
    ThrowIfFailed(table.CloseBlob(kMemoField, copy));
  }
  return item;
}

inline int32_t RowIdOf(const std::vector<uint8_t>& record) { return GetI32(record.data() + 5); }

// Makes the record with row id current on the primary index.
inline bool GotoId(TDataFile& table, int32_t id) {
  if (table.CurrentIndexNumber() != 0) table.SelectIndexByNumber(0);
  std::vector<uint8_t> probe(table.GetRecordSize(), 0);
  PutI32(probe.data() + 5, id);
  return table.FindKey(probe, 0, false);
}

inline void UpdateItem(TDataFile& table, int32_t id, const TItem& item) {
  if (!GotoId(table, id)) RaiseEngineError(errRecordNotFound);
  std::vector<uint8_t> buffer(table.GetRecordSize());
  ThrowIfFailed(table.ReadCurrentRecord(buffer, true));
  table.SetFieldValue(kNameField, TFieldValue::FromString(item.Name), false, buffer);
  table.SetFieldValue(kCountField, TFieldValue::FromInteger(item.Count), false, buffer);
  WriteMemo(table, buffer, item.Memo);
  try {
    table.UpdateRecord(buffer, true, true);
  } catch (...) {
    table.CloseBlob(kMemoField, buffer);
    table.UnlockRecord(0);
    throw;
  }
}

inline void DeleteItem(TDataFile& table, int32_t id) {
  if (!GotoId(table, id)) RaiseEngineError(errRecordNotFound);
  table.DeleteRecord(false);
}

// Every record in the order of the current index, read forward.
inline std::vector<std::vector<uint8_t>> ReadForward(TDataFile& table) {
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> buffer(table.GetRecordSize());
  table.FirstRecord();
  if (table.ReadCurrentRecord(buffer, false) != errNone) return records;
  do {
    records.push_back(buffer);
  } while (table.NextRecord(buffer) == errNone);
  return records;
}

// Items by row id, read through the primary index.
inline std::map<int32_t, TItem> ReadItems(TDataFile& table) {
  table.SelectIndexByNumber(0);
  std::map<int32_t, TItem> items;
  for (const std::vector<uint8_t>& record : ReadForward(table)) items[RowIdOf(record)] = ItemOf(table, record);
  return items;
}

// The files of a table with a primary index agree: every index holds one key
// per active record and nothing else, the record count and free chain match
// the slots, and every BLOB block is either in exactly one active value's
// chain or on the free list. Reads the files directly where the table object
// would hide damage.
inline void ExpectConsistent(const std::string& dataPath, uint16_t blockSize) {
  SCOPED_TRACE("consistency of " + dataPath);
  auto table = OpenTable(dataPath);
  const std::vector<uint8_t> bytes = ReadAll(dataPath);
  const uint32_t recordSize = table->GetRecordSize();
  const size_t slotsAt = 127 + 768 * table->GetFieldCount();
  const uint32_t slots = table->SlotCount();
  ASSERT_EQ(bytes.size(), slotsAt + size_t{slots} * recordSize);

  std::set<uint32_t> active, deleted;
  std::map<uint32_t, int32_t> rowIds;
  for (uint32_t n = 1; n <= slots; ++n) {
    const uint8_t* slot = bytes.data() + slotsAt + size_t{n - 1} * recordSize;
    (slot[0] == 0 ? active : deleted).insert(n);
    if (slot[0] == 0) {
      EXPECT_EQ(GetU32(slot + 1), n) << "an active record names its own slot";
      rowIds[n] = GetI32(slot + 5);
    }
  }
  EXPECT_EQ(table->IndexFile().RecordCount(), static_cast<int32_t>(active.size()));

  // The free chain: every deleted slot once, nothing else.
  std::set<uint32_t> chain;
  for (uint32_t n = table->Header().FirstFreeSlot; n != 0;) {
    ASSERT_TRUE(deleted.count(n)) << "free chain names slot " << n;
    ASSERT_TRUE(chain.insert(n).second) << "free chain loops at " << n;
    n = GetU32(bytes.data() + slotsAt + size_t{n - 1} * recordSize + 1);
  }
  EXPECT_EQ(chain, deleted);

  for (int index : {0, kByName}) {
    SCOPED_TRACE("index " + std::to_string(index));
    table->SelectIndexByNumber(index);
    std::set<uint32_t> seen;
    for (const std::vector<uint8_t>& record : ReadForward(*table)) {
      const uint32_t n = GetU32(record.data() + 1);
      EXPECT_EQ(record[0], 0);
      EXPECT_TRUE(seen.insert(n).second) << "two keys for record " << n;
    }
    EXPECT_EQ(seen, active);
    EXPECT_EQ(table->GetRecordCount(), active.size());
  }
  // The system index tells active from deleted slots for bitmaps: a filter
  // that takes everything sees exactly the active records.
  TFilterHandle all = 0;
  ASSERT_EQ(table->AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }, all), errNone);
  ASSERT_EQ(table->EnableFilter(all), errNone);
  EXPECT_EQ(table->GetRecordCount(), active.size());
  table->RemoveFilter(all);

  // BLOB blocks: each value's chain read whole by the table, each block in
  // one chain or on the free list.
  const std::vector<uint8_t> blob = ReadAll(ForceFileExtension(dataPath, ".BLB"));
  ASSERT_GE(blob.size(), 512u);
  const uint32_t endOfFile = GetU32(blob.data() + 13);
  const uint32_t blocks = (endOfFile - 512) / blockSize;
  const uint32_t dataSize = blockSize - 18u;
  std::map<uint32_t, int> owners;  // block -> uses
  const uint16_t memoOffset = table->GetFieldDescriptor(kMemoField).Offset;
  for (uint32_t n : active) {
    const uint8_t* slot = bytes.data() + slotsAt + size_t{n - 1} * recordSize;
    uint32_t first = slot[memoOffset] == 1 ? GetU32(slot + memoOffset + 1) : 0;
    if (first == 0) continue;
    const uint32_t length = GetU32(blob.data() + first + 14);
    uint32_t blocksInChain = 0;
    for (uint32_t b = first; b != 0; b = GetU32(blob.data() + b + 4)) {
      ASSERT_TRUE(b >= 512 && b < endOfFile && (b - 512) % blockSize == 0) << "chain of record " << n;
      EXPECT_EQ(GetU32(blob.data() + b + 10), n) << "block " << b << " owned by record " << n;
      ++owners[b];
      ASSERT_LE(++blocksInChain, blocks);
    }
    EXPECT_EQ(blocksInChain, (length + dataSize - 1) / dataSize) << "record " << n;
  }
  uint32_t freeBlocks = 0;
  for (uint32_t b = GetU32(blob.data() + 9); b != 0; b = GetU32(blob.data() + b + 4)) {
    ASSERT_TRUE(b >= 512 && b < endOfFile) << "free list";
    ++owners[b];
    ASSERT_LE(++freeBlocks, blocks);
  }
  EXPECT_EQ(owners.size(), blocks) << "every block accounted for";
  for (const auto& [block, uses] : owners) EXPECT_EQ(uses, 1) << "block " << block;
}

}  // namespace kelmar::testing_data
