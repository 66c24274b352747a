/*
 * Reads RTF bytes into a QTextDocument at a cursor. InsertRTF and ReadRTF check the input, open an
 * edit block and run a TRTFReader, whose loop takes tokens one at a time and acts on them
 * according to the state on top of a group stack. An opening brace copies that state and a closing
 * brace drops it, so formatting and destination end with their group. Document text collects in a
 * pending run that must be flushed before the builder receives a paragraph end, a cell, a row or
 * an image. Font, colour, list and field tables are filled on the way and consulted when formats
 * are made.
 */
#include "rtf_reader.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "rtf_codepage.h"
#include "rtf_control_words.h"
#include "rtf_document_builder.h"
#include "rtf_image_names.h"
#include "rtf_tokenizer.h"

namespace rtf {

namespace {

using enum TControlWord;

// Limits on numbers from the input, in the units RTF gives them. They keep a
// damaged value from reaching the layout (a 10^9-point font, a mile of indent).
constexpr int kMaxIndentTwips = 31680;  // 22 inches
// Font sizes are in half-points, so the range is 1 to 1638 points.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 3276;
constexpr int kMaxUnicodeSkip = 8;
// Levels count from 0, so this allows nine of them.
constexpr int kMaxListLevel = 8;
// Limits the size at which a picture is shown, not the size at which it is decoded; decoding is
// held back by the pixel budget.
constexpr int kMaxPictureSidePixels = 4096;
// Decoded pictures may take this many pixels per input byte, within the
// bounds below: compressed images are small, their pixels are not.
constexpr std::int64_t kPicturePixelsPerInputByte = 2000;
// The budget covers the pictures of one reading together. An input of 1,000 bytes would give
// 2,000,000 pixels and is raised to this minimum of 4,194,304.
constexpr std::int64_t kMinPicturePixelBudget = 4LL << 20;
// An input of 5,000 bytes gets 10,000,000 pixels; from 8,389 bytes on the budget stays at this
// maximum of 16,777,216.
constexpr std::int64_t kMaxPicturePixelBudget = 16LL << 20;

// What the text and words of a group are for. The value belongs to the group state, so inner
// groups inherit it: everything nested in a skipped group is skipped too, and a formatting group
// inside a field instruction still adds to the instruction.
enum class TDestination {
  dText,
  dSkip,
  dFontTable,
  dColorTable,
  dFieldInstruction,
  dPicture,
  dListTable,
  dListLevelText,
  dListOverrideTable,
  dParagraphNumbering,
  dNumberingText,
  dObject,  // an embedded object: skipped except for its \result
};

enum class TVerticalPosition { vpNormal, vpSubscript, vpSuperscript };

// Character formatting as the input gives it, with fonts, colours and links still as numbers. The
// comparison decides where a run of text ends and whether a cached format can be used again, so a
// new property must be a member here to have any effect on either.
struct TCharState {
  int FontNumber = -1;  // -1: the document's default font (\deff)
  // 24 half-points are 12 points, the size that \plain and a bare \fs return to.
  int HalfPoints = 24;
  bool Bold = false;
  bool Italic = false;
  bool Strike = false;
  bool Hidden = false;
  QTextCharFormat::UnderlineStyle Underline = QTextCharFormat::NoUnderline;
  // An index into the colour table; -1 or an index outside the table leaves the colour unset.
  int ColorIndex = -1;
  int BackgroundIndex = -1;
  TVerticalPosition Vertical = TVerticalPosition::vpNormal;
  int FieldIndex = -1;  // the hyperlink field whose result this text is
  bool operator==(const TCharState&) const = default;
};

// Format.List stays at its default in here. The list membership is worked out from the other three
// members by CurrentParagraphFormat when a paragraph or cell ends.
struct TParagraphState {
  TParagraphFormat Format;
  int ListOverride = 0;       // \ls
  int ListLevel = 0;          // \ilvl
  TListMembership Numbering;  // from a \pn group
};

// Everything that a closing brace restores. OpenGroup copies it whole, so data that must outlive a
// group, such as tables and the picture being read, belongs in the reader instead.
struct TGroupState {
  TCharState Char;
  TParagraphState Paragraph;
  TDestination Destination = TDestination::dText;
  int UnicodeSkip = 1;
  int FieldIndex = -1;  // the \field this group belongs to
};

struct TFontEntry {
  QString Name;
  int Charset = 0;
  // Set by \cpg, or by \fcharset when no page is known yet; without a value the font's text uses
  // the document's code page.
  std::optional<int> CodePage;
};

// Fields are referred to by their index and are not removed while reading, so an index held in a
// group or character state stays valid as the vector grows.
struct TField {
  QString Instruction;
  QString Href;
};

struct TListLevelDefinition {
  int NumberFormat = 0;  // \levelnfc
  QString Text;          // \leveltext: a length character, then the text
};

// Levels stand in the order in which they were read, and the position is the level number that
// \ilvl refers to.
struct TListDefinition {
  int Id = 0;
  std::vector<TListLevelDefinition> Levels;
};

enum class TPictureFormat { pfNone, pfPng, pfJpeg, pfMetafile, pfOther };

struct TPicture {
  TPictureFormat Format = TPictureFormat::pfNone;
  int Width = 0, Height = 0;          // \picw, \pich: pixels, or 0.01 mm for metafiles
  int GoalWidth = 0, GoalHeight = 0;  // twips
  int ScaleX = 100, ScaleY = 100;
  QByteArray Data;
  // The first hex digit of a byte whose second has not arrived, or -1. It is kept here because the
  // two digits may lie in different text tokens.
  int PendingNibble = -1;
};

// Collects what a \pn group says. It is reset at \pn and turned into the paragraph's list
// membership when that group closes.
struct TNumberingDefinition {
  bool Active = false;
  bool Bullet = false;
  int Level = 0;
  QTextListFormat::Style NumberStyle = QTextListFormat::ListDecimal;
  QString TextBefore;
};

int Clamp(int Value, int Low, int High) { return std::clamp(Value, Low, High); }

// The first glyph that is recognised decides. The values from 0xF000 up are symbol font characters
// in the private use area: 0xF06F is the letter o, 0x6F, moved up by 0xF000. Empty or unrecognised
// text gives a disc.
QTextListFormat::Style BulletStyleOf(const QString& Glyphs) {
  for (QChar C : Glyphs) {
    const char16_t U = C.unicode();
    if (U == u'o' || U == 0x25E6 || U == 0x25CB || U == 0xF06F) return QTextListFormat::ListCircle;
    if (U == 0x00A7 || U == 0x25AA || U == 0x25A0 || U == 0xF0A7 || U == 0xF0A8 || U == 0xF06E)
      return QTextListFormat::ListSquare;
  }
  return QTextListFormat::ListDisc;
}

QTextListFormat::Style StyleOfLevel(const TListLevelDefinition& Level) {
  switch (Level.NumberFormat) {
    case 0: return QTextListFormat::ListDecimal;
    case 1: return QTextListFormat::ListUpperRoman;
    case 2: return QTextListFormat::ListLowerRoman;
    case 3: return QTextListFormat::ListUpperAlpha;
    case 4: return QTextListFormat::ListLowerAlpha;
    case 23:
    // The first character of \leveltext is a length, not a glyph, so it is cut off before the
    // bullet is judged.
    case 255: return BulletStyleOf(Level.Text.mid(1));
    default: return QTextListFormat::ListDecimal;
  }
}

// HYPERLINK "target" [\l "bookmark"] [other switches]: the target, with the
// bookmark as its fragment.
QString HrefOfFieldInstruction(const QString& Instruction) {
  // Gives an empty string for fields of other kinds, and their results then appear as ordinary
  // text. For example, HYPERLINK "a.htm" \l "top" gives a.htm#top, and with the bookmark alone the
  // result is #top.
  const QString Text = Instruction.trimmed();
  if (!Text.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) return {};
  // Next points to where the next argument goes. It starts at the target, moves to the bookmark
  // after \l, and is null when the argument is to be read but dropped.
  QString Target, Bookmark;
  QString* Next = &Target;
  // Starts behind the nine letters of HYPERLINK.
  int I = 9;
  const int N = Text.size();
  while (I < N) {
    const QChar C = Text[I];
    if (C.isSpace()) {
      ++I;
      continue;
    }
    // A switch is a backslash and one letter. The argument of a switch other than \l still has to
    // be consumed, or a tooltip text could be mistaken for the target.
    if (C == u'\\' && I + 1 < N) {
      const QChar Switch = Text[I + 1].toLower();
      I += 2;
      Next = Switch == u'l' ? &Bookmark : nullptr;
      continue;
    }
    QString Argument;
    if (C == u'"') {
      ++I;
      while (I < N && Text[I] != u'"') {
        // Inside quotes a doubled backslash stands for one, so the first of the two is stepped
        // over.
        if (Text[I] == u'\\' && I + 1 < N && Text[I + 1] == u'\\') ++I;
        Argument += Text[I++];
      }
      ++I;
    } else {
      while (I < N && !Text[I].isSpace()) Argument += Text[I++];
    }
    // The first value wins, and after it further arguments are dropped until another \l.
    if (Next && Next->isEmpty()) *Next = Argument;
    Next = nullptr;
  }
  if (!Bookmark.isEmpty()) return Target + u'#' + Bookmark;
  return Target;
}

// Serves for one reading: the tables, the picture budget and the Finished_ flag are not reset
// afterwards.
class TRTFReader {
 public:
  TRTFReader(QByteArrayView Rtf, QTextCursor& Cursor)
      : Tokenizer_(std::string_view(Rtf.data(), static_cast<std::size_t>(Rtf.size()))),
        Builder_(Cursor),
        PicturePixelBudget_(std::clamp(static_cast<std::int64_t>(Rtf.size()) * kPicturePixelsPerInputByte,
                                       kMinPicturePixelBudget, kMaxPicturePixelBudget)) {
    Stack_.reserve(64);
    // A base state below the root group, so that State() is valid before the first brace is read.
    Stack_.emplace_back();
  }

