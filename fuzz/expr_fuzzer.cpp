// Parses arbitrary bytes as a table's filter text against an in-memory table
// with a field of every type a filter can name, compiles it, and reads the
// compiled buffer back. The first byte chooses the options (bits 0 and 1) and
// the double-byte reading (bit 2 far-east, bit 3 Japanese); the rest is the
// text. A refusal with a database or conversion error is an expected result;
// anything else (a crash, a sanitizer report, a leak, a hang, another
// exception, or a compiled buffer the reader refuses) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "compiled_expr.h"
#include "dataset_expr_fields.h"
#include "db_error.h"
#include "expr_parser.h"
#include "memory_dataset.h"

namespace {

test::TMemoryDataSet& Table() {
  static std::unique_ptr<test::TMemoryDataSet> table = [] {
    auto ds = std::make_unique<test::TMemoryDataSet>();
    auto& defs = ds->FieldDefs();
    defs.Add("Name", platform::ftString, 30);
    defs.Add("Qty", platform::ftInteger);
    defs.Add("Small", platform::ftSmallint);
    defs.Add("W", platform::ftWord);
    defs.Add("Active", platform::ftBoolean);
    defs.Add("Price", platform::ftFloat);
    defs.Add("Amount", platform::ftCurrency);
    defs.Add("Rate", platform::ftBCD, 2);
    defs.Add("Born", platform::ftDate);
    defs.Add("At", platform::ftTime);
    defs.Add("Stamp", platform::ftDateTime);
    defs.Add("Notes", platform::ftMemo);
    defs.Add("Full Name", platform::ftString, 40);
    defs.Add("Id", platform::ftAutoInc);
    defs.Add("Raw", platform::ftBytes, 4);
    ds->Open();
    return ds;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t control = data[0];
  auto options = static_cast<platform::TFilterOptions>(control & 3);
  kelmar::TMultiByteLocale locale{(control & 4) != 0, (control & 8) != 0};
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    kelmar::TDataSetExprFields fields(Table());
    kelmar::TExprParser parser(fields, kelmar::ExprOptions(options), text, locale);
    if (parser.DataSize() == 0 || parser.DataSize() > kelmar::kMaxCompiledSize) std::abort();
    // The reader must accept every buffer the compiler makes.
    try {
      kelmar::DumpCompiledExpression(parser.FilterData());
    } catch (const platform::EDatabaseError&) {
      std::abort();
    }
  } catch (const platform::EDatabaseError&) {
  } catch (const platform::EConvertError&) {
  }
  return 0;
}
