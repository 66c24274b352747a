// Filter texts on a real table: arbitrary bytes as a table's Filter, over a
// small table with text, integer, Boolean, float, date, date-time, BCD and
// word fields, some of them indexed, some records blank. The first byte
// chooses the options (bits 0 and 1); the rest is the text.
//
// A text is either refused with a database or conversion error, or it
// becomes a filter whose records, computed with the indexes' help, are
// exactly those that evaluating each record on its own accepts, and the
// table then shows that many. Anything else (a crash, a sanitizer report, a
// hang, another exception, a difference) is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "dataset_expr_fields.h"
#include "db_error.h"
#include "evaluator.h"
#include "expr_parser.h"
#include "filter.h"
#include "kelmar_session.h"
#include "kelmar_table.h"

namespace {

using namespace kelmar;

TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t size = 0, uint8_t subType = estNone,
                       uint8_t scale = 0) {
  TFieldDescriptor f;
  f.FieldNumber = number;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  f.SubType = subType;
  f.Scale = scale;
  return f;
}

TIndexDescriptor Index(std::string name, uint16_t field, bool caseInsensitive = false, bool descending = false) {
  TIndexDescriptor index;
  index.Name = std::move(name);
  index.FieldNumbers[0] = field;
  index.FieldCount = 1;
  index.CaseInsensitive = caseInsensitive;
  index.Descending = descending;
  return index;
}

struct TFixture {
  std::string folder;
  TKELMARTable table;

  TFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-filter-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    DefaultSession().SetActive(true);
    TTableDefinition d;
    d.Fields = {Field(1, "ID", etInteger, 0, estAutoInc),
                Field(2, "Name", etString, 12),
                Field(3, "Qty", etInteger),
                Field(4, "Active", etBoolean),
                Field(5, "Price", etFloat),
                Field(6, "Born", etDate),
                Field(7, "Stamp", etTimeStamp),
                Field(8, "Rate", etBCD, 0, estNone, 2),
                Field(9, "W", etWord),
                Field(10, "Small", etSmallInt)};
    TIndexDescriptor primary;
    primary.FieldNumbers[0] = 1;
    primary.FieldCount = 1;
    d.Indexes = {primary,           Index("ByName", 2),   Index("ByNameCI", 2, true),
                 Index("ByQty", 3), Index("ByActive", 4), Index("ByStamp", 7, false, true),
                 Index("ByRate", 8)};
    {
      TDataFile file;
      file.SetFileName(folder + "/Items.DAT");
      file.SetExclusive(true);
      file.CreateTable(d);
    }
    table.SetDatabaseName(folder + "/");
    table.SetTableName("Items.DAT");
    table.Open();
    const char* const names[] = {"Smith", "smith", "Sm", "Jones", "", "a*b", "Z"};
    for (int i = 0; i < 40; ++i) {
      table.BeginAppend();
      if (names[i % 7][0]) table.FieldNamed("Name").SetAsString(names[i % 7]);
      if (i % 5) table.FieldNamed("Qty").SetAsInteger(i % 11 - 5);
      if (i % 4) table.FieldNamed("Active").SetAsBoolean(i % 3 == 0);
      if (i % 6) table.FieldNamed("Price").SetAsFloat((i % 9) * 0.5 - 2);
      if (i % 7) table.FieldNamed("Born").SetAsDateTime(platform::TDateTime(45000 + i % 10));
      if (i % 8) table.FieldNamed("Stamp").SetAsDateTime(platform::TDateTime(45000 + (i % 10) * 0.25));
      if (i % 3) table.FieldNamed("Rate").SetAsFloat((i % 13) * 0.25);
      if (i % 9) table.FieldNamed("W").SetAsInteger(i % 17);
      if (i % 10) table.FieldNamed("Small").SetAsInteger(i % 7 - 3);
      table.PostRecord();
    }
  }
  ~TFixture() {
    try {
      table.Close();
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFixture& f = Fixture();
  auto options = static_cast<platform::TFilterOptions>(data[0] & 3);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TDataFile& file = *f.table.Handle();

  std::vector<uint8_t> compiled;
  std::unique_ptr<TEvalNode> tree;
  try {
    TDataSetExprFields fields(f.table);
    TExprParser parser(fields, ExprOptions(options), text);
    compiled.assign(parser.FilterData().begin(), parser.FilterData().end());
    tree = BuildEvalTree(compiled, [&](std::string_view name) { return file.GetFieldDescriptorByName(name); });
  } catch (const platform::EDatabaseError&) {
    return 0;
  } catch (const platform::EConvertError&) {
    return 0;
  }

  TRecordBitmap expected(file.SlotCount());
  std::vector<uint8_t> record;
  for (uint32_t n = 1; n <= file.SlotCount(); ++n)
    if (file.RecordSource().ReadRecord(n, record) == TRecordRead::Active &&
        RecordPasses(*tree, file.RecordSource(), record))
      expected.Set(n);

  TFilterHandle handle = 0;
  if (file.AddFilter(MakeExpressionFilterFactory(file, compiled), handle) != errNone) std::abort();
  if (file.EnableFilter(handle) != errNone) std::abort();
  const TRecordBitmap& visible = file.Cursor().VisibleBitmap();
  for (uint32_t n = 1; n <= file.SlotCount(); ++n)
    if (visible.Test(n) != expected.Test(n)) std::abort();
  if (file.RemoveFilter(handle) != errNone) std::abort();

  // The same text through the table.
  f.table.SetFilterOptions(options);
  f.table.SetFilter(text);
  f.table.SetFiltered(true);
  if (f.table.RecordCount() != static_cast<int>(expected.Count())) std::abort();
  f.table.SetFiltered(false);
  f.table.SetFilter("");
  return 0;
}
