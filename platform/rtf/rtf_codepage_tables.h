// Tables of rtf_codepage_tables.cpp; rtf_codepage.h is the interface.
#pragma once

namespace rtf::detail {

// Each table gives the UTF-16 units for bytes 0x80 to 0xFF of one code page, indexed by the byte
// minus 0x80, so byte 0x85 reads entry 5.
extern const char16_t kCodePage437[128];
extern const char16_t kCodePage850[128];
extern const char16_t kCodePage874[128];
extern const char16_t kCodePage1250[128];
extern const char16_t kCodePage1251[128];
extern const char16_t kCodePage1252[128];
extern const char16_t kCodePage1253[128];
extern const char16_t kCodePage1254[128];
extern const char16_t kCodePage1255[128];
extern const char16_t kCodePage1256[128];
extern const char16_t kCodePage1257[128];
extern const char16_t kCodePage1258[128];
extern const char16_t kCodePage10000[128];

}  // namespace rtf::detail
