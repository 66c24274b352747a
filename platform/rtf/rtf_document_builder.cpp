/*
 * Writes text, images, paragraphs and tables at one cursor, which moves along as content arrives.
 * Ends of paragraphs, cells and rows are mostly just recorded in flags; EnterContentOf acts on
 * them when the next content comes, so nothing empty is left at the end. Each append or paragraph
 * end must therefore pass through it before using the cursor. A row's cell boundaries have to be
 * set before its first content, because that is when they are read.
 */
#include "rtf_document_builder.h"

#include <QTextBlock>
#include <QTextLength>

#include <algorithm>

namespace rtf {

namespace {

double TwipsToPixels(int Twips) { return Twips / kTwipsPerPixel; }

// The level fills the low 8 bits and the list number the bits above: list 3 at level 1 gives 3 *
// 256 + 1 = 769.
std::uint64_t ListTableKey(const TListMembership& Membership) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(Membership.ListId)) << 8) |
         static_cast<std::uint64_t>(Membership.Level & 0xFF);
}

}  // namespace

TDocumentBuilder::TDocumentBuilder(const QTextCursor& Cursor) : Cursor_(Cursor) {}

void TDocumentBuilder::AppendText(const QString& Text, const QTextCharFormat& Format,
                                  const TParagraphFormat& Paragraph) {
  // Leaving before EnterContentOf keeps an empty run from opening a pending block, row or table.
  if (Text.isEmpty()) return;
  EnterContentOf(Paragraph);
  Cursor_.insertText(Text, Format);
}

void TDocumentBuilder::AppendImage(const QTextImageFormat& Format, const TParagraphFormat& Paragraph) {
  EnterContentOf(Paragraph);
  Cursor_.insertImage(Format);
}

void TDocumentBuilder::EndParagraph(const TParagraphFormat& Paragraph) {
  // Entering first gives an empty paragraph its own block: a second mark in a row inserts the
  // block that the first left pending.
  EnterContentOf(Paragraph);
  ApplyParagraphFormat(Paragraph);
  BlockPending_ = true;
}

void TDocumentBuilder::EndCell(const TParagraphFormat& Paragraph) {
  TParagraphFormat CellParagraph = Paragraph;
  if (!Table_ && !CellParagraph.InTable) {
    // A cell mark outside any table row ends the paragraph and nothing more.
    EndParagraph(CellParagraph);
    return;
  }
  // Without this, a cell mark whose paragraph lacks the table flag would make EnterContentOf leave
  // the table.
  CellParagraph.InTable = true;
  EnterContentOf(CellParagraph);
  ApplyParagraphFormat(CellParagraph);
  // The next cell begins with its content: a row's last \cell adds no column.
  CellEnded_ = true;
}

// Extra cells widen the table: with 2 columns, content after the second cell appends a third
// column. At the limit a pending block makes that content a new paragraph in the last cell.
void TDocumentBuilder::AdvanceCell() {
  CellEnded_ = false;
  if (Column_ + 1 < Table_->columns()) {
    MoveToCell(Row_, Column_ + 1);
  } else if (Table_->columns() < kMaxTableColumns) {
    Table_->appendColumns(1);
    MoveToCell(Row_, Column_ + 1);
  } else {
    BlockPending_ = true;
  }
}

void TDocumentBuilder::EndRow() {
  if (!Table_ || RowEnded_) return;
  RowEnded_ = true;
  CellEnded_ = false;
  BlockPending_ = false;
}

void TDocumentBuilder::Finish(const TParagraphFormat& Paragraph) {
  // A pending block means the paragraph at the cursor already has its format, which must not be
  // overwritten.
  if (BlockPending_) return;
  if (Table_) {
    if (!RowEnded_ && !CellEnded_) ApplyParagraphFormat(Paragraph);
    return;
  }
  ApplyParagraphFormat(Paragraph);
}

void TDocumentBuilder::EnterContentOf(const TParagraphFormat& Paragraph) {
  if (Paragraph.InTable) {
    if (!Table_) {
      StartTable();
    } else if (RowEnded_ && Table_->rows() >= kMaxTableRows) {
      LeaveTable();
      StartTable();
    } else if (RowEnded_) {
      RowEnded_ = false;
      Table_->appendRows(1);
      const int Wanted = std::clamp(static_cast<int>(RowCellBoundaries_.size()), 1, kMaxTableColumns);
      // The table only grows; a row with fewer cells leaves the rest empty.
      if (Wanted > Table_->columns()) Table_->appendColumns(Wanted - Table_->columns());
      MoveToCell(Row_ + 1, 0);
    } else if (CellEnded_) {
      AdvanceCell();
    }
  } else if (Table_) {
    LeaveTable();
  }
  // Comes last because moving to another cell or out of the table drops a pending block, while
  // AdvanceCell may have just set one.
  ResolvePendingBlock();
}

