/*
 * Converts text between Windows-1252 bytes and QString one unit at a time, through a code page
 * built once per function.
 */
#include "engine_text.h"

#include "rtf_codepage.h"

namespace ui {

QString DecodeEngineText(std::string_view text) {
  static const rtf::TCodePage page = rtf::TCodePage::ForNumber(1252);
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  // Without the cast, bytes from 0x80 up would be negative where char is signed.
  for (char c : text) out += page.Decode(static_cast<unsigned char>(c));
  return out;
}

std::string EncodeEngineText(const QString& text) {
  static const rtf::TCodePage page = rtf::TCodePage::ForNumber(1252);
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) out += static_cast<char>(page.Encode(c).value_or('?'));
  return out;
}

}  // namespace ui
