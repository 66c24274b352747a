// The data types of fields and field definitions, in the platform's order
// (the engine maps them to its own codes), and the kinds of field objects.
#pragma once

#include <cstdint>

namespace platform {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid
};

// Data fields hold stored values; calculated fields are computed for each
// record by OnCalcFields and live only in record buffers; internally
// calculated fields are computed by the dataset and stored with the record.
enum class TFieldKind { fkData, fkCalculated, fkInternalCalc };

// The type's name as messages show it ("Integer", "Memo", ...).
const char* FieldTypeName(TFieldType type);

bool IsBlobType(TFieldType type);

}  // namespace platform
