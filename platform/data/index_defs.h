// Index definitions: the orders a table offers. Field lists are field names
// separated by ';'. The lookup for a field list is what turns a program's
// IndexFieldNames into an index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

struct TIndexDef {
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  bool Has(TIndexOption option) const { return (Options & option) != 0; }
};

class TIndexDefs {
 public:
  // Unnamed indexes are allowed; two definitions may not share a non-empty
  // name (ignoring case): "Duplicate index name '%s'".
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = 0);
  void Clear();
  size_t Count() const { return defs_.size(); }
  bool Empty() const { return defs_.empty(); }
  // "List index out of bounds (%d)" for a position outside the list.
  const TIndexDef& operator[](size_t index) const;
  int IndexOf(std::string_view name) const;
  // "Index '%s' not found" when missing.
  const TIndexDef& Find(std::string_view name) const;

  // The index for a field list, in two passes over the definitions in order,
  // skipping descending and expression indexes (and, when caseInsensitive is
  // asked, the indexes that are not case-insensitive): first one whose field
  // list equals the text, then one whose field list begins with it on a
  // field boundary; names compare ignoring case. nullptr when none.
  const TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive = false) const;
  // Likewise, raising "No index for fields '%s'" when none.
  const TIndexDef& FindIndexForFields(std::string_view fields) const;

  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Asks the owner to refill the list when it is out of date.
  void Update();
  void SetUpdater(std::function<void()> updater) { updater_ = std::move(updater); }

 private:
  std::vector<TIndexDef> defs_;
  bool updated_ = false;
  std::function<void()> updater_;
};

// The names of a field list, blanks around each removed, empty names dropped.
std::vector<std::string> SplitFieldNames(std::string_view fields);
// The same one at a time, without copies: the next name of the list, rest
// moved past it; empty once the list is done.
std::string_view NextFieldName(std::string_view& rest);

}  // namespace platform