  QTextCursor Read();

 private:
  TGroupState& State() { return Stack_.back(); }

  void OpenGroup();
  void CloseGroup();
  void EndDestination(const TGroupState& Closed);
  void HandleControlWord(const TToken& Token);
  void HandleCharacterWord(TControlWord Word, const TToken& Token);
  void HandleParagraphWord(TControlWord Word, const TToken& Token);
  void HandleDestinationWord(TControlWord Word);
  void HandleControlSymbol(char Symbol);
  void HandleText(std::string_view Bytes);
  void HandleByte(unsigned char Byte);
  void HandleBinary(std::string_view Bytes);
  void AppendCharacter(char16_t Ch);
  void AppendToDocument(char16_t Ch);
  void AppendTextToDocument(std::string_view Bytes, const TCodePage& CodePage);
  void StartPendingRun(const TGroupState& S);

  void FlushText();
  void EndParagraph();
  TParagraphFormat CurrentParagraphFormat();
  TListMembership ListMembershipOf(const TParagraphState& Paragraph) const;
  QTextCharFormat CharFormatOf(const TCharState& Char) const;
  const QTextCharFormat& RunFormatOf(const TCharState& Char);
  // Fonts, colours, the default font and link targets went into the formats
  // already made; a change of any of them makes them stale.
  void FormatSourcesChanged() { RunFormats_.clear(); }
  const TFontEntry* FontOf(int FontNumber) const;
  TCodePage CodePageOfCurrentFont() const;
  void FinishPicture();
  void FinishColor();

  TRTFTokenizer Tokenizer_;
  TDocumentBuilder Builder_;
  std::vector<TGroupState> Stack_;
  // Groups opened beyond the depth limit and not yet closed; they have no entry on the stack.
  int FlattenedGroups_ = 0;
  bool Finished_ = false;
  // Set by \* and consumed by the next control word; other content in between clears it.
  bool IgnorableDestinationNext_ = false;
  // \* marks a destination only as the first thing in its group; elsewhere it
  // would turn off the rest of whatever group it stands in.
  bool GroupJustOpened_ = false;
  int CharactersToSkip_ = 0;

  int DocumentCodePage_ = kDefaultCodePage;
  int DefaultFont_ = 0;
  std::map<int, TFontEntry> Fonts_;
  // The number of the font whose entry is being read, or -1 between entries.
  int FontBeingDefined_ = -1;
  std::vector<QColor> Colors_;
  // -1 means that the component was not given, which sets an automatic colour apart from black.
  int Red_ = -1, Green_ = -1, Blue_ = -1;
  std::vector<TField> Fields_;
  std::vector<TListDefinition> ListDefinitions_;
  // Maps a \listid to an index, because the addresses of the definitions change as the vector
  // grows.
  std::map<int, std::size_t> ListDefinitionById_;
  // Maps an \ls number to the \listid it stands for; the definition itself is a second lookup
  // away.
  std::map<int, int> ListIdByOverride_;
  int OverrideBeingDefined_ = 0;
  int OverrideListId_ = 0;
  TNumberingDefinition Numbering_;
  TPicture Picture_;
  std::int64_t PicturePixelBudget_;
  // The \cellx values of the current row definition, cleared by \trowd.
  std::vector<int> CellBoundaries_;

