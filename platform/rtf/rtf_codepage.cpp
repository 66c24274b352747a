/*
 * Translates between single bytes and UTF-16 units for a fixed set of code pages. A TCodePage
 * holds a number and a pointer to a static table of 128 units, so copies are cheap and share it.
 * Bytes below 0x80 map to themselves in both directions and the table covers the rest.
 */
#include "rtf_codepage.h"

#include <array>

#include "rtf_codepage_tables.h"

namespace rtf {

namespace {

struct TCodePageEntry {
  int Number;
  const char16_t* UpperHalf;
};

const std::array<TCodePageEntry, 13> kCodePages = {{
    {437, detail::kCodePage437},
    {850, detail::kCodePage850},
    {874, detail::kCodePage874},
    {1250, detail::kCodePage1250},
    {1251, detail::kCodePage1251},
    {1252, detail::kCodePage1252},
    {1253, detail::kCodePage1253},
    {1254, detail::kCodePage1254},
    {1255, detail::kCodePage1255},
    {1256, detail::kCodePage1256},
    {1257, detail::kCodePage1257},
    {1258, detail::kCodePage1258},
    {10000, detail::kCodePage10000},
}};

const TCodePageEntry* FindCodePage(int Number) {
  for (const auto& Entry : kCodePages)
    if (Entry.Number == Number) return &Entry;
  return nullptr;
}

}  // namespace

bool TCodePage::IsKnown(int Number) { return FindCodePage(Number) != nullptr; }

TCodePage TCodePage::ForNumber(int Number) {
  const TCodePageEntry* Entry = FindCodePage(Number);
  // The result is used unchecked, so kDefaultCodePage must stay in kCodePages.
  if (!Entry) Entry = FindCodePage(kDefaultCodePage);
  return TCodePage(Entry->Number, Entry->UpperHalf);
}

QChar TCodePage::Decode(unsigned char Byte) const {
  if (Byte < 0x80) return QChar(static_cast<char16_t>(Byte));
  // Byte 0xE9 reads entry 0x69, that is 105.
  return QChar(UpperHalf_[Byte - 0x80]);
}

std::optional<unsigned char> TCodePage::Encode(QChar Ch) const {
  const char16_t Code = Ch.unicode();
  if (Code < 0x80) return static_cast<unsigned char>(Code);
  // If several bytes decode to the same unit, the lowest one is returned.
  for (int I = 0; I < 128; ++I)
    if (UpperHalf_[I] == Code) return static_cast<unsigned char>(0x80 + I);
  return std::nullopt;
}

std::optional<int> CodePageOfCharset(int Charset) {
  switch (Charset) {
    case 77: return 10000;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 437;
    // Charset 2 also ends here; IsSymbolCharset tells it apart from the others.
    default: return std::nullopt;
  }
}

}  // namespace rtf
