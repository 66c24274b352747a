// The control words the reader acts on. Everything else is read and dropped.
#pragma once

#include <string_view>

namespace rtf {

// Not formatted: the words in groups, several a line.
// clang-format off
enum class TControlWord {
  cwUnknown,
  // document and code pages
  cwRtf, cwAnsi, cwAnsiCodePage, cwPc, cwPca, cwMac, cwDefaultFont,
  // destinations
  cwFontTable, cwColorTable, cwStyleSheet, cwInfo, cwSkippedDestination, cwPicture, cwObject, cwResult,
  cwField, cwFieldInstruction, cwFieldResult, cwListTable, cwList, cwListId, cwListLevel, cwLevelText,
  cwLevelNumberFormat, cwListOverrideTable, cwListOverride, cwListText, cwNumberingText, cwParagraphNumbering,
  cwNumberingTextBefore, cwNumberingTextAfter, cwShapePicture, cwNonShapePicture, cwNestedTableProperties,
  // font table
  cwFont, cwFontCharset, cwFontCodePage,
  // colour table
  cwRed, cwGreen, cwBlue,
  // character formatting
  cwPlain, cwBold, cwItalic, cwUnderline, cwUnderlineDotted, cwUnderlineDashed, cwUnderlineDashDot,
  cwUnderlineDashDotDot, cwUnderlineWave, cwUnderlineNone, cwStrike, cwFontSize, cwForeground, cwHighlight,
  cwBackground, cwSubscript, cwSuperscript, cwNoSuperSub, cwRaise, cwLower, cwHidden, cwUnicodeSkip, cwUnicode,
  // paragraph formatting
  cwParagraphDefault, cwParagraph, cwLine, cwTab, cwAlignLeft, cwAlignCenter, cwAlignRight, cwAlignJustify,
  cwLeftIndent, cwRightIndent, cwFirstIndent, cwSpaceBefore, cwSpaceAfter, cwListOverrideNumber, cwListLevelNumber,
  // \pn numbering
  cwNumberingBullet, cwNumberingBody, cwNumberingContinue, cwNumberingLevel, cwNumberingDecimal,
  cwNumberingUpperLetter, cwNumberingLowerLetter, cwNumberingUpperRoman, cwNumberingLowerRoman,
  // tables
  cwRowDefaults, cwCellBoundary, cwInTable, cwCell, cwRow, cwNestedCell, cwNestedRow,
  // pictures
  cwPng, cwJpeg, cwOtherPictureFormat, cwMetafilePictureFormat, cwPictureWidth, cwPictureHeight,
  cwPictureGoalWidth, cwPictureGoalHeight, cwPictureScaleX, cwPictureScaleY,
  // characters
  cwEmDash, cwEnDash, cwBullet, cwLeftQuote, cwRightQuote, cwLeftDoubleQuote, cwRightDoubleQuote,
  cwEmSpace, cwEnSpace, cwQuarterEmSpace, cwZeroWidthJoiner, cwZeroWidthNonJoiner, cwIgnoredMark,
};
// clang-format on

TControlWord LookUpControlWord(std::string_view Name);

// True for words that start a destination: after \* an unknown word skips its
// group, a known destination is read.
bool IsDestination(TControlWord Word);

}  // namespace rtf
