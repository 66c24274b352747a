/*
 * Gives a field type its name for messages and tells the blob types from the rest.
 */
#include "field_types.h"

namespace platform {

const char* FieldTypeName(TFieldType type) {
  // Indexed by the enum's value, so the order must match TFieldType entry for entry: ftInteger is
  // 3 and picks the fourth name, "Integer".
  static constexpr const char* kNames[] = {
      "Unknown", "String",     "SmallInt", "Integer",     "Word",     "Boolean",   "Float",      "Currency",  "BCD",
      "Date",    "Time",       "DateTime", "Bytes",       "VarBytes", "AutoInc",   "Blob",       "Memo",      "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor",   "FixedChar", "WideString", "Largeint",  "ADT",
      "Array",   "Reference",  "DataSet",  "OraBlob",     "OraClob",  "Variant",   "Interface",  "IDispatch", "Guid"};
  auto i = static_cast<unsigned>(type);
  // A number beyond ftGuid, which a cast can produce, also reads as "Unknown".
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "Unknown";
}

bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return true;
    default: return false;
  }
}

}  // namespace platform
