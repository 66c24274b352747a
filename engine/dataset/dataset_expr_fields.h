// The fields of a dataset as filter expressions name them: any dataset of the
// data-access base, so that a filter text compiles against the fields the
// dataset shows, and its constants convert as the dataset converts values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataset.h"
#include "expr_fields.h"
#include "filter_expr.h"
#include "variant.h"

namespace kelmar {

class TDataSetExprFields final : public TExprFields {
 public:
  // supplied: the values a search brings, which its constants refer to by
  // index. dataset must outlive this object.
  explicit TDataSetExprFields(const platform::TDataSet& dataset, std::vector<platform::TVariant> supplied = {});

  TExprField FieldNamed(std::string_view name) const override;
  std::string ToNative(std::string_view text) const override;
  std::string ReadText(const TExprConstant& value) const override;
  int64_t ReadInteger(const TExprConstant& value) const override;
  bool ReadBoolean(const TExprConstant& value) const override;
  double ReadFloat(const TExprConstant& value) const override;
  int64_t ReadCurrency(const TExprConstant& value) const override;
  std::optional<TExprTimeStamp> ReadTimeStamp(const TExprConstant& value, TExprFieldType type) const override;

 private:
  platform::TVariant VariantOf(const TExprConstant& value) const;

  const platform::TDataSet& dataset_;
  std::vector<platform::TVariant> supplied_;
};

// The dataset's filter options as expressions take them.
TExprOptions ExprOptions(platform::TFilterOptions options);

}  // namespace kelmar
