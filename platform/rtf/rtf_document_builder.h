// Puts what the reader found into a QTextDocument through one QTextCursor:
// runs of text, paragraph ends with their formats, list membership, simple
// tables and images. RTF gives a paragraph's format at its end (\par), so a
// paragraph mark leaves the next block pending until content arrives; a final
// \par therefore closes the last paragraph instead of opening an empty one.
#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTextCursor>
#include <QTextFormat>
#include <QTextList>
#include <QTextTable>

#include <cstdint>
#include <vector>

namespace rtf {

enum class TListSource { lsNone, lsListTable, lsParagraphNumbering };

struct TListMembership {
  TListSource Source = TListSource::lsNone;
  // \ls number for lsListTable; unused for \pn lists, which continue while
  // consecutive paragraphs carry the same numbering.
  int ListId = 0;
  int Level = 0;  // 0-based
  QTextListFormat::Style Style = QTextListFormat::ListDisc;
  bool operator==(const TListMembership&) const = default;
};

// Paragraph properties in twips, as RTF gives them.
struct TParagraphFormat {
  Qt::Alignment Alignment = Qt::AlignLeft;
  int LeftIndentTwips = 0;
  int RightIndentTwips = 0;
  int FirstLineIndentTwips = 0;
  int SpaceBeforeTwips = 0;
  int SpaceAfterTwips = 0;
  TListMembership List;
  bool InTable = false;
  bool operator==(const TParagraphFormat&) const = default;
};

// Qt lays out lengths in pixels at 96 per inch; RTF measures in twips.
inline constexpr double kTwipsPerPixel = 15.0;
// Qt draws list items one indent step (40 px) in per level; RTF's \li holds
// the whole indentation, so list paragraphs carry it in their \li.
inline constexpr int kListIndentStepTwips = 600;
// Beyond this many columns further cells of a row go into the last one.
inline constexpr int kMaxTableColumns = 64;
// Qt rebuilds a table's cell grid on every added row, so one table's cost
// grows with the square of its rows; longer runs of rows continue in a new
// table below.
inline constexpr int kMaxTableRows = 500;

class TDocumentBuilder {
 public:
  explicit TDocumentBuilder(const QTextCursor& Cursor);

  void AppendText(const QString& Text, const QTextCharFormat& Format, const TParagraphFormat& Paragraph);
  void AppendImage(const QTextImageFormat& Format, const TParagraphFormat& Paragraph);
  void EndParagraph(const TParagraphFormat& Paragraph);
  void EndCell(const TParagraphFormat& Paragraph);
  void EndRow();
  // The right edges of the cells of the row being read (\cellx, twips from the
  // row's left edge): they give a new table its columns and widths.
  void SetRowCellBoundaries(const std::vector<int>& CellBoundaries) { RowCellBoundaries_ = CellBoundaries; }
  // Applies the format of a last paragraph that no \par closed.
  void Finish(const TParagraphFormat& Paragraph);

  QTextDocument* Document() const { return Cursor_.document(); }
  const QTextCursor& Cursor() const { return Cursor_; }

 private:
  void EnterContentOf(const TParagraphFormat& Paragraph);
  void ResolvePendingBlock();
  void ApplyParagraphFormat(const TParagraphFormat& Paragraph);
  void StartTable();
  void LeaveTable();
  void MoveToCell(int Row, int Column);
  void AdvanceCell();
  QTextList* ListFor(const TListMembership& Membership);

  QTextCursor Cursor_;
  bool BlockPending_ = false;

  QPointer<QTextTable> Table_;
  int Row_ = 0;
  int Column_ = 0;
  bool RowEnded_ = false;
  bool CellEnded_ = false;
  std::vector<int> RowCellBoundaries_;

  QHash<std::uint64_t, QPointer<QTextList>> ListTableLists_;
  QPointer<QTextList> LastParagraphList_;
  TListMembership LastParagraphMembership_;
};

}  // namespace rtf
