/*
 * Keeps the column definitions in a vector and finds them by a linear scan in IndexOf, which Find,
 * FieldNamed and the duplicate check in Add build on. A column number comes from the vector's
 * length at the time of adding. Bad names and positions leave through the DatabaseError functions,
 * which do not return.
 */
#include "field_defs.h"

#include "convert.h"
#include "db_error.h"

namespace platform {

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  TFieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.FieldNo = static_cast<int>(defs_.size()) + 1;
  defs_.push_back(std::move(def));
  // The reference points into the vector, so a later Add may reallocate and leave it dangling.
  return defs_.back();
}

void TFieldDefs::Clear() { defs_.clear(); }

TFieldDef& TFieldDefs::operator[](size_t index) {
  if (index >= defs_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
  return defs_[index];
}

const TFieldDef& TFieldDefs::operator[](size_t index) const {
  if (index >= defs_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
  return defs_[index];
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

const TFieldDef& TFieldDefs::FieldNamed(std::string_view name) const {
  const TFieldDef* def = Find(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, {name});
  return *def;
}

void TFieldDefs::Update() {
  if (!updated_ && updater_) updater_();
  // Set after the callback, so one that throws leaves the list due for another attempt.
  updated_ = true;
}

}  // namespace platform