void TDocumentBuilder::ResolvePendingBlock() {
  if (!BlockPending_) return;
  BlockPending_ = false;
  Cursor_.insertBlock();
}

void TDocumentBuilder::StartTable() {
  // A table goes in after the block at the cursor, so a pending block is not
  // needed: the block the table leaves behind it takes its place.
  BlockPending_ = false;
  const int Columns = std::clamp(static_cast<int>(RowCellBoundaries_.size()), 1, kMaxTableColumns);
  QTextTableFormat Format;
  Format.setBorder(1);
  Format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  Format.setCellSpacing(0);
  Format.setCellPadding(3);
  // Widths are set only if there is one boundary per column, so not with no boundaries or more
  // than the limit. Edges 1500 and 4500 give 100 and 200 pixels; an edge left of an earlier one
  // gives width 0.
  if (static_cast<int>(RowCellBoundaries_.size()) == Columns) {
    QList<QTextLength> Widths;
    int Left = 0;
    for (int Right : RowCellBoundaries_) {
      Widths.append(QTextLength(QTextLength::FixedLength, TwipsToPixels(std::max(Right - Left, 0))));
      Left = std::max(Left, Right);
    }
    Format.setColumnWidthConstraints(Widths);
  }
  Table_ = Cursor_.insertTable(1, Columns, Format);
  Row_ = 0;
  Column_ = 0;
  RowEnded_ = false;
  CellEnded_ = false;
  LastParagraphList_ = nullptr;
}

void TDocumentBuilder::LeaveTable() {
  // The position after the table's last one lies in the block that follows it, so no new block is
  // needed.
  Cursor_.setPosition(Table_->lastPosition() + 1);
  Table_ = nullptr;
  RowEnded_ = false;
  CellEnded_ = false;
  BlockPending_ = false;
  LastParagraphList_ = nullptr;
}

void TDocumentBuilder::MoveToCell(int Row, int Column) {
  Row_ = Row;
  Column_ = Column;
  Cursor_ = Table_->cellAt(Row, Column).firstCursorPosition();
  BlockPending_ = false;
  LastParagraphList_ = nullptr;
}

void TDocumentBuilder::ApplyParagraphFormat(const TParagraphFormat& Paragraph) {
  QTextBlockFormat Format;
  Format.setAlignment(Paragraph.Alignment);
  int LeftTwips = Paragraph.LeftIndentTwips;
  // Qt adds the list indent itself, so it is taken off here: 720 twips at level 0 leave 120, or 8
  // pixels.
  if (Paragraph.List.Source != TListSource::lsNone)
    LeftTwips = std::max(0, LeftTwips - (Paragraph.List.Level + 1) * kListIndentStepTwips);
  Format.setLeftMargin(TwipsToPixels(LeftTwips));
  Format.setRightMargin(TwipsToPixels(Paragraph.RightIndentTwips));
  Format.setTextIndent(TwipsToPixels(Paragraph.FirstLineIndentTwips));
  Format.setTopMargin(TwipsToPixels(Paragraph.SpaceBeforeTwips));
  Format.setBottomMargin(TwipsToPixels(Paragraph.SpaceAfterTwips));
  // This replaces the whole block format, which also records list membership, so the block must
  // join its list afterwards.
  Cursor_.setBlockFormat(Format);

  if (Paragraph.List.Source == TListSource::lsNone) {
    LastParagraphList_ = nullptr;
    return;
  }
  QTextList* List = nullptr;
  if (Paragraph.List.Source == TListSource::lsListTable) {
    // A list with the same number and level resumes even after plain paragraphs or in another
    // cell; a \pn list continues only from the paragraph just before. A null result, also for a
    // deleted list, leads to a new one.
    List = ListTableLists_.value(ListTableKey(Paragraph.List));
  } else if (LastParagraphList_ && LastParagraphMembership_ == Paragraph.List) {
    List = LastParagraphList_;
  }
  if (List) {
    List->add(Cursor_.block());
  } else {
    QTextListFormat ListFormat;
    ListFormat.setStyle(Paragraph.List.Style);
    ListFormat.setIndent(Paragraph.List.Level + 1);
    List = Cursor_.createList(ListFormat);
    if (Paragraph.List.Source == TListSource::lsListTable) ListTableLists_.insert(ListTableKey(Paragraph.List), List);
  }
  LastParagraphList_ = List;
  LastParagraphMembership_ = Paragraph.List;
}

}  // namespace rtf
