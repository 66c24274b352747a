// Single-byte code pages of RTF texts: the document's \ansicpg and the code page
// a font's \fcharset implies. Double-byte code pages (932, 936, 949, 950) are not
// among them; their bytes fall back to the document's code page.
#pragma once

#include <QChar>
#include <QString>

#include <optional>

namespace rtf {

inline constexpr int kDefaultCodePage = 1252;

class TCodePage {
 public:
  // The code page with this number, or Windows-1252 when it is not one of the
  // single-byte code pages known here.
  static TCodePage ForNumber(int Number);
  static bool IsKnown(int Number);

  int Number() const { return Number_; }
  QChar Decode(unsigned char Byte) const;
  // The byte that decodes to Ch, if there is one.
  std::optional<unsigned char> Encode(QChar Ch) const;

 private:
  TCodePage(int Number, const char16_t* UpperHalf) : Number_(Number), UpperHalf_(UpperHalf) {}
  int Number_;
  const char16_t* UpperHalf_;
};

// The code page that an \fcharset value selects; nullopt for charset 0 and 1
// (the document's own code page) and for charsets without a single-byte page.
std::optional<int> CodePageOfCharset(int Charset);

// True for charset 2, whose bytes are glyph numbers of a symbol font.
inline bool IsSymbolCharset(int Charset) { return Charset == 2; }

}  // namespace rtf
