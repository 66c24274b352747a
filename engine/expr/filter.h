// TFilter: an expression filter of a table's cursor.
//
// Its bitmap is computed over the records the cursor starts it with, node by
// node: a condition an index serves is answered from the index's key ranges
// without reading records; any other is tested record by record, and under
// an and only the records the other operand let through are read. After an
// insertion or update the one record is evaluated.
//
// Index analysis, before each computation (the table's indexes decide):
//   is blank / is not blank   an index on the field, any case
//   comparison                field against a constant of the field's own
//                             type and size, an index on the field asked for
//                             case-sensitive; Boolean fields for equal and
//                             not equal only
//   text comparison           a text field, an index with the node's case rule
//   (with a language driver, text fields only for whole texts equal or not)
//   not                       its operand's answer
//   and                       0 both 0, 2 both 2, else 1 with the better
//                             operand moved to the left
//   or                        0 both 0, else 2 (the whole or is tested)
// Every index the analysis or the computation selects is put back.
//
// Key ranges, tables without a language driver: when fewer keys lie outside
// a condition's range than inside it, the outside is marked and inverted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "data_file.h"
#include "evaluator.h"
#include "index_filter.h"

namespace kelmar {

class TFilter final : public TIndexFilter {
 public:
  // From a compiled buffer, fields found through lookup (BuildEvalTree).
  TFilter(std::span<const uint8_t> compiled, const TFieldLookup& lookup);
  // From a ready tree, which the filter then owns.
  explicit TFilter(std::unique_ptr<TEvalNode> tree);

  bool ComputeBitmap(TFilterHost& host, const TRecordBitmap& start) override;
  bool Accepts(TFilterHost& host, uint32_t recordNumber, std::span<const uint8_t> record) override;

  // Sets every node's index answer on host's indexes (and moves operands of
  // and); the host's index is put back.
  void AnalyseIndexes(TFilterHost& host);
  const TEvalNode& Tree() const { return *tree_; }

 private:
  enum class TContext { And, Not, Or };

  TIndexAnswer Analyse(TFilterHost& host, TEvalNode& node);
  bool Compute(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap, TContext context);
  bool ComputeByRecords(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap, TContext context);
  bool ComputeByIndex(TFilterHost& host, TEvalNode& node, TRecordBitmap& bitmap);

  std::unique_ptr<TEvalNode> tree_;
};

// The factory of an expression filter of table's fields, for
// TDataFile::AddFilter. The buffer is read and its fields resolved here, so
// a bad one raises now rather than inside the data file; every filter the
// factory makes (one per table object, clones included) gets its own tree.
TDataFile::TFilterFactory MakeExpressionFilterFactory(const TDataFile& table, std::span<const uint8_t> compiled);

}  // namespace kelmar
