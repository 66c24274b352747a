/*
 * Turns the name of an RTF control word into the enumerator that the reader switches on, and tells
 * which of those enumerators start a destination. Several names may share one enumerator, so
 * spelling variants and words with the same effect are merged here and the reader handles them
 * once. A name missing from the table becomes cwUnknown, which is no destination. The reader looks
 * the name up first and then asks IsDestination about the result, both to route the word and to
 * decide whether a group marked with \* is skipped.
 */
#include "rtf_control_words.h"

#include <unordered_map>

namespace rtf {

namespace {

using enum TControlWord;

// The table is built on the first call and kept until the program ends. Its keys are views of
// string literals, which live as long as the program, so nothing is copied; a key taken from a
// temporary string would dangle. When a name is listed twice, the first entry stays and the later
// one is ignored without an error, so look for an existing entry before adding one. Merged names
// lose their difference for good: \sect and \page both arrive in the reader as an ordinary
// paragraph end.
const std::unordered_map<std::string_view, TControlWord>& ControlWordTable() {
  // Not formatted: the words in groups, several a line.
  // clang-format off
  static const std::unordered_map<std::string_view, TControlWord> Table = {
      {"rtf", cwRtf}, {"ansi", cwAnsi}, {"ansicpg", cwAnsiCodePage}, {"pc", cwPc}, {"pca", cwPca},
      {"mac", cwMac}, {"deff", cwDefaultFont},

      {"fonttbl", cwFontTable}, {"colortbl", cwColorTable}, {"stylesheet", cwStyleSheet}, {"info", cwInfo},
      {"header", cwSkippedDestination}, {"headerl", cwSkippedDestination}, {"headerr", cwSkippedDestination},
      {"headerf", cwSkippedDestination}, {"footer", cwSkippedDestination}, {"footerl", cwSkippedDestination},
      {"footerr", cwSkippedDestination}, {"footerf", cwSkippedDestination}, {"footnote", cwSkippedDestination},
      {"annotation", cwSkippedDestination}, {"revtbl", cwSkippedDestination}, {"filetbl", cwSkippedDestination},
      {"xe", cwSkippedDestination}, {"tc", cwSkippedDestination}, {"txe", cwSkippedDestination},
      {"rxe", cwSkippedDestination}, {"levelnumbers", cwSkippedDestination}, {"listname", cwSkippedDestination},
      {"pnseclvl", cwSkippedDestination}, {"pict", cwPicture}, {"object", cwObject}, {"result", cwResult},
      {"field", cwField}, {"fldinst", cwFieldInstruction}, {"fldrslt", cwFieldResult},
      {"listtable", cwListTable}, {"list", cwList}, {"listid", cwListId}, {"listlevel", cwListLevel},
      {"leveltext", cwLevelText}, {"levelnfc", cwLevelNumberFormat}, {"levelnfcn", cwLevelNumberFormat},
      {"listoverridetable", cwListOverrideTable}, {"listoverride", cwListOverride}, {"listtext", cwListText},
      {"pntext", cwNumberingText}, {"pn", cwParagraphNumbering}, {"pntxtb", cwNumberingTextBefore},
      {"pntxta", cwNumberingTextAfter}, {"shppict", cwShapePicture}, {"nonshppict", cwNonShapePicture},
      {"nesttableprops", cwNestedTableProperties},

      {"f", cwFont}, {"fcharset", cwFontCharset}, {"cpg", cwFontCodePage},
      {"red", cwRed}, {"green", cwGreen}, {"blue", cwBlue},

      {"plain", cwPlain}, {"b", cwBold}, {"i", cwItalic}, {"ul", cwUnderline}, {"uldb", cwUnderline},
      {"ulth", cwUnderline}, {"ulw", cwUnderline}, {"ulthd", cwUnderlineDotted}, {"uld", cwUnderlineDotted},
      {"uldash", cwUnderlineDashed}, {"ulldash", cwUnderlineDashed}, {"ulthdash", cwUnderlineDashed},
      {"ulthldash", cwUnderlineDashed}, {"uldashd", cwUnderlineDashDot}, {"ulthdashd", cwUnderlineDashDot},
      {"uldashdd", cwUnderlineDashDotDot}, {"ulthdashdd", cwUnderlineDashDotDot}, {"ulwave", cwUnderlineWave},
      {"ulhwave", cwUnderlineWave}, {"ululdbwave", cwUnderlineWave}, {"ulnone", cwUnderlineNone},
      {"strike", cwStrike}, {"striked", cwStrike}, {"fs", cwFontSize}, {"cf", cwForeground},
      {"highlight", cwHighlight}, {"cb", cwBackground}, {"chcbpat", cwBackground}, {"sub", cwSubscript},
      {"super", cwSuperscript}, {"nosupersub", cwNoSuperSub}, {"up", cwRaise}, {"dn", cwLower}, {"v", cwHidden}, {"uc", cwUnicodeSkip},
      {"u", cwUnicode},

      {"pard", cwParagraphDefault}, {"par", cwParagraph}, {"sect", cwParagraph}, {"page", cwParagraph},
      {"line", cwLine}, {"tab", cwTab}, {"ql", cwAlignLeft}, {"qc", cwAlignCenter}, {"qr", cwAlignRight},
      {"qj", cwAlignJustify}, {"li", cwLeftIndent}, {"lin", cwLeftIndent}, {"ri", cwRightIndent},
      {"rin", cwRightIndent}, {"fi", cwFirstIndent}, {"sb", cwSpaceBefore}, {"sa", cwSpaceAfter},
      {"ls", cwListOverrideNumber}, {"ilvl", cwListLevelNumber},

      {"pnlvlblt", cwNumberingBullet}, {"pnlvlbody", cwNumberingBody}, {"pnlvlcont", cwNumberingContinue},
      {"pnlvl", cwNumberingLevel}, {"pndec", cwNumberingDecimal}, {"pnucltr", cwNumberingUpperLetter},
      {"pnlcltr", cwNumberingLowerLetter}, {"pnucrm", cwNumberingUpperRoman}, {"pnlcrm", cwNumberingLowerRoman},

      {"trowd", cwRowDefaults}, {"cellx", cwCellBoundary}, {"intbl", cwInTable}, {"cell", cwCell},
      {"row", cwRow}, {"nestcell", cwNestedCell}, {"nestrow", cwNestedRow},

      {"pngblip", cwPng}, {"jpegblip", cwJpeg}, {"wmetafile", cwMetafilePictureFormat},
      {"pmmetafile", cwMetafilePictureFormat}, {"emfblip", cwMetafilePictureFormat},
      {"macpict", cwOtherPictureFormat}, {"dibitmap", cwOtherPictureFormat}, {"wbitmap", cwOtherPictureFormat},
      {"picw", cwPictureWidth}, {"pich", cwPictureHeight}, {"picwgoal", cwPictureGoalWidth},
      {"pichgoal", cwPictureGoalHeight}, {"picscalex", cwPictureScaleX}, {"picscaley", cwPictureScaleY},

      {"emdash", cwEmDash}, {"endash", cwEnDash}, {"bullet", cwBullet}, {"lquote", cwLeftQuote},
      {"rquote", cwRightQuote}, {"ldblquote", cwLeftDoubleQuote}, {"rdblquote", cwRightDoubleQuote},
      {"emspace", cwEmSpace}, {"enspace", cwEnSpace}, {"qmspace", cwQuarterEmSpace}, {"zwj", cwZeroWidthJoiner},
      {"zwnj", cwZeroWidthNonJoiner}, {"ltrmark", cwIgnoredMark}, {"rtlmark", cwIgnoredMark},
  };
  // clang-format on
  return Table;
}

}  // namespace

// Matches the whole name exactly, with upper and lower case distinct. The name comes without its
// backslash and without its number: \fs24 is looked up as "fs" and gives cwFontSize, while the 24
// stays in the token as its parameter.
TControlWord LookUpControlWord(std::string_view Name) {
  const auto& Table = ControlWordTable();
  const auto It = Table.find(Name);
  // An unlisted name is a normal result, not an error: the reader ignores such a word, or skips
  // its group when \* stood before it.
  return It == Table.end() ? cwUnknown : It->second;
}

// The members are listed one by one because the enumerators do not form a clean range: cwListId
// and cwLevelNumberFormat stand among the destinations in the enum but are plain values inside a
// list definition. A new destination has to be added here as well as to the table. Without it the
// reader would not pass the word to HandleDestinationWord, and would skip its whole group after
// \*.
bool IsDestination(TControlWord Word) {
  switch (Word) {
    case cwFontTable:
    case cwColorTable:
    case cwStyleSheet:
    case cwInfo:
    case cwSkippedDestination:
    case cwPicture:
    case cwObject:
    case cwResult:
    case cwField:
    case cwFieldInstruction:
    case cwFieldResult:
    case cwListTable:
    case cwList:
    case cwListLevel:
    case cwLevelText:
    case cwListOverrideTable:
    case cwListOverride:
    case cwListText:
    case cwNumberingText:
    case cwParagraphNumbering:
    case cwNumberingTextBefore:
    case cwNumberingTextAfter:
    case cwShapePicture:
    case cwNonShapePicture:
    case cwNestedTableProperties: return true;
    // cwUnknown ends up here too, and the skipping of unknown \* groups depends on that answer.
    default: return false;
  }
}

}  // namespace rtf
