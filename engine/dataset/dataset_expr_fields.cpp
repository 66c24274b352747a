#include "dataset_expr_fields.h"

#include <utility>

#include "convert.h"
#include "datetime.h"
#include "db_error.h"
#include "expr_messages.h"
#include "fields.h"
#include "messages.h"

namespace kelmar {

using platform::TVariant;

namespace {

// The dataset's translate hook is for the datasets themselves; a pointer to
// it formed through a derived class may be applied to any dataset.
struct TranslateHook : platform::TDataSet {
  static auto Get() { return &TranslateHook::Translate; }
};

TExprFieldType TypeOf(platform::TFieldType type) {
  switch (type) {
    case platform::ftString: return TExprFieldType::eftString;
    case platform::ftSmallint: return TExprFieldType::eftSmallInt;
    case platform::ftInteger:
    case platform::ftAutoInc: return TExprFieldType::eftInteger;
    case platform::ftWord: return TExprFieldType::eftWord;
    case platform::ftBoolean: return TExprFieldType::eftBoolean;
    case platform::ftFloat:
    case platform::ftCurrency: return TExprFieldType::eftFloat;
    case platform::ftBCD: return TExprFieldType::eftBCD;
    case platform::ftDate: return TExprFieldType::eftDate;
    case platform::ftTime: return TExprFieldType::eftTime;
    case platform::ftDateTime: return TExprFieldType::eftDateTime;
    default: return TExprFieldType::eftOther;
  }
}

bool IsText(const TVariant& value) { return value.Type() == platform::TVarType::varString; }

}  // namespace

TDataSetExprFields::TDataSetExprFields(const platform::TDataSet& dataset, std::vector<TVariant> supplied)
    : dataset_(dataset), supplied_(std::move(supplied)) {}

TExprField TDataSetExprFields::FieldNamed(std::string_view name) const {
  const platform::TField& field = dataset_.FieldNamed(name);
  TExprField out;
  out.Name = field.FieldName();
  out.FieldNo = static_cast<uint16_t>(field.FieldNo());
  out.Type = TypeOf(field.DataType());
  out.Size = field.Size();
  out.Stored =
      field.FieldKind() == platform::TFieldKind::fkData || field.FieldKind() == platform::TFieldKind::fkInternalCalc;
  return out;
}

std::string TDataSetExprFields::ToNative(std::string_view text) const {
  return (dataset_.*TranslateHook::Get())(text, true);
}

TVariant TDataSetExprFields::VariantOf(const TExprConstant& value) const {
  switch (value.Kind) {
    case TExprConstant::TKind::evText: return TVariant(value.Text);
    case TExprConstant::TKind::evInteger: return TVariant(static_cast<long long>(value.Number));
    case TExprConstant::TKind::evSupplied: return supplied_.at(static_cast<size_t>(value.Number));
    default: return TVariant();
  }
}

std::string TDataSetExprFields::ReadText(const TExprConstant& value) const { return VariantOf(value).AsString(); }

// Integers: a text by the platform's conversion, any other value by its kind.
int64_t TDataSetExprFields::ReadInteger(const TExprConstant& value) const {
  TVariant v = VariantOf(value);
  if (IsText(v)) return platform::StrToInt(v.AsString());
  return v.AsInt64();
}

bool TDataSetExprFields::ReadBoolean(const TExprConstant& value) const {
  TVariant v = VariantOf(value);
  if (!IsText(v)) return v.AsBoolean();
  std::string text = v.AsString();
  if (platform::SameText(text, SExprTrueWord)) return true;
  if (platform::SameText(text, SExprFalseWord)) return false;
  if (std::optional<int32_t> i = platform::TryStrToInt(text)) return *i != 0;
  platform::ConvertErrorFmt(platform::SInvalidBoolean, {text});
}

double TDataSetExprFields::ReadFloat(const TExprConstant& value) const {
  TVariant v = VariantOf(value);
  return IsText(v) ? platform::StrToFloat(v.AsString(), dataset_.FormatSettings()) : v.AsDouble();
}

int64_t TDataSetExprFields::ReadCurrency(const TExprConstant& value) const {
  TVariant v = VariantOf(value);
  return (IsText(v) ? platform::StrToCurr(v.AsString(), dataset_.FormatSettings()) : v.AsCurrency()).Units;
}

std::optional<TExprTimeStamp> TDataSetExprFields::ReadTimeStamp(const TExprConstant& value, TExprFieldType type) const {
  TVariant v = VariantOf(value);
  platform::TDateTime dt;
  if (IsText(v)) {
    const platform::TFormatSettings& settings = dataset_.FormatSettings();
    std::string text = v.AsString();
    dt = type == TExprFieldType::eftDate   ? platform::StrToDate(text, settings)
         : type == TExprFieldType::eftTime ? platform::StrToTime(text, settings)
                                           : platform::StrToDateTime(text, settings);
  } else {
    dt = v.AsDateTime();
  }
  std::optional<platform::TTimeStamp> stamp = platform::TryDateTimeToTimeStamp(dt);
  if (!stamp) return std::nullopt;
  return TExprTimeStamp{stamp->Date, stamp->Time};
}

TExprOptions ExprOptions(platform::TFilterOptions options) {
  return static_cast<TExprOptions>(((options & platform::foCaseInsensitive) ? eoCaseInsensitive : 0) |
                                   ((options & platform::foNoPartialCompare) ? eoNoPartialCompare : 0));
}

}  // namespace kelmar
