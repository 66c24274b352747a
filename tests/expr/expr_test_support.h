// A table of every field type a filter can name, over the in-memory dataset,
// and helpers that compile a filter text or say why it was refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_expr.h"
#include "dataset_expr_fields.h"
#include "db_error.h"
#include "expr_parser.h"
#include "filter_expr.h"
#include "memory_dataset.h"

namespace kelmar::exprtest {

// Field numbers in definition order, as the compiled field nodes carry them.
//  1 Name (string 30)  2 Qty (integer)  3 Small (small integer)  4 W (word)
//  5 Active (Boolean)  6 Price (float)  7 Amount (currency)  8 Rate (BCD, 2 decimals)
//  9 Born (date)  10 At (time)  11 Stamp (date-time)  12 Notes (memo)
// 13 "Full Name" (string 40)  14 Id (auto-increment)  15 And, 16 Null (integers)
// 17 Raw (bytes 4)
inline void DefineFields(platform::TFieldDefs& defs) {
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
  defs.Add("And", platform::ftInteger);
  defs.Add("Null", platform::ftInteger);
  defs.Add("Raw", platform::ftBytes, 4);
}

inline std::unique_ptr<test::TMemoryDataSet> MakeTable() {
  auto ds = std::make_unique<test::TMemoryDataSet>();
  DefineFields(ds->FieldDefs());
  ds->Open();
  return ds;
}

inline std::vector<uint8_t> CompileText(const platform::TDataSet& ds, std::string_view text,
                                        platform::TFilterOptions options = 0) {
  TDataSetExprFields fields(ds);
  TExprParser parser(fields, ExprOptions(options), text);
  std::span<const uint8_t> data = parser.FilterData();
  return std::vector<uint8_t>(data.begin(), data.end());
}

inline std::string DumpText(const platform::TDataSet& ds, std::string_view text, platform::TFilterOptions options = 0) {
  return DumpCompiledExpression(CompileText(ds, text, options));
}

// The message a refused text raises, prefixed by the kind of failure:
// "db: " for the database error, "convert: " for a value that does not
// convert; "compiled" when the text compiles.
inline std::string Outcome(const platform::TDataSet& ds, std::string_view text, platform::TFilterOptions options = 0) {
  try {
    TDataSetExprFields fields(ds);
    TExprParser parser(fields, ExprOptions(options), text);
    return "compiled";
  } catch (const platform::EDatabaseError& e) {
    return std::string("db: ") + e.what();
  } catch (const platform::EConvertError& e) {
    return std::string("convert: ") + e.what();
  }
}

}  // namespace kelmar::exprtest
