// A data file with a field of every kind a filter compares, the in-memory
// dataset that compiles filter texts against the same field names, and
// helpers that run a filter on the data file and say which rows it shows.
//
// Fields: 1 ID (auto-increment, the primary index)  2 Label (text 8: names
// the row in results)  3 Name (text 20)  4 Qty (integer)  5 Active (Boolean)
// 6 Price (float)  7 Small (small integer)  8 Born (date)  9 Stamp
// (date-time)  10 Rate (BCD, 2 decimals)  11 W (word)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "dataset_expr_fields.h"
#include "errors.h"
#include "expr_parser.h"
#include "field_value.h"
#include "filter.h"
#include "memory_dataset.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar::filtertest {

enum TFieldNo : uint16_t {
  fLabel = 2,
  fName = 3,
  fQty = 4,
  fActive = 5,
  fPrice = 6,
  fSmall = 7,
  fBorn = 8,
  fStamp = 9,
  fRate = 10,
  fW = 11,
};

struct TRow {
  std::string Label{};
  std::optional<std::string> Name{};
  std::optional<int32_t> Qty{};
  std::optional<bool> Active{};
  std::optional<double> Price{};
  std::optional<int16_t> Small{};
  std::optional<int32_t> Born{};  // day number
  std::optional<double> Stamp{};  // milliseconds
  std::optional<int64_t> Rate{};  // BCD units (value * 10000)
  std::optional<uint16_t> W{};
};

inline TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t size = 0,
                              uint8_t subType = estNone, uint8_t scale = 0) {
  TFieldDescriptor f;
  f.FieldNumber = number;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  f.SubType = subType;
  f.Scale = scale;
  return f;
}

inline TIndexDescriptor Index(std::string name, uint16_t field, bool caseInsensitive = false, bool descending = false) {
  TIndexDescriptor index;
  index.Name = std::move(name);
  index.FieldNumbers[0] = field;
  index.FieldCount = 1;
  index.CaseInsensitive = caseInsensitive;
  index.Descending = descending;
  return index;
}

class TFilterTable {
 public:
  // secondary: the indexes besides the primary one on ID; primary = false
  // makes a table whose primary index has no fields. An exclusive table
  // writes its changes only when it closes, which makes filling it quick.
  explicit TFilterTable(std::vector<TIndexDescriptor> secondary = {}, int16_t languageId = 0, bool primary = true,
                        bool exclusive = false) {
    InitializeEngine();
    TTableDefinition d;
    d.LanguageId = languageId;
    d.Fields = {Field(1, "ID", etInteger, 0, estAutoInc),
                Field(2, "Label", etString, 8),
                Field(3, "Name", etString, 20),
                Field(4, "Qty", etInteger),
                Field(5, "Active", etBoolean),
                Field(6, "Price", etFloat),
                Field(7, "Small", etSmallInt),
                Field(8, "Born", etDate),
                Field(9, "Stamp", etTimeStamp),
                Field(10, "Rate", etBCD, 0, estNone, 2),
                Field(11, "W", etWord)};
    TIndexDescriptor primaryIndex;
    if (primary) {
      primaryIndex.FieldNumbers[0] = 1;
      primaryIndex.FieldCount = 1;
    }
    d.Indexes = {primaryIndex};
    d.RequirePrimaryIndexFields = primary;
    for (TIndexDescriptor& index : secondary) d.Indexes.push_back(std::move(index));
    {
      TDataFile create;
      create.SetFileName(dir_.File("items"));
      create.SetExclusive(true);
      create.CreateTable(d);
    }
    file_ = std::make_unique<TDataFile>();
    file_->SetFileName(dir_.File("items"));
    file_->SetExclusive(exclusive);
    file_->OpenFile();

    auto& defs = fields_.FieldDefs();
    defs.Add("ID", platform::ftAutoInc);
    defs.Add("Label", platform::ftString, 8);
    defs.Add("Name", platform::ftString, 20);
    defs.Add("Qty", platform::ftInteger);
    defs.Add("Active", platform::ftBoolean);
    defs.Add("Price", platform::ftFloat);
    defs.Add("Small", platform::ftSmallint);
    defs.Add("Born", platform::ftDate);
    defs.Add("Stamp", platform::ftDateTime);
    defs.Add("Rate", platform::ftBCD, 2);
    defs.Add("W", platform::ftWord);
    fields_.Open();
  }

  TDataFile& File() { return *file_; }
  const platform::TDataSet& Fields() const { return fields_; }
  const std::string& Path() const { return dir_.path(); }

  std::vector<uint8_t> Buffer(const TRow& row) {
    std::vector<uint8_t> b(file_->GetRecordSize());
    file_->InitRecord(b);
    auto put = [&](uint16_t field, std::optional<TFieldValue> v) { file_->SetFieldValue(field, v, false, b); };
    put(fLabel, TFieldValue::FromString(row.Label));
    if (row.Name) put(fName, TFieldValue::FromString(*row.Name));
    if (row.Qty) put(fQty, TFieldValue::FromInteger(*row.Qty));
    if (row.Active) put(fActive, TFieldValue::FromBoolean(*row.Active));
    if (row.Price) put(fPrice, TFieldValue::FromFloat(*row.Price));
    if (row.Small) put(fSmall, TFieldValue::FromSmallInt(*row.Small));
    if (row.Born) put(fBorn, TFieldValue::FromDate(*row.Born));
    if (row.Stamp) put(fStamp, TFieldValue::FromTimeStamp(*row.Stamp));
    if (row.Rate) put(fRate, TFieldValue::FromBCD(*row.Rate));
    if (row.W) put(fW, TFieldValue::FromWord(*row.W));
    return b;
  }

