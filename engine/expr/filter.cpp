#include "filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "database_error.h"
#include "expr_messages.h"
#include "index_key.h"

namespace kelmar {

namespace {

// Puts the host's index back however the work ends.
class TIndexGuard {
 public:
  explicit TIndexGuard(TFilterHost& host) : host_(host), saved_(host.CurrentIndex()) {}
  ~TIndexGuard() {
    if (host_.CurrentIndex() != saved_) host_.SelectIndex(saved_);
  }
  TIndexGuard(const TIndexGuard&) = delete;
  TIndexGuard& operator=(const TIndexGuard&) = delete;

 private:
  TFilterHost& host_;
  int saved_;
};

bool IsComparison(TExprOperator op) { return op >= coEQ && op <= coLE; }

// Types whose keys order as their values do.
bool KeyOrdered(uint8_t type) {
  switch (type) {
    case etString:
    case etDate:
    case etBoolean:
    case etSmallInt:
    case etInteger:
    case etFloat:
    case etBCD:
    case etTime:
    case etTimeStamp:
    case etWord: return true;
    default: return false;
  }
}

// Whether key ranges of field give exactly the records that comparing the
// field with constant under op accepts.
bool RangeAnswers(const TEvalNode& field, const TEvalNode& constant, TExprOperator op) {
  if (field.Class != ncField || constant.Class != ncConst) return false;
  const TExprValue& c = constant.Value;
  if (c.Type != field.FieldType || !KeyOrdered(field.FieldType)) return false;
  if (field.FieldType == etString) return true;
  if (c.Bytes.size() != field.FieldSize) return false;
  if (field.FieldType == etBoolean) return op == coEQ || op == coNE;
  if (field.FieldType == etFloat || field.FieldType == etTimeStamp) {
    double v = 0;
    std::memcpy(&v, c.Bytes.data(), sizeof v);
    if (std::isnan(v)) return false;
  }
  return true;
}

// A locale orders texts by their letters first and by case and accents
// after, so a key range made by byte arithmetic (a prefix, a key just above
// a value) does not bound the texts a comparison accepts; only whole texts
// equal or unequal fit a range there.
bool LocaleRangeAnswers(TFilterHost& host, const TEvalNode& field, TExprOperator op, size_t partialLength) {
  if (field.FieldType != etString || !host.UsesLanguageDriver()) return true;
  return (op == coEQ || op == coNE) && partialLength == 0;
}

// The constant as a record stores it for the field: texts end in a zero
// byte, Booleans are 0 or 1.
std::vector<uint8_t> StoredForm(const TEvalNode& field, const TExprValue& c, size_t textLimit) {
  if (field.FieldType == etString) {
    std::vector<uint8_t> text(c.Bytes.begin(),
                              c.Bytes.begin() + static_cast<std::ptrdiff_t>(std::min(textLimit, c.Bytes.size())));
    text.push_back(0);
    return text;
  }
  if (field.FieldType == etBoolean) return {static_cast<uint8_t>(ValueTruth(c) ? 1 : 0), 0};
  return c.Bytes;
}

// Marks into bitmap the records whose keys in the current index satisfy
// code; false on a restart.
bool MarkCondition(TFilterHost& host, uint8_t code, size_t partialLength, std::optional<std::span<const uint8_t>> value,
                   TRecordBitmap& bitmap) {
  const TRangeKeys keys = host.BuildRangeKeysForCondition(code, partialLength, value);
  if (host.UsesLanguageDriver()) return host.MarkKeysInRangeOnce(keys.Low, keys.High, bitmap);
  uint32_t inside = 0;
  if (!host.CountKeysInRangeOnce(keys.Low, keys.High, inside)) return false;
  const uint32_t total = host.IndexKeyCount();
  const uint32_t outside = total > inside ? total - inside : 0;
  if (outside >= inside) return host.MarkKeysInRangeOnce(keys.Low, keys.High, bitmap);

  // Fewer keys outside: mark those and invert.
  if (code == ccIsBlank || code == ccIsNotBlank) {
    const TRangeKeys other =
        host.BuildRangeKeysForCondition(code == ccIsBlank ? ccIsNotBlank : ccIsBlank, 0, std::nullopt);
    if (!host.MarkKeysInRangeOnce(other.Low, other.High, bitmap)) return false;
    bitmap.Invert();
    return true;
  }
  // Bytes decide the order here; the not-blank range runs from the lowest
  // to the highest valued key, so it tells the index's direction.
  const TRangeKeys valued = host.BuildRangeKeysForCondition(ccIsNotBlank, 0, std::nullopt);
  const bool descending = valued.Low > valued.High;
  const size_t k = keys.Low.size();
  const std::vector<uint8_t> lowest(k, descending ? 0xFF : 0x00);
  const std::vector<uint8_t> highest(k, descending ? 0x00 : 0xFF);
  TRecordBitmap below(bitmap.Slots());
  TRecordBitmap above(bitmap.Slots());
  // A bound at the end of the key space has nothing beyond it.
  if (keys.Low != lowest) {
    std::vector<uint8_t> belowLow = keys.Low;
    descending ? IncrementKey(belowLow) : DecrementKey(belowLow);
    if (!host.MarkKeysInRangeOnce(lowest, belowLow, below)) return false;
  }
  if (keys.High != highest) {
    std::vector<uint8_t> aboveHigh = keys.High;
    descending ? DecrementKey(aboveHigh) : IncrementKey(aboveHigh);
    if (!host.MarkKeysInRangeOnce(aboveHigh, highest, above)) return false;
  }
  below.Or(above);
  below.Invert();
  bitmap = std::move(below);
  return true;
}

}  // namespace

TFilter::TFilter(std::span<const uint8_t> compiled, const TFieldLookup& lookup)
    : tree_(BuildEvalTree(compiled, lookup)) {}

TFilter::TFilter(std::unique_ptr<TEvalNode> tree) : tree_(std::move(tree)) {
  if (!tree_) quillon::DatabaseError(SExprIncorrect);
}

void TFilter::AnalyseIndexes(TFilterHost& host) {
  TIndexGuard guard(host);
  Analyse(host, *tree_);
}

TIndexAnswer TFilter::Analyse(TFilterHost& host, TEvalNode& node) {
  TIndexAnswer answer = iaRecords;
  switch (node.Class) {
    case ncUnary:
      if (node.Operator == coNOT) {
        answer = Analyse(host, *node.Left);
      } else if (node.Left->Class == ncField && host.FindIndexForField(node.Left->FieldNo, false, true)) {
        answer = iaIndex;
      }
      break;
    case ncBinary:
      if (node.Operator == coAND || node.Operator == coOR) {
        const TIndexAnswer left = Analyse(host, *node.Left);
        const TIndexAnswer right = Analyse(host, *node.Right);
        if (left == iaIndex && right == iaIndex) {
          answer = iaIndex;
        } else if (node.Operator == coOR || (left == iaRecords && right == iaRecords)) {
          answer = iaRecords;
        } else {
          answer = iaPartial;
          if (right < left) std::swap(node.Left, node.Right);
        }
      } else if (IsComparison(node.Operator) && RangeAnswers(*node.Left, *node.Right, node.Operator) &&
                 host.FindIndexForField(node.Left->FieldNo, false, false) &&
                 LocaleRangeAnswers(host, *node.Left, node.Operator, 0)) {
        answer = iaIndex;
      }
      break;
    case ncCompare:
      if (node.Left->FieldType == etString && node.Right->Value.Type == etString &&
          host.FindIndexForField(node.Left->FieldNo, node.CaseInsensitive, false) &&
          LocaleRangeAnswers(host, *node.Left, node.Operator, node.PartialLength)) {
        answer = iaIndex;
      }
      break;
    default: break;
  }
  node.Answer = answer;
  return answer;
}

bool TFilter::ComputeBitmap(TFilterHost& host, const TRecordBitmap& start) {
  AnalyseIndexes(host);
  TRecordBitmap result = start;
  if (!Compute(host, *tree_, result, TContext::And)) return false;
  // Inverted key marks reach records outside the start.
  result.And(start);
  Bitmap() = std::move(result);
  return true;
}

bool TFilter::Accepts(TFilterHost& host, uint32_t, std::span<const uint8_t> record) {
  return RecordPasses(*tree_, host.Records(), record);
}

// The result satisfies: its bits agree with the node's answer for every
// record whose bit was set on entry. Under and, those are the only records
// that matter, so only they are read.
bool TFilter::Compute(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap, TContext context) {
  if (node.Answer == iaRecords) return ComputeByRecords(host, node, bitmap, context);
  if (node.Class == ncUnary && node.Operator == coNOT) {
    TRecordBitmap operand = bitmap;
    if (!Compute(host, *node.Left, operand, TContext::Not)) return false;
    operand.Invert();
    if (context == TContext::And) operand.And(bitmap);
    bitmap = std::move(operand);
    return true;
  }
  if (node.Class == ncBinary && node.Operator == coAND) {
    if ((node.Left->Answer == iaRecords && node.Right->Answer < iaRecords) ||
        (node.Left->Answer == iaPartial && node.Right->Answer == iaIndex))
      std::swap(node.Left, node.Right);
    TRecordBitmap left = bitmap;
    if (!Compute(host, *node.Left, left, TContext::And)) return false;
    TRecordBitmap right = left;
    if (!Compute(host, *node.Right, right, TContext::And)) return false;
    left.And(right);
    bitmap = std::move(left);
    return true;
  }
  if (node.Class == ncBinary && node.Operator == coOR) {
    TRecordBitmap left = bitmap;
    if (!Compute(host, *node.Left, left, TContext::Or)) return false;
    TRecordBitmap right(bitmap.Slots(), true);
    if (!Compute(host, *node.Right, right, TContext::Or)) return false;
    left.Or(right);
    if (context == TContext::And) left.And(bitmap);
    bitmap = std::move(left);
    return true;
  }
  TRecordBitmap marked(bitmap.Slots());
  if (!ComputeByIndex(host, node, marked)) return false;
  if (context == TContext::And) marked.And(bitmap);
  bitmap = std::move(marked);
  return true;
}

bool TFilter::ComputeByRecords(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap, TContext context) {
  TContext scan = context;
  if (node.Operator == coNOT) scan = TContext::Not;
  if (node.Operator == coAND) scan = TContext::And;
  if (node.Operator == coOR) scan = TContext::Or;
  TRecordSource& source = host.Records();
  const int languageId = source.LanguageId();
  const int sortId = source.SortId();
  return host.ScanRecordsIntoBitmap(
      bitmap,
      [&](uint32_t, std::span<const uint8_t> record) {
        return ValueTruth(EvaluateNode(node, source, record, languageId, sortId));
      },
      scan == TContext::And);
}

bool TFilter::ComputeByIndex(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap) {
  TIndexGuard guard(host);
  const TEvalNode& field = *node.Left;
  uint8_t code = 0;
  size_t partial = 0;
  bool invert = false;
  std::vector<uint8_t> value;
  bool found = false;
  if (node.Class == ncUnary) {
    found = host.FindIndexForField(field.FieldNo, false, true);
    code = node.Operator == coISBLANK ? ccIsBlank : ccIsNotBlank;
  } else {
    const TExprValue& c = node.Right->Value;
    const bool text = node.Class == ncCompare;
    found = host.FindIndexForField(field.FieldNo, text && node.CaseInsensitive, false);
    if ((node.Operator == coEQ || node.Operator == coNE) && c.Blank) {
      // The empty text: blank keys, or the keys with a value.
      code = node.Operator == coEQ ? ccIsBlank : ccIsNotBlank;
    } else {
      code = static_cast<uint8_t>(node.Operator);
      if (node.Operator == coNE) {
        code = ccEqual;
        invert = true;
      }
      size_t limit = c.Bytes.size();
      if (text && node.PartialLength > 0) {
        partial = std::min<size_t>(node.PartialLength, c.Bytes.size());
        // A prefix longer than the field holds compares whole texts.
        const size_t fieldChars = field.FieldSize > 0 ? field.FieldSize - 1u : 0u;
        if (partial > fieldChars) {
          limit = partial;
          partial = 0;
        }
        if (partial > 0) code = ccTextEqual;
      }
      value = StoredForm(field, c, limit);
    }
  }
  // The analysis found the index a moment ago; without it, test records.
  if (!found) return ComputeByRecords(host, node, bitmap, TContext::Not);
  std::optional<std::span<const uint8_t>> given;
  if (!value.empty()) given = std::span<const uint8_t>(value);
  if (!MarkCondition(host, code, partial, given, bitmap)) return false;
  if (invert) bitmap.Invert();
  return true;
}

TDataFile::TFilterFactory MakeExpressionFilterFactory(const TDataFile& table, std::span<const uint8_t> compiled) {
  std::shared_ptr<const TEvalNode> prototype =
      BuildEvalTree(compiled, [&table](std::string_view name) { return table.GetFieldDescriptorByName(name); });
  return
      [prototype]() -> std::unique_ptr<TIndexFilter> { return std::make_unique<TFilter>(CloneEvalTree(*prototype)); };
}

}  // namespace kelmar
