// Creating and restructuring tables from the dataset layer: the platform's
// field types as engine type codes, the descriptors filled from field and
// index definitions, and the restructure definition lists a table keeps.
//
// A table creates its files from FieldDefs and IndexDefs
// (TKELMARTable::CreateTableFromDefs) and rebuilds an existing table from its
// RestructureFieldDefs and RestructureIndexDefs
// (TKELMARTable::RestructureTable); the data file does the work
// (data_file.h, restructure.h).
//
// Descriptors: the name is cut to 30 characters; the size byte is set only
// for ftString, ftBytes and ftVarBytes, and an ftBCD definition's size is its
// decimals. Indexes: the first definition is the primary index, whatever its
// options say, the others the secondary indexes in order; at most 16 fields
// of a field list are taken; ixDescending sets all 16 per-field flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "field_defs.h"
#include "field_descriptor.h"
#include "index_defs.h"
#include "index_descriptor.h"
#include "restructure.h"

namespace kelmar {

class TKELMARTable;

// The engine type code and subtype of a platform field type; code 0 for the
// types the engine has no counterpart for (ftUnknown, ftVariant,
// ftInterface, ftIDispatch).
struct TEngineType {
  uint8_t Code = 0;
  uint8_t SubType = 0;
};
TEngineType EngineFieldType(platform::TFieldType type);

// A zeroed descriptor with name, type, subtype, size or decimals, number and
// required flag. Texts (plain, fixed and wide) and bytes take the size, a
// GUID the 38 characters of its text, BCD the decimals.
TFieldDescriptor MakeFieldDescriptor(const std::string& name, platform::TFieldType type, int size, bool required,
                                     uint16_t fieldNumber);

class TRestructureFieldDefs;
class TRestructureIndexDefs;

struct TRestructureFieldDef {
  TRestructureFieldDefs* Owner = nullptr;
  std::string Name;
  platform::TFieldType DataType = platform::ftUnknown;
  bool Required = false;
  uint16_t Size = 0;
  // The field's number in the new structure, from 1: it matches the field
  // with the old field of that number.
  int32_t FieldNo = 0;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
};

class TRestructureFieldDefs {
 public:
  explicit TRestructureFieldDefs(TKELMARTable& table) : table_(table) {}
  TRestructureFieldDefs(const TRestructureFieldDefs&) = delete;
  TRestructureFieldDefs& operator=(const TRestructureFieldDefs&) = delete;

  // "Field name missing" for an empty name, "Duplicate field name '%s'" for
  // a name present (ignoring case), "Invalid field size" unless the texts
  // (ftString, ftFixedChar, ftWideString), ftBytes and ftVarBytes have
  // 1..250, ftBCD at most 8, ftGuid 0 or 38 and the others 0.
  TRestructureFieldDef& AddDefinition(std::string name, platform::TFieldType dataType, uint16_t size, bool required,
                                      std::string defaultValue, std::string minValue, std::string maxValue,
                                      std::string description, int32_t fieldNo);
  void ClearDefinitions();
  size_t DefinitionCount() const { return defs_.size(); }
  // "List index out of bounds (%d)" outside the list.
  TRestructureFieldDef& operator[](size_t index) const;
  // "Field '%s' not found" when missing.
  TRestructureFieldDef& FindDefinition(std::string_view name) const;
  // Ignoring case; -1 when missing.
  int IndexOf(std::string_view name) const;

  TKELMARTable& Table() const { return table_; }
  // Out of date from every change of the list until the owner says otherwise.
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 private:
  TKELMARTable& table_;
  std::vector<std::unique_ptr<TRestructureFieldDef>> defs_;
  bool updated_ = false;
};

struct TRestructureIndexDef {
  TRestructureIndexDefs* Owner = nullptr;
  std::string Name;
  std::string Fields;  // names separated by ';'
  platform::TIndexOptions Options = 0;
  uint8_t KeyPacking = 0;  // the index file's leaf key compression
};

class TRestructureIndexDefs {
 public:
  explicit TRestructureIndexDefs(TKELMARTable& table) : table_(table) {}
  TRestructureIndexDefs(const TRestructureIndexDefs&) = delete;
  TRestructureIndexDefs& operator=(const TRestructureIndexDefs&) = delete;

  // "Duplicate index name '%s'" for a name present, ignoring case; two
  // unnamed indexes count as the same name.
  TRestructureIndexDef& AddDefinition(std::string name, std::string fields, platform::TIndexOptions options,
                                      uint8_t keyPacking);
  void ClearDefinitions();
  size_t DefinitionCount() const { return defs_.size(); }
  TRestructureIndexDef& operator[](size_t index) const;
  int IndexOf(std::string_view name) const;

  TKELMARTable& Table() const { return table_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 private:
  TKELMARTable& table_;
  std::vector<std::unique_ptr<TRestructureIndexDef>> defs_;
  bool updated_ = false;
};

// The index descriptor of a definition, its field names resolved by
// fieldNumber (which raises "Field '%s' not found" for a name it does not
// know). keyPacking goes into the compression byte.
TIndexDescriptor MakeIndexDescriptor(const std::string& name, const std::string& fields,
                                     platform::TIndexOptions options, uint8_t keyPacking,
                                     const std::function<uint16_t(const std::string&)>& fieldNumber);

}  // namespace kelmar
