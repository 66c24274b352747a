/*
 * Keeps index definitions in the order they were added and finds them by name or by field list.
 * Name lookups share one linear search, and the raising lookups wrap the ones that report a miss.
 * Lookups never refill the list themselves, so a caller that needs it current runs Update first.
 * Field lists are taken apart by NextFieldName, which SplitFieldNames repeats until it returns an
 * empty name.
 */
#include "index_defs.h"

#include <algorithm>

#include "convert.h"
#include "db_error.h"

namespace platform {

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  defs_.push_back(TIndexDef{std::move(name), std::move(fields), options});
  // The reference points into the vector, so a later Add or Clear can invalidate it.
  return defs_.back();
}

void TIndexDefs::Clear() { defs_.clear(); }

const TIndexDef& TIndexDefs::operator[](size_t index) const {
  if (index >= defs_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
  return defs_[index];
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TIndexDef& TIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {name});
  return defs_[static_cast<size_t>(i)];
}

const TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  auto eligible = [&](const TIndexDef& d) {
    if (d.Has(ixDescending) || d.Has(ixExpression)) return false;
    return !caseInsensitive || d.Has(ixCaseInsensitive);
  };
  // This pass finishes before prefixes are tried: with "A;B" defined ahead of "A", asking for "A"
  // gives the second.
  for (const TIndexDef& d : defs_)
    if (eligible(d) && SameText(d.Fields, fields)) return &d;
  if (fields.empty()) return nullptr;
  for (const TIndexDef& d : defs_) {
    // Strictly longer, so the character after the prefix exists; "Name" matches "Name;City" but
    // not "Names;City".
    if (!eligible(d) || d.Fields.size() <= fields.size()) continue;
    if (SameText(std::string_view(d.Fields).substr(0, fields.size()), fields) && d.Fields[fields.size()] == ';')
      return &d;
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  const TIndexDef* d = GetIndexForFields(fields);
  if (!d) DatabaseErrorFmt(SNoFieldIndexes, {fields});
  return *d;
}

void TIndexDefs::Update() {
  // If the updater throws, the flag stays false and the next call tries again.
  if (!updated_ && updater_) updater_();
  updated_ = true;
}

std::vector<std::string> SplitFieldNames(std::string_view fields) {
  std::vector<std::string> names;
  for (std::string_view name = NextFieldName(fields); !name.empty(); name = NextFieldName(fields))
    names.emplace_back(name);
  return names;
}

std::string_view NextFieldName(std::string_view& rest) {
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view name = Trim(rest.substr(0, end));
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (!name.empty()) return name;
  }
  return {};
}

}  // namespace platform
