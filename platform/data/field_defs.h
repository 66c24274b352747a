// Field definitions: what a dataset's columns are (name, type, size,
// required, precision), in column order. A dataset fills them from its
// source at open, or the program fills them to create a table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "field_types.h"

namespace platform {

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  int Precision = 0;
  int FieldNo = 0;  // the column's number, from 1
};

class TFieldDefs {
 public:
  // Appends a definition numbered after the last one. An empty name raises
  // "Field name missing", a name already present (ignoring case) "Duplicate
  // field name '%s'".
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear();
  size_t Count() const { return defs_.size(); }
  bool Empty() const { return defs_.empty(); }
  // "List index out of bounds (%d)" for a position outside the list.
  TFieldDef& operator[](size_t index);
  const TFieldDef& operator[](size_t index) const;
  // Names compare ignoring case; -1 / nullptr when missing.
  int IndexOf(std::string_view name) const;
  const TFieldDef* Find(std::string_view name) const;
  // "Field '%s' not found" when missing.
  const TFieldDef& FieldNamed(std::string_view name) const;

  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

  // Whether the list reflects its source. Update() asks the owner to refill
  // it when it does not.
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();
  void SetUpdater(std::function<void()> updater) { updater_ = std::move(updater); }

 private:
  std::vector<TFieldDef> defs_;
  bool updated_ = false;
  std::function<void()> updater_;
};

}  // namespace platform