  QString PendingText_;
  // Formats of recent runs: texts switch among a few (plain, bold, a link).
  std::vector<std::pair<TCharState, QTextCharFormat>> RunFormats_;
  // The state the pending text was collected under. It can differ from State() by the time the
  // text is flushed, so flushing must use this copy.
  TCharState PendingChar_;
  TParagraphFormat PendingParagraph_;
};

// Runs until the tokens end or the root group closes, so whatever follows the root group is not
// read.
QTextCursor TRTFReader::Read() {
  while (!Finished_) {
    const TToken Token = Tokenizer_.Next();
    if (Token.Kind == TTokenKind::tkEnd) break;
    if (CharactersToSkip_ > 0) {
      switch (Token.Kind) {
        case TTokenKind::tkGroupOpen:
        case TTokenKind::tkGroupClose: CharactersToSkip_ = 0; break;
        case TTokenKind::tkText: {
          const std::size_t Skipped = std::min<std::size_t>(Token.Data.size(), CharactersToSkip_);
          CharactersToSkip_ -= static_cast<int>(Skipped);
          HandleText(Token.Data.substr(Skipped));
          continue;
        }
        // Another token counts as one character whatever its length, so a hex escape such as \'80
        // is one fallback character.
        default: --CharactersToSkip_; continue;
      }
    }
    // Taken before the token is handled, because OpenGroup sets the flag again for the token after
    // the brace.
    const bool AtGroupStart = GroupJustOpened_;
    GroupJustOpened_ = false;
    switch (Token.Kind) {
      case TTokenKind::tkGroupOpen: OpenGroup(); break;
      case TTokenKind::tkGroupClose: CloseGroup(); break;
      case TTokenKind::tkControlWord: HandleControlWord(Token); break;
      case TTokenKind::tkControlSymbol:
        if (!Token.Data.empty() && Token.Data[0] == '*')
          IgnorableDestinationNext_ = AtGroupStart;
        else
          HandleControlSymbol(Token.Data.empty() ? '\0' : Token.Data[0]);
        break;
      case TTokenKind::tkText: HandleText(Token.Data); break;
      case TTokenKind::tkHexByte: HandleByte(Token.HexByte); break;
      case TTokenKind::tkBinary: HandleBinary(Token.Data); break;
      case TTokenKind::tkEnd: break;
    }
  }
  // An unclosed picture or field instruction at the end is dropped with its group.
  FlushText();
  // The root group's state is still on the stack here, since CloseGroup does not pop it, so the
  // last paragraph gets its real format.
  Builder_.Finish(CurrentParagraphFormat());
  return Builder_.Cursor();
}

// The new group starts as a copy of the enclosing one, destination included.
void TRTFReader::OpenGroup() {
  IgnorableDestinationNext_ = false;
  GroupJustOpened_ = true;
  // Beyond the limit the group is merely counted. Its content then works on the state of the
  // deepest stacked group, and the count keeps the closing braces matched with the right opening
  // ones.
  if (static_cast<int>(Stack_.size()) > kMaxGroupDepth) {
    ++FlattenedGroups_;
    return;
  }
  TGroupState Copy = State();
  Stack_.push_back(Copy);
}

void TRTFReader::CloseGroup() {
  IgnorableDestinationNext_ = false;
  // Uncounted first, because the groups without a stack entry are the innermost ones.
  if (FlattenedGroups_ > 0) {
    --FlattenedGroups_;
    return;
  }
  // Two entries are the base state and the root group.
  if (Stack_.size() <= 2) {
    // The end of the root group is the end of the text; a stray brace before
    // it ends it too.
    Finished_ = true;
    return;
  }
  // Copied before the pop, which destroys the original.
  const TGroupState Closed = Stack_.back();
  Stack_.pop_back();
  // A destination ends with the group that switched to it. A formatting group nested in a field
  // instruction has the same destination as its parent, so closing it does not end the
  // instruction.
  if (Closed.Destination != State().Destination) EndDestination(Closed);
}

// Called after the pop, so State() is already the enclosing group, which receives the result.
void TRTFReader::EndDestination(const TGroupState& Closed) {
  switch (Closed.Destination) {
    case TDestination::dPicture:
      // The picture is placed only when the enclosing group is document text; otherwise its data
      // is discarded.
      if (State().Destination == TDestination::dText) FinishPicture();
      Picture_ = TPicture();
      break;
    case TDestination::dFieldInstruction:
      if (Closed.FieldIndex >= 0) {
        TField& Field = Fields_[static_cast<std::size_t>(Closed.FieldIndex)];
        // The link target can be worked out only now that the instruction is complete. A \fldrslt
        // group read later tests Href to decide whether its text is a link.
        Field.Href = HrefOfFieldInstruction(Field.Instruction);
        FormatSourcesChanged();
        Field.Instruction.clear();
      }
      break;
    case TDestination::dParagraphNumbering:
      // The numbering goes into the enclosing group's paragraph, where it lasts until \pard,
      // another \pn group or the end of that group. It is settled at the close because the bullet
      // style depends on the \pntxtb text, which may follow the level word.
      if (State().Destination == TDestination::dText && Numbering_.Active) {
        TListMembership& Membership = State().Paragraph.Numbering;
        Membership.Source = TListSource::lsParagraphNumbering;
        Membership.Level = Numbering_.Level;
        Membership.Style = Numbering_.Bullet ? BulletStyleOf(Numbering_.TextBefore) : Numbering_.NumberStyle;
      } else if (State().Destination == TDestination::dText) {
        // A group without a level word, or with \pnlvlcont, takes the paragraph out of its list.
        State().Paragraph.Numbering = TListMembership();
      }
      break;
    default: break;
  }
}

// The tests run from general to special: skipped groups, objects, \* groups, destination words,
// then words by destination. A word reaches the formatting switch at the end only in document
// text.
void TRTFReader::HandleControlWord(const TToken& Token) {
  const TControlWord Word = LookUpControlWord(Token.Data);
  const bool Ignorable = IgnorableDestinationNext_;
  IgnorableDestinationNext_ = false;
  TGroupState& S = State();
  if (S.Destination == TDestination::dSkip) return;
  // Inside an object nothing but \result leads back to text. A \* group is skipped for good, so a
  // \result within it has no effect.
  if (S.Destination == TDestination::dObject) {
    if (Word == cwResult)
      S.Destination = TDestination::dText;
    else if (Ignorable)
      S.Destination = TDestination::dSkip;
    return;
  }
  // This is the meaning of \*: a reader that does not know the destination leaves out the whole
  // group.
  if (Ignorable && !IsDestination(Word)) {
    S.Destination = TDestination::dSkip;
    return;
  }
  if (IsDestination(Word)) {
    HandleDestinationWord(Word);
    return;
  }
  const int P = Token.Parameter;
  // Toggle words are on without a number or with one other than 0: \b and \b1 switch bold on, \b0
  // switches it off.
  const bool On = !Token.HasParameter || P != 0;
  switch (S.Destination) {
    case TDestination::dFontTable:
      // Formats already cached may name a font that changes here.
      FormatSourcesChanged();
      switch (Word) {
        case cwFont:
          FontBeingDefined_ = P;
          // Creates the entry if it is missing. The words and the name text that follow test for
          // it before they write.
          Fonts_[P];
          break;
        case cwFontCharset:
          // Tested first because indexing the map would create an entry, for instance for -1
          // between two fonts.
          if (Fonts_.count(FontBeingDefined_)) {
            TFontEntry& Font = Fonts_[FontBeingDefined_];
            Font.Charset = P;
            // A page that \cpg has set takes precedence, in whichever order the two words come.
            if (!Font.CodePage) Font.CodePage = CodePageOfCharset(P);
          }
          break;
        case cwFontCodePage:
          if (Fonts_.count(FontBeingDefined_) && TCodePage::IsKnown(P)) Fonts_[FontBeingDefined_].CodePage = P;
          break;
        case cwUnicode: HandleCharacterWord(Word, Token); break;
        case cwUnicodeSkip: S.UnicodeSkip = Clamp(P, 0, kMaxUnicodeSkip); break;
        default: break;
      }
      return;
    case TDestination::dColorTable:
      if (Word == cwRed) Red_ = Clamp(P, 0, 255);
      if (Word == cwGreen) Green_ = Clamp(P, 0, 255);
      if (Word == cwBlue) Blue_ = Clamp(P, 0, 255);
      return;
    case TDestination::dPicture:
      switch (Word) {
        case cwPng: Picture_.Format = TPictureFormat::pfPng; break;
        case cwJpeg: Picture_.Format = TPictureFormat::pfJpeg; break;
        case cwMetafilePictureFormat: Picture_.Format = TPictureFormat::pfMetafile; break;
        case cwOtherPictureFormat: Picture_.Format = TPictureFormat::pfOther; break;
        case cwPictureWidth: Picture_.Width = Clamp(P, 0, 1 << 20); break;
        case cwPictureHeight: Picture_.Height = Clamp(P, 0, 1 << 20); break;
        // The limit is 126,720 twips, or 88 inches; FinishPicture limits the result again in
        // pixels.
        case cwPictureGoalWidth: Picture_.GoalWidth = Clamp(P, 0, 4 * kMaxIndentTwips); break;
        case cwPictureGoalHeight: Picture_.GoalHeight = Clamp(P, 0, 4 * kMaxIndentTwips); break;
        case cwPictureScaleX: Picture_.ScaleX = Clamp(P, 1, 1000); break;
        case cwPictureScaleY: Picture_.ScaleY = Clamp(P, 1, 1000); break;
        default: break;
      }
      return;
    case TDestination::dListTable:
      switch (Word) {
        case cwListId:
          if (!ListDefinitions_.empty()) {
            // The id may follow the levels of its list, so it goes to the list opened last. When
            // an id is repeated, the later list replaces the earlier one in the map.
            ListDefinitions_.back().Id = P;
            ListDefinitionById_[P] = ListDefinitions_.size() - 1;
          }
          break;
        case cwLevelNumberFormat:
          if (!ListDefinitions_.empty() && !ListDefinitions_.back().Levels.empty())
            ListDefinitions_.back().Levels.back().NumberFormat = P;
          break;
        default: break;
      }
      return;
    case TDestination::dListOverrideTable:
      if (Word == cwListId) OverrideListId_ = P;
      if (Word == cwListOverrideNumber) OverrideBeingDefined_ = P;
      // \listid and \ls may come in either order; the pair is stored once both are known. Zero
      // means not yet given, as set by \listoverride.
      if ((Word == cwListId || Word == cwListOverrideNumber) && OverrideBeingDefined_ != 0 && OverrideListId_ != 0)
        ListIdByOverride_[OverrideBeingDefined_] = OverrideListId_;
      return;
    case TDestination::dParagraphNumbering:
      switch (Word) {
        case cwNumberingBullet:
          Numbering_.Active = true;
          Numbering_.Bullet = true;
          Numbering_.Level = 0;
          break;
        case cwNumberingBody:
          Numbering_.Active = true;
          Numbering_.Level = 0;
          break;
        case cwNumberingContinue: Numbering_.Active = false; break;
        case cwNumberingLevel:
          Numbering_.Active = true;
          // \pnlvl counts from 1 and levels here from 0, so \pnlvl1 becomes 0 and \pnlvl9 becomes
          // 8.
          Numbering_.Level = Clamp(P - 1, 0, kMaxListLevel);
          break;
        case cwNumberingDecimal: Numbering_.NumberStyle = QTextListFormat::ListDecimal; break;
        case cwNumberingUpperLetter: Numbering_.NumberStyle = QTextListFormat::ListUpperAlpha; break;
        case cwNumberingLowerLetter: Numbering_.NumberStyle = QTextListFormat::ListLowerAlpha; break;
        case cwNumberingUpperRoman: Numbering_.NumberStyle = QTextListFormat::ListUpperRoman; break;
        case cwNumberingLowerRoman: Numbering_.NumberStyle = QTextListFormat::ListLowerRoman; break;
        default: break;
      }
      return;
    case TDestination::dListLevelText:
    case TDestination::dNumberingText:
    case TDestination::dFieldInstruction:
      // These destinations collect text, so characters written as words must reach them too, while
      // formatting words mean nothing here.
      if (Word == cwUnicode || Word == cwTab) HandleCharacterWord(Word, Token);
      if (Word == cwUnicodeSkip) S.UnicodeSkip = Clamp(P, 0, kMaxUnicodeSkip);
      // The font matters here for its code page, which decodes the bytes that follow.
      if (Word == cwFont && S.Destination != TDestination::dFieldInstruction) S.Char.FontNumber = P;
      return;
    case TDestination::dText: break;
    case TDestination::dSkip:
    case TDestination::dObject: return;
  }

  switch (Word) {
    case cwAnsi: DocumentCodePage_ = kDefaultCodePage; break;
    case cwAnsiCodePage:
      // An unknown page leaves the current one in place, so the page set by \ansi just before
      // remains in force.
      if (TCodePage::IsKnown(P)) DocumentCodePage_ = P;
      break;
    case cwPc: DocumentCodePage_ = 437; break;
    case cwPca: DocumentCodePage_ = 850; break;
    case cwMac: DocumentCodePage_ = 10000; break;
    case cwDefaultFont:
      DefaultFont_ = P;
      FormatSourcesChanged();
      break;
    case cwPlain: {
      // \plain resets formatting, but the text is still inside its link, so the field index is
      // carried over.
      const int Field = S.Char.FieldIndex;
      S.Char = TCharState();
      S.Char.FieldIndex = Field;
      break;
    }
    case cwBold: S.Char.Bold = On; break;
    case cwItalic: S.Char.Italic = On; break;
    case cwStrike: S.Char.Strike = On; break;
    case cwHidden: S.Char.Hidden = On; break;
    case cwUnderline: S.Char.Underline = On ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline; break;
    case cwUnderlineDotted: S.Char.Underline = On ? QTextCharFormat::DotLine : QTextCharFormat::NoUnderline; break;
    case cwUnderlineDashed:
      S.Char.Underline = On ? QTextCharFormat::DashUnderline : QTextCharFormat::NoUnderline;
      break;
    case cwUnderlineDashDot: S.Char.Underline = On ? QTextCharFormat::DashDotLine : QTextCharFormat::NoUnderline; break;
    case cwUnderlineDashDotDot:
      S.Char.Underline = On ? QTextCharFormat::DashDotDotLine : QTextCharFormat::NoUnderline;
      break;
    case cwUnderlineWave: S.Char.Underline = On ? QTextCharFormat::WaveUnderline : QTextCharFormat::NoUnderline; break;
    case cwUnderlineNone: S.Char.Underline = QTextCharFormat::NoUnderline; break;
    case cwFont: S.Char.FontNumber = P; break;
    case cwFontSize: S.Char.HalfPoints = Token.HasParameter ? Clamp(P, kMinHalfPoints, kMaxHalfPoints) : 24; break;
    // Stored unchecked; the index is tested against the colour table when the format is made.
    case cwForeground: S.Char.ColorIndex = P; break;
    case cwHighlight:
    // The background words share one value, so the last one read wins.
    case cwBackground: S.Char.BackgroundIndex = P; break;
    case cwSubscript: S.Char.Vertical = On ? TVerticalPosition::vpSubscript : TVerticalPosition::vpNormal; break;
    case cwSuperscript: S.Char.Vertical = On ? TVerticalPosition::vpSuperscript : TVerticalPosition::vpNormal; break;
    case cwNoSuperSub: S.Char.Vertical = TVerticalPosition::vpNormal; break;
    // Raised and lowered text is what some writers make of super- and subscript.
    case cwRaise: S.Char.Vertical = On ? TVerticalPosition::vpSuperscript : TVerticalPosition::vpNormal; break;
    case cwLower: S.Char.Vertical = On ? TVerticalPosition::vpSubscript : TVerticalPosition::vpNormal; break;
    case cwUnicodeSkip: S.UnicodeSkip = Clamp(P, 0, kMaxUnicodeSkip); break;
    default:
      // Relies on the order of TControlWord: paragraph, \pn numbering and table words lie together
      // between these two. A new paragraph or table word must be placed inside the range to reach
      // its handler.
      if (Word >= cwParagraphDefault && Word <= cwNestedRow)
        HandleParagraphWord(Word, Token);
      else
        HandleCharacterWord(Word, Token);
      break;
  }
}

void TRTFReader::HandleParagraphWord(TControlWord Word, const TToken& Token) {
  TParagraphState& Paragraph = State().Paragraph;
  TParagraphFormat& Format = Paragraph.Format;
  const int P = Token.Parameter;
  switch (Word) {
    case cwParagraphDefault:
      FlushText();
      // Replaces the whole paragraph state, so list membership and the in-table mark go as well.
      // Character formatting is left as it is.
      Paragraph = TParagraphState();
      break;
    case cwParagraph: EndParagraph(); break;
    // A line separator breaks the line without ending the paragraph.
    case cwLine: AppendCharacter(QChar::LineSeparator); break;
    case cwTab: AppendCharacter(u'\t'); break;
    case cwAlignLeft: Format.Alignment = Qt::AlignLeft; break;
    case cwAlignCenter: Format.Alignment = Qt::AlignHCenter; break;
    case cwAlignRight: Format.Alignment = Qt::AlignRight; break;
    case cwAlignJustify: Format.Alignment = Qt::AlignJustify; break;
    // Indents may be negative, as hanging first lines need; the spacing below may not.
    case cwLeftIndent: Format.LeftIndentTwips = Clamp(P, -kMaxIndentTwips, kMaxIndentTwips); break;
    case cwRightIndent: Format.RightIndentTwips = Clamp(P, -kMaxIndentTwips, kMaxIndentTwips); break;
    case cwFirstIndent: Format.FirstLineIndentTwips = Clamp(P, -kMaxIndentTwips, kMaxIndentTwips); break;
    case cwSpaceBefore: Format.SpaceBeforeTwips = Clamp(P, 0, kMaxIndentTwips); break;
    case cwSpaceAfter: Format.SpaceAfterTwips = Clamp(P, 0, kMaxIndentTwips); break;
    case cwListOverrideNumber: Paragraph.ListOverride = P; break;
    case cwListLevelNumber: Paragraph.ListLevel = Clamp(P, 0, kMaxListLevel); break;
    case cwRowDefaults:
      CellBoundaries_.clear();
      // The builder is told of each change, so it has the row's current boundaries whenever a
      // table is started.
      Builder_.SetRowCellBoundaries(CellBoundaries_);
      break;
    case cwCellBoundary:
      // Boundaries past the column limit are ignored.
      if (static_cast<int>(CellBoundaries_.size()) < kMaxTableColumns) {
        CellBoundaries_.push_back(Clamp(P, 0, 4 * kMaxIndentTwips));
        Builder_.SetRowCellBoundaries(CellBoundaries_);
      }
      break;
    case cwInTable:
      FlushText();
      Format.InTable = true;
      break;
    case cwCell:
      // The pending text belongs to this cell and must be written before the builder moves on.
      FlushText();
      Builder_.EndCell(CurrentParagraphFormat());
      break;
    case cwRow:
      FlushText();
      Builder_.EndRow();
      break;
    // Tables inside cells are read flat: their cells as tab-separated text,
    // their rows as paragraphs of the outer cell.
    case cwNestedCell: AppendCharacter(u'\t'); break;
    // Ends the inner row as a paragraph of the outer cell, with the current paragraph's format.
    case cwNestedRow: EndParagraph(); break;
    default: break;
  }
}

void TRTFReader::HandleCharacterWord(TControlWord Word, const TToken& Token) {
  switch (Word) {
    case cwUnicode: {
      int Code = Token.Parameter;
      // RTF writes the number as a signed 16-bit value, so codes above 32767 come out negative:
      // -4051 stands for 61485, which is 0xF02D.
      if (Code < 0) Code += 65536;
      AppendCharacter(Code >= 0 && Code <= 0xFFFF ? static_cast<char16_t>(Code) : char16_t{0xFFFD});
      // Set for Read, which drops that many characters from the tokens that follow.
      CharactersToSkip_ = State().UnicodeSkip;
      break;
    }
    case cwTab: AppendCharacter(u'\t'); break;
    case cwEmDash: AppendCharacter(0x2014); break;
    case cwEnDash: AppendCharacter(0x2013); break;
    case cwBullet: AppendCharacter(0x2022); break;
    case cwLeftQuote: AppendCharacter(0x2018); break;
    case cwRightQuote: AppendCharacter(0x2019); break;
    case cwLeftDoubleQuote: AppendCharacter(0x201C); break;
    case cwRightDoubleQuote: AppendCharacter(0x201D); break;
    case cwEmSpace: AppendCharacter(0x2003); break;
    case cwEnSpace: AppendCharacter(0x2002); break;
    case cwQuarterEmSpace: AppendCharacter(0x2005); break;
    case cwZeroWidthJoiner: AppendCharacter(0x200D); break;
    case cwZeroWidthNonJoiner: AppendCharacter(0x200C); break;
    default: break;
  }
}

// Changes the destination of the current group, not of a new one, because the word stands inside
// the group it describes. The closing brace then restores the enclosing destination.
void TRTFReader::HandleDestinationWord(TControlWord Word) {
  TGroupState& S = State();
  const TDestination Current = S.Destination;
  auto Skip = [&S] { S.Destination = TDestination::dSkip; };
  switch (Word) {
    case cwFontTable: S.Destination = TDestination::dFontTable; break;
    case cwColorTable:
      S.Destination = TDestination::dColorTable;
      Red_ = Green_ = Blue_ = -1;
      break;
    case cwStyleSheet:
    case cwInfo:
    case cwSkippedDestination:
    case cwListText:
    case cwNumberingText:
    case cwNonShapePicture:
    // List and numbering text repeats the marks that the document's lists draw themselves, and
    // \nonshppict holds another copy of a picture given in \shppict, so reading them would show
    // both twice.
    case cwNestedTableProperties: Skip(); break;
    case cwObject:
      // The object's own data is skipped; its \result is what readers show.
      if (Current == TDestination::dText)
        S.Destination = TDestination::dObject;
      else
        Skip();
      break;
    case cwResult: break;
    case cwPicture:
      if (Current == TDestination::dText) {
        // Text before the picture has to enter the document before the image does.
        FlushText();
        Picture_ = TPicture();
        S.Destination = TDestination::dPicture;
      } else {
        Skip();
      }
      break;
    // The group stays document text, so the \pict inside it is read as usual.
    case cwShapePicture: break;
    case cwField:
      if (Current == TDestination::dText) {
        Fields_.emplace_back();
        // Inner groups inherit the index, which is how the instruction and the result find their
        // common field.
        S.FieldIndex = static_cast<int>(Fields_.size()) - 1;
      }
      break;
    case cwFieldInstruction:
      if (S.FieldIndex >= 0 && Current == TDestination::dText)
        S.Destination = TDestination::dFieldInstruction;
      else if (Current != TDestination::dFieldInstruction)
        Skip();
      break;
    case cwFieldResult:
      // The text becomes a link only if the instruction has been read and gave a target. Otherwise
      // it keeps the state it inherited, so a different kind of field inside a link's result stays
      // part of that link.
      if (Current == TDestination::dText && S.FieldIndex >= 0 &&
          !Fields_[static_cast<std::size_t>(S.FieldIndex)].Href.isEmpty())
        S.Char.FieldIndex = S.FieldIndex;
      break;
    case cwListTable: S.Destination = TDestination::dListTable; break;
    case cwList:
      if (Current == TDestination::dListTable) ListDefinitions_.emplace_back();
      break;
    case cwListLevel:
      // With up to eight levels present another is added, so a list holds at most nine, numbered 0
      // to 8.
      if (Current == TDestination::dListTable && !ListDefinitions_.empty() &&
          ListDefinitions_.back().Levels.size() <= static_cast<std::size_t>(kMaxListLevel))
        ListDefinitions_.back().Levels.emplace_back();
      break;
    case cwLevelText:
      if (Current == TDestination::dListTable)
        S.Destination = TDestination::dListLevelText;
      else
        Skip();
      break;
    case cwListOverrideTable: S.Destination = TDestination::dListOverrideTable; break;
    case cwListOverride:
      // Cleared so that a number left from the previous override cannot pair with one from this
      // one.
      OverrideBeingDefined_ = 0;
      OverrideListId_ = 0;
      break;
    case cwParagraphNumbering:
      if (Current == TDestination::dText) {
        Numbering_ = TNumberingDefinition();
        S.Destination = TDestination::dParagraphNumbering;
      } else {
        Skip();
      }
      break;
    case cwNumberingTextBefore:
      if (Current == TDestination::dParagraphNumbering)
        S.Destination = TDestination::dNumberingText;
      else
        Skip();
      break;
    case cwNumberingTextAfter: Skip(); break;
    default: break;
  }
}

// Escaped braces and backslashes are literal characters; the others are the no-break space, the
// optional hyphen and the non-breaking hyphen. Unlisted symbols are dropped.
void TRTFReader::HandleControlSymbol(char Symbol) {
  switch (Symbol) {
    case '\\':
    case '{':
    case '}': AppendCharacter(static_cast<char16_t>(Symbol)); break;
    case '~': AppendCharacter(0x00A0); break;
    case '-': AppendCharacter(0x00AD); break;
    case '_': AppendCharacter(0x2011); break;
    default: break;
  }
  IgnorableDestinationNext_ = false;
}

void TRTFReader::HandleText(std::string_view Bytes) {
  // Read may pass an empty rest after skipping fallback characters.
  if (Bytes.empty()) return;
  IgnorableDestinationNext_ = false;
  switch (State().Destination) {
    case TDestination::dSkip: return;
    case TDestination::dPicture:
      for (char C : Bytes) {
        int Value = -1;
        if (C >= '0' && C <= '9')
          Value = C - '0';
        else if (C >= 'a' && C <= 'f')
          Value = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
          Value = C - 'A' + 10;
        // Line breaks and other characters that are no hex digits are passed over without
        // disturbing a half-read byte.
        if (Value < 0) continue;
        if (Picture_.PendingNibble < 0) {
          Picture_.PendingNibble = Value;
        } else {
          // The digits 4 and D give 4 * 16 + 13 = 77, the byte 0x4D.
          Picture_.Data.append(static_cast<char>(Picture_.PendingNibble * 16 + Value));
          Picture_.PendingNibble = -1;
        }
      }
      return;
    case TDestination::dColorTable:
      for (char C : Bytes)
        if (C == ';') FinishColor();
      return;
    case TDestination::dListTable:
    case TDestination::dListOverrideTable:
    case TDestination::dParagraphNumbering:
    case TDestination::dObject: return;
    default: break;
  }
  // Bytes have a meaning only through the current font's code page, or the document's when the
  // font has none.
  const TCodePage CodePage = CodePageOfCurrentFont();
  if (State().Destination == TDestination::dText) {
    AppendTextToDocument(Bytes, CodePage);
    return;
  }
  for (char C : Bytes) AppendCharacter(CodePage.Decode(static_cast<unsigned char>(C)).unicode());
}

void TRTFReader::HandleByte(unsigned char Byte) {
  IgnorableDestinationNext_ = false;
  const TDestination D = State().Destination;
  // Picture data comes as plain hex digits or binary, not as escapes, so an escaped byte there is
  // no data.
  if (D == TDestination::dSkip || D == TDestination::dPicture || D == TDestination::dColorTable) return;
  const TFontEntry* Font = FontOf(State().Char.FontNumber);
  // In a symbol font this byte is the bullet glyph, which an ordinary code page would turn into a
  // middle dot.
  if (Font && IsSymbolCharset(Font->Charset) && Byte == 0xB7 && D == TDestination::dText) {
    AppendCharacter(0x2022);
    return;
  }
  AppendCharacter(CodePageOfCurrentFont().Decode(Byte).unicode());
}

void TRTFReader::HandleBinary(std::string_view Bytes) {
  IgnorableDestinationNext_ = false;
  // Binary data is appended as it is, without the hex decoding that picture text goes through.
  if (State().Destination == TDestination::dPicture)
    Picture_.Data.append(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// The common end of the path for single characters: the destination decides which text grows. The
// side texts have length limits, past which characters are dropped, so damaged input cannot make
// them grow without bound.
void TRTFReader::AppendCharacter(char16_t Ch) {
  TGroupState& S = State();
  switch (S.Destination) {
    case TDestination::dText: AppendToDocument(Ch); break;
    case TDestination::dFontTable:
      FormatSourcesChanged();
      // The semicolon ends a font's name; until the next \f, further text belongs to no font.
      if (Ch == u';') {
        if (Fonts_.count(FontBeingDefined_)) {
          TFontEntry& Font = Fonts_[FontBeingDefined_];
          Font.Name = Font.Name.trimmed();
        }
        FontBeingDefined_ = -1;
      } else if (Fonts_.count(FontBeingDefined_)) {
        TFontEntry& Font = Fonts_[FontBeingDefined_];
        if (Font.Name.size() < 256) Font.Name += QChar(Ch);
      }
      break;
    case TDestination::dFieldInstruction:
      if (S.FieldIndex >= 0) {
        QString& Instruction = Fields_[static_cast<std::size_t>(S.FieldIndex)].Instruction;
        if (Instruction.size() < 4096) Instruction += QChar(Ch);
      }
      break;
    case TDestination::dListLevelText:
      if (!ListDefinitions_.empty() && !ListDefinitions_.back().Levels.empty()) {
        QString& Text = ListDefinitions_.back().Levels.back().Text;
        if (Text.size() < 64) Text += QChar(Ch);
      }
      break;
    case TDestination::dNumberingText:
      if (Numbering_.TextBefore.size() < 64) Numbering_.TextBefore += QChar(Ch);
      break;
    default: break;
  }
}

// Characters that would break the document's own structure (block and frame
// marks, object placeholders) or that no text shows are dropped.
bool IsDroppedFromText(char16_t Ch) {
  // Tabs and the line separator U+2028 pass, since \tab and \line produce them.
  return (Ch < 0x20 && Ch != u'\t') || Ch == 0x2029 || Ch == 0xFFFC || Ch == 0xFFFE || Ch == 0xFFFF ||
         (Ch >= 0xFDD0 && Ch <= 0xFDEF) || Ch == 0x7F;
}

void TRTFReader::StartPendingRun(const TGroupState& S) {
  // A run ends when the character formatting or the in-table state changes. Other paragraph
  // properties do not split it, because they take effect at the paragraph's end.
  if (!PendingText_.isEmpty() && (S.Char != PendingChar_ || S.Paragraph.Format.InTable != PendingParagraph_.InTable))
    FlushText();
  if (PendingText_.isEmpty()) {
    PendingChar_ = S.Char;
    PendingParagraph_ = S.Paragraph.Format;
  }
}

void TRTFReader::AppendToDocument(char16_t Ch) {
  if (IsDroppedFromText(Ch)) return;
  const TGroupState& S = State();
  // Hidden text is left out of the document altogether.
  if (S.Char.Hidden) return;
  StartPendingRun(S);
  PendingText_ += QChar(Ch);
}

// A text token in one group state: the same as AppendToDocument for each of
// its characters, with the run checked once and the characters written in
// place.
void TRTFReader::AppendTextToDocument(std::string_view Bytes, const TCodePage& CodePage) {
  const TGroupState& S = State();
  if (S.Char.Hidden) return;
  std::size_t I = 0;
  while (I < Bytes.size() && IsDroppedFromText(CodePage.Decode(static_cast<unsigned char>(Bytes[I])).unicode())) ++I;
  // A token without a visible character must not start a run or flush the previous one.
  if (I == Bytes.size()) return;
  StartPendingRun(S);
  // Taken after StartPendingRun, which may have emptied the buffer.
  const qsizetype Start = PendingText_.size();
  // Makes room for the remaining bytes at one character each. Dropped characters leave a surplus,
  // which the truncate below removes: three bytes with one dropped add two characters.
  PendingText_.resize(Start + static_cast<qsizetype>(Bytes.size() - I));
  QChar* Out = PendingText_.data() + Start;
  for (; I < Bytes.size(); ++I) {
    const char16_t Ch = CodePage.Decode(static_cast<unsigned char>(Bytes[I])).unicode();
    if (!IsDroppedFromText(Ch)) *Out++ = QChar(Ch);
  }
  PendingText_.truncate(Out - PendingText_.constData());
}

// Hands the pending run to the builder with the formats it was collected under. Code that adds
// structure to the document calls this first, or the text would land behind it.
void TRTFReader::FlushText() {
  if (PendingText_.isEmpty()) return;
  // Surrogates that lost their partner would make the text invalid UTF-16.
  for (qsizetype I = 0; I < PendingText_.size(); ++I) {
    const QChar C = PendingText_[I];
    // A high half directly followed by a low half is kept, and both are stepped over. The check
    // sees one run, so halves separated by a format change are each replaced.
    if (C.isHighSurrogate() && I + 1 < PendingText_.size() && PendingText_[I + 1].isLowSurrogate()) {
      ++I;
    } else if (C.isSurrogate()) {
      PendingText_[I] = QChar::ReplacementCharacter;
    }
  }
  Builder_.AppendText(PendingText_, RunFormatOf(PendingChar_), PendingParagraph_);
  // Keeps the buffer: the document took its own copy of the text.
  PendingText_.resize(0);
}

void TRTFReader::EndParagraph() {
  FlushText();
  Builder_.EndParagraph(CurrentParagraphFormat());
}

// The list membership is resolved as late as possible, since the \ls, \ilvl and \pn settings may
// come anywhere before the paragraph ends.
TParagraphFormat TRTFReader::CurrentParagraphFormat() {
  TParagraphFormat Format = State().Paragraph.Format;
  Format.List = ListMembershipOf(State().Paragraph);
  return Format;
}

TListMembership TRTFReader::ListMembershipOf(const TParagraphState& Paragraph) const {
  // \ls takes precedence over \pn numbering, provided its list is defined or there is no numbering
  // to use instead.
  if (Paragraph.ListOverride > 0) {
    TListMembership Membership;
    Membership.Source = TListSource::lsListTable;
    // The membership carries the \ls number, not the \listid behind it.
    Membership.ListId = Paragraph.ListOverride;
    Membership.Level = Paragraph.ListLevel;
    // The disc remains when the list, or the level asked for, has no definition.
    Membership.Style = QTextListFormat::ListDisc;
    const auto Override = ListIdByOverride_.find(Paragraph.ListOverride);
    if (Override != ListIdByOverride_.end()) {
      const auto Definition = ListDefinitionById_.find(Override->second);
      if (Definition != ListDefinitionById_.end()) {
        const TListDefinition& List = ListDefinitions_[Definition->second];
        if (static_cast<std::size_t>(Membership.Level) < List.Levels.size())
          Membership.Style = StyleOfLevel(List.Levels[static_cast<std::size_t>(Membership.Level)]);
        return Membership;
      }
    }
    // A paragraph numbering group describes the list better than a guess.
    if (Paragraph.Numbering.Source == TListSource::lsNone) return Membership;
  }
  // Also the answer for a paragraph in no list, whose numbering has the source lsNone.
  return Paragraph.Numbering;
}

const TFontEntry* TRTFReader::FontOf(int FontNumber) const {
  // An unknown font number falls back to the default font, as a missing one does.
  auto It = Fonts_.find(FontNumber < 0 ? DefaultFont_ : FontNumber);
  if (It == Fonts_.end()) It = Fonts_.find(DefaultFont_);
  // Null when the default font is not in the table either; callers then go without a family name
  // and use the document's code page.
  return It == Fonts_.end() ? nullptr : &It->second;
}

TCodePage TRTFReader::CodePageOfCurrentFont() const {
  const TFontEntry* Font = FontOf(Stack_.back().Char.FontNumber);
  if (Font && Font->CodePage) return TCodePage::ForNumber(*Font->CodePage);
  return TCodePage::ForNumber(DocumentCodePage_);
}

QTextCharFormat TRTFReader::CharFormatOf(const TCharState& Char) const {
  QTextCharFormat Format;
  // Without a name no family is set, which leaves the choice to the document.
  if (const TFontEntry* Font = FontOf(Char.FontNumber); Font && !Font->Name.isEmpty())
    Format.setFontFamilies(QStringList{Font->Name});
  // Half-points may be odd, so 25 gives 12.5 points.
  Format.setFontPointSize(Char.HalfPoints / 2.0);
  Format.setFontWeight(Char.Bold ? QFont::Bold : QFont::Normal);
  Format.setFontItalic(Char.Italic);
  Format.setUnderlineStyle(Char.Underline);
  Format.setFontStrikeOut(Char.Strike);
  auto ColorAt = [this](int Index) -> QColor {
    // An invalid colour stands for a bad index as well as for the automatic entry, and in both
    // cases the property stays unset.
    if (Index < 0 || static_cast<std::size_t>(Index) >= Colors_.size()) return {};
    return Colors_[static_cast<std::size_t>(Index)];
  };
  if (const QColor Foreground = ColorAt(Char.ColorIndex); Foreground.isValid()) Format.setForeground(Foreground);
  if (const QColor Background = ColorAt(Char.BackgroundIndex); Background.isValid()) Format.setBackground(Background);
  if (Char.Vertical == TVerticalPosition::vpSubscript) Format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  if (Char.Vertical == TVerticalPosition::vpSuperscript) Format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (Char.FieldIndex >= 0) {
    Format.setAnchor(true);
    Format.setAnchorHref(Fields_[static_cast<std::size_t>(Char.FieldIndex)].Href);
  }
  return Format;
}

// The reference points into the cache and holds only until the cache next changes, so use it at
// once.
const QTextCharFormat& TRTFReader::RunFormatOf(const TCharState& Char) {
  constexpr std::size_t kRunFormatsKept = 16;
  for (const auto& [State, Format] : RunFormats_)
    if (State == Char) return Format;
  // When the cache is full, the format that was added first makes room, however recently it was
  // used.
  if (RunFormats_.size() == kRunFormatsKept) RunFormats_.erase(RunFormats_.begin());
  RunFormats_.emplace_back(Char, CharFormatOf(Char));
  return RunFormats_.back().second;
}

void TRTFReader::FinishColor() {
  FormatSourcesChanged();
  // In {\colortbl;\red255;} the first semicolon has no components and makes entry 0 automatic; the
  // second makes entry 1 red, with green and blue filled in as 0.
  if (Red_ < 0 && Green_ < 0 && Blue_ < 0)
    Colors_.emplace_back();  // "auto": the reader's default colour
  else
    Colors_.emplace_back(std::max(Red_, 0), std::max(Green_, 0), std::max(Blue_, 0));
  Red_ = Green_ = Blue_ = -1;
}

void TRTFReader::FinishPicture() {
  QImage Image;
  if ((Picture_.Format == TPictureFormat::pfPng || Picture_.Format == TPictureFormat::pfJpeg) &&
      !Picture_.Data.isEmpty()) {
    QBuffer Buffer(&Picture_.Data);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader ImageReader(&Buffer);
    // The size is asked for before decoding, so the pixels can be checked against the budget
    // before memory is spent on them.
    const QSize Size = ImageReader.size();
    const std::int64_t Pixels = Size.isValid() ? std::int64_t{Size.width()} * Size.height() : 0;
    // A picture of unknown size or beyond the remaining budget is not decoded and gets the
    // placeholder. Budget that is spent is not given back if decoding then fails.
    if (Pixels > 0 && Pixels <= PicturePixelBudget_) {
      PicturePixelBudget_ -= Pixels;
      Image = ImageReader.read();
    }
  }
  // Display size: the goal size when given, else the picture's own.
  const bool Metafile = Picture_.Format == TPictureFormat::pfMetafile;
  // A goal of 1440 twips gives 1440 / 15 = 96 pixels, and at a scale of 50 it gives 48. Metafile
  // sizes are in hundredths of a millimetre, so 2540 of them, one inch, are also 96 pixels.
  auto DisplayPixels = [&](int Goal, int Native, int ImagePixels, int Scale) {
    double Pixels = Goal > 0          ? Goal / kTwipsPerPixel
                    : ImagePixels > 0 ? ImagePixels
                    : Metafile        ? Native * 96.0 / 2540.0
                                      : Native;
    Pixels = Pixels * Scale / 100.0;
    // The lower bound keeps a picture without any size at one pixel.
    return std::clamp(Pixels, 1.0, static_cast<double>(kMaxPictureSidePixels));
  };
  const double Width = DisplayPixels(Picture_.GoalWidth, Picture_.Width, Image.width(), Picture_.ScaleX);
  const double Height = DisplayPixels(Picture_.GoalHeight, Picture_.Height, Image.height(), Picture_.ScaleY);

  QTextDocument* Document = Builder_.Document();
  QString Name;
  if (!Image.isNull()) {
    Name = NewImageName(*Document);
    // The image is stored under the name that the format below refers to.
    Document->addResource(QTextDocument::ImageResource, QUrl(Name), QVariant(Image));
  } else {
    Name = PlaceholderImageName(*Document);
  }
  QTextImageFormat Format;
  // Takes over the character formatting, so a picture in a field result is part of the link.
  Format.merge(CharFormatOf(State().Char));
  Format.setName(Name);
  Format.setWidth(Width);
  Format.setHeight(Height);
  Builder_.AppendImage(Format, State().Paragraph.Format);
}

}  // namespace

bool LooksLikeRTF(QByteArrayView Bytes) {
  qsizetype I = 0;
  while (I < Bytes.size() && (Bytes[I] == ' ' || Bytes[I] == '\t' || Bytes[I] == '\r' || Bytes[I] == '\n')) ++I;
  // Input of nothing but white space leaves an empty slice here and is not RTF; callers treat
  // blank input separately.
  return Bytes.sliced(I).startsWith("{\\rtf");
}

// Blank input inserts nothing and is no error. Other input must begin with the RTF signature, and
// this is checked before the document is touched.
void InsertRTF(QByteArrayView Rtf, QTextCursor& Cursor) {
  if (Cursor.isNull()) throw ERTFError("RTF: no document to read into");
  if (Rtf.trimmed().isEmpty()) return;
  if (!LooksLikeRTF(Rtf)) throw ERTFError("RTF: the text does not begin with {\\rtf");
  // One undo step, closed also when reading fails.
  struct TEditBlock {
    QTextCursor& Cursor;
    explicit TEditBlock(QTextCursor& C) : Cursor(C) { Cursor.beginEditBlock(); }
    ~TEditBlock() { Cursor.endEditBlock(); }
  } EditBlock(Cursor);
  TRTFReader Reader(Rtf, Cursor);
  const QTextCursor End = Reader.Read();
  // The builder works with its own cursor, so the caller's is moved to the end of the insertion
  // here, without a selection.
  Cursor.setPosition(End.position());
}

void ReadRTF(QByteArrayView Rtf, QTextDocument& Document) {
  // Checked before the document is cleared, so input that is not RTF leaves the old content in
  // place. Blank input passes and empties the document.
  if (!Rtf.trimmed().isEmpty() && !LooksLikeRTF(Rtf)) throw ERTFError("RTF: the text does not begin with {\\rtf");
  // Emptying the document in the same edit block as the reading makes the
  // whole a replacement of everything: an editor showing the document then
  // lays out what it shows first and the rest as it goes, instead of all of
  // it before the next paint.
  QTextCursor Cursor(&Document);
  Cursor.beginEditBlock();
  struct TEndEditBlock {
    // The destructor ends the block even when an exception leaves the function. The block that
    // InsertRTF opens nests inside this one.
    QTextCursor& Cursor;
    ~TEndEditBlock() { Cursor.endEditBlock(); }
  } EndEditBlock{Cursor};
  Document.clear();
  InsertRTF(Rtf, Cursor);
}

}  // namespace rtf
