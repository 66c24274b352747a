#include "table_creation.h"

#include <algorithm>

#include "convert.h"
#include "data_file.h"
#include "db_error.h"
#include "kelmar_session.h"
#include "messages.h"

namespace kelmar {

using namespace platform;

namespace {

// Counts bytes, and returns a text shorter than the limit whole. The callers use it to shorten
// over-long names and descriptions silently instead of raising.
std::string Cut(std::string_view text, size_t length) {
  return std::string(text.substr(0, std::min(text.size(), length)));
}

// The text of a GUID in braces: "{" 8-4-4-4-12 hex digits "}".
constexpr uint8_t kGuidTextLength = 38;

// Texts and bytes whose definition gives the declared size. Fixed and wide
// texts are stored as texts too: without their size a field could hold
// nothing, and every value written to it would be lost.
bool SizedType(TFieldType type) {
  // Both AddDefinition and MakeFieldDescriptor ask this, so the types that must declare a size are
  // the ones whose size is stored. ftGuid stays out because its length is fixed.
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftBytes || type == ftVarBytes;
}

}  // namespace

// The mapping cannot be reversed: ftBlob, the OLE types and the Oracle types share one pair, and
// ftGuid gives the same pair as ftString. Where types share an engine code, only the subtype can
// tell them apart, as with ftCurrency against ftFloat.
TEngineType EngineFieldType(TFieldType type) {
  switch (type) {
    case ftString: return {etString, estNone};
    case ftSmallint: return {etSmallInt, estNone};
    case ftInteger: return {etInteger, estNone};
    case ftWord: return {etWord, estNone};
    case ftBoolean: return {etBoolean, estNone};
    case ftFloat: return {etFloat, estNone};
    case ftCurrency: return {etFloat, estMoney};
    case ftBCD: return {etBCD, estNone};
    case ftDate: return {etDate, estNone};
    case ftTime: return {etTime, estNone};
    case ftDateTime: return {etTimeStamp, estNone};
    case ftBytes: return {etBytes, estNone};
    case ftVarBytes: return {etVarBytes, estNone};
    case ftAutoInc: return {etInteger, estAutoInc};
    case ftBlob: return {etBlob, estNone};
    case ftMemo: return {etBlob, estMemo};
    case ftGraphic: return {etBlob, estGraphic};
    case ftFmtMemo: return {etBlob, estFmtMemo};
    case ftParadoxOle:
    case ftDBaseOle: return {etBlob, estNone};
    case ftTypedBinary: return {etBlob, estTypedBinary};
    case ftCursor: return {etCursor, estNone};
    case ftFixedChar: return {etString, estFixedChar};
    case ftWideString: return {etString, estWideString};
    case ftLargeint: return {etLargeInt, estNone};
    case ftADT: return {etADT, estNone};
    case ftArray: return {etArray, estNone};
    case ftReference: return {etReference, estNone};
    case ftDataSet: return {etDataSet, estNone};
    case ftOraBlob:
    case ftOraClob: return {etBlob, estNone};
    case ftGuid: return {etString, estNone};
    // Nothing is raised here for a type without a counterpart; the unknown code simply goes into
    // the descriptor.
    case ftUnknown:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
    default: return {etUnknown, estNone};
  }
}

TFieldDescriptor MakeFieldDescriptor(const std::string& name, TFieldType type, int size, bool required,
                                     uint16_t fieldNumber) {
  TFieldDescriptor field;
  // Cut before storing, so a name of 35 characters keeps its first 30.
  field.Name = Cut(name, kMaxFieldNameLength);
  const TEngineType engine = EngineFieldType(type);
  field.Type = engine.Code;
  field.SubType = engine.SubType;
  // The byte holds what it can; the data file refuses sizes above 250.
  const uint8_t byte = static_cast<uint8_t>(std::clamp(size, 0, 255));
  // At most one of these three lines applies to a type. For the rest, such as ftInteger, the size
  // argument is dropped and Size and Scale keep their initial values.
  if (SizedType(type)) field.Size = byte;
  // Ignores the declared size, so a definition with 0 and one with 38 give the same descriptor.
  if (type == ftGuid) field.Size = kGuidTextLength;
  // For BCD the declared size means decimals: a size of 4 becomes Scale 4 and leaves Size alone.
  if (type == ftBCD) field.Scale = byte;
  field.FieldNumber = fieldNumber;
  field.Required = required;
  return field;
}

TIndexDescriptor MakeIndexDescriptor(const std::string& name, const std::string& fields, TIndexOptions options,
                                     uint8_t keyPacking,
                                     const std::function<uint16_t(const std::string&)>& fieldNumber) {
  TIndexDescriptor index;
  index.Name = Cut(name, kMaxIndexNameLength);
  index.Descending = (options & ixDescending) != 0;
  // The option applies to the whole index, so the flags are filled for unused field slots as well,
  // not just for the fields added below.
  index.FieldDescending.fill(index.Descending);
  index.CaseInsensitive = (options & ixCaseInsensitive) != 0;
  index.Unique = (options & ixUnique) != 0;
  index.Compression = keyPacking;
  for (const std::string& field : SplitFieldNames(fields)) {
    // Checked before the lookup: with 17 names in the list, the 17th is neither stored nor
    // resolved, so an unknown name there raises nothing.
    if (index.FieldCount == kMaxIndexFields) break;
    index.FieldNumbers[index.FieldCount++] = fieldNumber(field);
  }
  return index;
}

// --- Restructure field definitions ----------------------------------------------------

TRestructureFieldDef& TRestructureFieldDefs::AddDefinition(std::string name, TFieldType dataType, uint16_t size,
                                                           bool required, std::string defaultValue,
                                                           std::string minValue, std::string maxValue,
                                                           std::string description, int32_t fieldNo) {
  if (name.empty()) DatabaseError(SFieldNameMissing);
  // The checks come before anything is built, so a refused definition leaves the list and its
  // updated flag as they were.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name});
  // A size is refused even where it would be harmless: ftInteger with size 4 fails, since types
  // outside the first three cases must pass 0. ftWideString accepts 250 but not 251, and ftBCD
  // accepts 8 but not 9.
  const bool sizeValid = SizedType(dataType)  ? size >= 1 && size <= kMaxDeclaredSize
                         : dataType == ftBCD  ? size <= 8
                         : dataType == ftGuid ? size == 0 || size == kGuidTextLength
                                              : size == 0;
  if (!sizeValid) DatabaseError(SInvalidFieldSize);
  auto def = std::make_unique<TRestructureFieldDef>();
  def->Owner = this;
  def->Name = std::move(name);
  def->DataType = dataType;
  def->Required = required;
  def->Size = size;
  def->FieldNo = fieldNo;
  def->DefaultValue = std::move(defaultValue);
  def->MinValue = std::move(minValue);
  def->MaxValue = std::move(maxValue);
  def->Description = std::move(description);
  // The list holds pointers, so the reference returned below stays valid when later additions make
  // the vector grow. ClearDefinitions ends it.
  defs_.push_back(std::move(def));
  updated_ = false;
  return *defs_.back();
}

void TRestructureFieldDefs::ClearDefinitions() {
  // Destroys the definitions, so references from AddDefinition, the index operator or
  // FindDefinition must not be used afterwards.
  defs_.clear();
  updated_ = false;
}

TRestructureFieldDef& TRestructureFieldDefs::operator[](size_t index) const {
  if (index >= defs_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<long long>(index)});
  return *defs_[index];
}

int TRestructureFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TRestructureFieldDef& TRestructureFieldDefs::FindDefinition(std::string_view name) const {
  const int at = IndexOf(name);
  if (at < 0) DatabaseErrorFmt(SFieldNotFound, {name});
  return *defs_[static_cast<size_t>(at)];
}

// --- Restructure index definitions ----------------------------------------------------

TRestructureIndexDef& TRestructureIndexDefs::AddDefinition(std::string name, std::string fields, TIndexOptions options,
                                                           uint8_t keyPacking) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  auto def = std::make_unique<TRestructureIndexDef>();
  def->Owner = this;
  def->Name = std::move(name);
  def->Fields = std::move(fields);
  def->Options = options;
  def->KeyPacking = keyPacking;
  defs_.push_back(std::move(def));
  updated_ = false;
  return *defs_.back();
}

void TRestructureIndexDefs::ClearDefinitions() {
  defs_.clear();
  updated_ = false;
}

TRestructureIndexDef& TRestructureIndexDefs::operator[](size_t index) const {
  if (index >= defs_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<long long>(index)});
  return *defs_[index];
}

int TRestructureIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace kelmar