  void Insert(const TRow& row) {
    std::vector<uint8_t> b = Buffer(row);
    file_->InsertRecord(b, false);
  }
  void Insert(const std::vector<TRow>& rows) {
    for (const TRow& row : rows) Insert(row);
  }

  std::vector<uint8_t> Compile(std::string_view text, platform::TFilterOptions options = 0) const {
    TDataSetExprFields fields(fields_);
    TExprParser parser(fields, ExprOptions(options), text);
    return std::vector<uint8_t>(parser.FilterData().begin(), parser.FilterData().end());
  }

  // Adds and enables the filter; 0 when the data file refused it.
  TFilterHandle AddFilter(std::string_view text, platform::TFilterOptions options = 0) {
    TFilterHandle handle = 0;
    if (file_->AddFilter(MakeExpressionFilterFactory(*file_, Compile(text, options)), handle) != errNone) return 0;
    if (file_->EnableFilter(handle) != errNone) return 0;
    return handle;
  }

  // The filter of handle as the cursor holds it.
  TFilter* FilterOf(TFilterHandle handle) {
    for (size_t i = 0; i < file_->Cursor().FilterCount(); ++i) {
      TIndexFilter* f = file_->Cursor().GetFilter(i);
      if (f->Handle() == handle) return dynamic_cast<TFilter*>(f);
    }
    return nullptr;
  }

  // Labels of the rows the cursor can visit, in its order, separated by blanks.
  std::string Visible() {
    std::string out;
    std::vector<uint8_t> b(file_->GetRecordSize());
    file_->FirstRecord();
    file_->PriorRecord(b);
    while (file_->NextRecord(b) == errNone) {
      std::optional<TFieldValue> label = file_->GetFieldValue(fLabel, b);
      if (!out.empty()) out += ' ';
      out += label ? label->AsString() : "?";
    }
    return out;
  }

  // The rows text selects, the filter removed afterwards.
  std::string Select(std::string_view text, platform::TFilterOptions options = 0) {
    TFilterHandle handle = AddFilter(text, options);
    EXPECT_NE(handle, 0u) << text;
    std::string rows = Visible();
    EXPECT_EQ(file_->RemoveFilter(handle), errNone);
    return rows;
  }

  // The index answer of the root of text's filter on this table.
  TIndexAnswer RootAnswer(std::string_view text, platform::TFilterOptions options = 0) {
    TFilter filter(Compile(text, options),
                   [this](std::string_view name) { return file_->GetFieldDescriptorByName(name); });
    filter.AnalyseIndexes(file_->Cursor());
    return filter.Tree().Answer;
  }

 private:
  testing_support::TempDir dir_;
  std::unique_ptr<TDataFile> file_;
  test::TMemoryDataSet fields_;
};

// A host that passes everything to the cursor, counting the records its
// scans test, and that can report a restart at its n-th range walk.
class TCountingHost final : public TFilterHost {
 public:
  explicit TCountingHost(TFilterHost& inner) : inner_(inner) {}

  uint32_t Tested = 0;
  uint32_t RangeWalks = 0;
  // 0: never; otherwise the walk with this number (from 1) reports a restart.
  uint32_t RestartAtWalk = 0;

  TRecordSource& Records() override { return inner_.Records(); }
  uint32_t SlotCount() override { return inner_.SlotCount(); }
  bool ScanRecordsIntoBitmap(TRecordBitmap& bitmap, const TRecordPredicate& predicate, bool onlySetBits) override {
    return inner_.ScanRecordsIntoBitmap(
        bitmap,
        [&](uint32_t n, std::span<const uint8_t> r) {
          ++Tested;
          return predicate(n, r);
        },
        onlySetBits);
  }
  int CurrentIndex() const override { return inner_.CurrentIndex(); }
  void SelectIndex(int slot) override { inner_.SelectIndex(slot); }
  bool FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) override {
    return inner_.FindIndexForField(field, caseInsensitive, anyCase);
  }
  TRangeKeys BuildRangeKeysForCondition(uint8_t code, size_t partialLength,
                                        std::optional<std::span<const uint8_t>> value) override {
    return inner_.BuildRangeKeysForCondition(code, partialLength, value);
  }
  bool CountKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high, uint32_t& count) override {
    if (++RangeWalks == RestartAtWalk) return false;
    return inner_.CountKeysInRangeOnce(low, high, count);
  }
  bool MarkKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high,
                           TRecordBitmap& bitmap) override {
    if (++RangeWalks == RestartAtWalk) return false;
    return inner_.MarkKeysInRangeOnce(low, high, bitmap);
  }
  uint32_t IndexKeyCount() override { return inner_.IndexKeyCount(); }
  bool UsesLanguageDriver() override { return inner_.UsesLanguageDriver(); }

 private:
  TFilterHost& inner_;
};

}  // namespace kelmar::filtertest
