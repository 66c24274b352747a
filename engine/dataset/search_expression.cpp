#include "search_expression.h"

#include <span>
#include <string>

#include "dataset_expr_fields.h"

namespace kelmar {

TExprOptions SearchFilterOptions(platform::TLocateOptions options) {
  return static_cast<TExprOptions>(eoNoPartialCompare |
                                   ((options & platform::loCaseInsensitive) ? eoCaseInsensitive : 0));
}

std::vector<uint8_t> CompileSearchExpression(const platform::TDataSet& dataset,
                                             const std::vector<platform::TField*>& fields,
                                             const platform::TVariant& values, platform::TLocateOptions options) {
  std::vector<std::string> names;
  std::vector<platform::TVariant> supplied;
  std::vector<TExprConstant> constants;
  for (size_t i = 0; i < fields.size(); ++i) {
    const platform::TVariant& value = fields.size() == 1 && !values.IsArray() ? values : values.Element(i);
    names.push_back(fields[i]->FieldName());
    // A Null value is the condition's own: the comparison becomes a blank test.
    if (value.IsNull()) {
      constants.push_back(TExprConstant::Null());
    } else {
      constants.push_back(TExprConstant::Supplied(supplied.size()));
      supplied.push_back(value);
    }
  }
  TDataSetExprFields exprFields(dataset, std::move(supplied));
  TFilterExpr expr(exprFields, SearchFilterOptions(options));
  std::span<const uint8_t> data =
      expr.Compile(BuildSearchTree(expr, names, constants, (options & platform::loPartialKey) != 0));
  return std::vector<uint8_t>(data.begin(), data.end());
}

}  // namespace kelmar
