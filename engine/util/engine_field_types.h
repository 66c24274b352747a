// The engine's vocabulary of field types, shared by the data, index, BLOB and
// filter code: type codes, subtypes and the bytes a value takes in a record.
#pragma once

#include <cstdint>

namespace kelmar {

enum TEngineFieldType : uint8_t {
  etUnknown = 0,  // invalid in a descriptor
  etString = 1,
  etDate = 2,
  etBlob = 3,
  etBoolean = 4,
  etSmallInt = 5,
  etInteger = 6,
  etFloat = 7,
  etBCD = 8,
  etBytes = 9,
  etTime = 10,
  etTimeStamp = 11,
  etWord = 12,
  etLongWord = 13,
  etExtended = 14,
  etVarBytes = 15,
  // No value bytes: such a field holds only its null flag.
  etCursor = 17,
  etLargeInt = 18,
  etADT = 20,
  etArray = 21,
  etReference = 22,
  etDataSet = 23,
};

enum TEngineFieldSubType : uint8_t {
  estNone = 0,
  estMoney = 21,        // with etFloat
  estMemo = 22,         // with etBlob
  estFmtMemo = 24,      // with etBlob
  estGraphic = 26,      // with etBlob
  estTypedBinary = 28,  // with etBlob
  estAutoInc = 29,      // with etInteger: stored as the record's row id
  estFixedChar = 31,    // with etString
  estWideString = 32,   // with etString
};

// Largest declared size of text and byte fields.
constexpr uint8_t kMaxDeclaredSize = 250;

// Bytes of a field's value in a record, not counting its null flag.
constexpr uint32_t PhysicalSize(uint8_t type, uint32_t declaredSize) {
  switch (type) {
    case etString: return declaredSize + 1;
    case etBoolean:
    case etSmallInt:
    case etWord: return 2;
    case etDate:
    case etBlob:
    case etInteger:
    case etTime:
    case etLongWord: return 4;
    case etFloat:
    case etBCD:
    case etTimeStamp: return 8;
    case etExtended: return 10;
    case etCursor:
    case etLargeInt:
    case etADT:
    case etArray:
    case etReference:
    case etDataSet: return 0;
    default:  // etBytes, etVarBytes and every other code
      return declaredSize;
  }
}

}  // namespace kelmar
