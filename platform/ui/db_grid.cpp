/*
 * Mirrors a dataset in a table widget, with control running both ways: notifications from the data
 * link rebuild lines or move the current one, and a line the user picks moves the dataset to that
 * line's bookmark. Two flags keep these paths from triggering each other: loading_ is set while
 * the rows are being read, selecting_ while the code itself changes rows or the current cell. Line
 * i always belongs to entry i of bookmarks_.
 */
#include "db_grid.h"

#include <QHeaderView>

#include <QMouseEvent>
#include <algorithm>

#include "engine_text.h"

namespace ui {

using platform::TDataSet;
using platform::TDataSetState;

class TDBGrid::TLink final : public platform::TDataLink {
 public:
  explicit TLink(TDBGrid& grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override { grid_.Reload(); }
  void DataSetChanged() override { grid_.DataSetChanged(); }
  void DataSetScrolled(int) override { grid_.SelectCurrentRow(); }
  void RecordChanged(platform::TField* field) override { grid_.RecordChanged(field); }
  void LayoutChanged() override { grid_.Reload(); }

 private:
  TDBGrid& grid_;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableWidget(parent), link_(std::make_unique<TLink>(*this)) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->hide();
  connect(this, &QTableWidget::currentCellChanged, this, &TDBGrid::OnCurrentCellChanged);
}

// link_ is declared before columns_ and bookmarks_ and would be destroyed after them. Dropping it
// here means a notification on the way out still finds them alive.
TDBGrid::~TDBGrid() { link_.reset(); }

platform::TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(platform::TDataSource* source) {
  link_->SetDataSource(source);
  Reload();
}

void TDBGrid::SetColumns(std::vector<TGridColumn> columns) {
  columns_ = std::move(columns);
  setColumnCount(static_cast<int>(columns_.size()));
  for (int c = 0; c < columnCount(); ++c) {
    const TGridColumn& col = columns_[static_cast<size_t>(c)];
    auto* header = new QTableWidgetItem(col.Title);
    header->setTextAlignment(col.Alignment);
    setHorizontalHeaderItem(c, header);
    setColumnWidth(c, col.Width);
  }
  Reload();
}

// Null stands for nothing to show, whether the link, the source or the dataset is inactive.
TDataSet* TDBGrid::ActiveDataSet() const {
  TDataSet* ds = link_->DataSet();
  return link_->Active() && ds && ds->Active() ? ds : nullptr;
}

QStringList TDBGrid::ReadCells(TDataSet& ds) const {
  QStringList cells;
  for (const TGridColumn& col : columns_) {
    platform::TField* f = ds.FindField(col.FieldName.toStdString());
    // An unknown field gives an empty cell, so the later cells stay under their own columns.
    cells << (f ? DecodeEngineText(f->DisplayText()) : QString());
  }
  return cells;
}

// The table owns the new items and deletes those they replace.
void TDBGrid::SetLine(int line, const QStringList& cells) {
  for (int c = 0; c < columnCount() && c < cells.size(); ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    item->setTextAlignment(columns_[static_cast<size_t>(c)].Alignment);
    setItem(line, c, item);
  }
}

void TDBGrid::Reload() {
  TDataSet* ds = ActiveDataSet();
  // Rows are collected before the widget is touched, so an exception while reading leaves the old
  // lines in place.
  std::vector<std::pair<platform::TBookmark, QStringList>> lines;
  if (ds && ds->State() == TDataSetState::dsBrowse) {
    loading_ = true;
    // The walk moves the dataset's real cursor, so notifications are suspended and the bookmark
    // taken below brings it back.
    ds->SuspendControls();
    try {
      const platform::TBookmark current = ds->GetBookmark();
      ds->MoveFirst();
      while (!ds->AtEnd()) {
        lines.emplace_back(ds->GetBookmark(), ReadCells(*ds));
        ds->MoveNext();
      }
      if (!current.empty()) ds->GotoBookmark(current);
    } catch (...) {
      ds->ResumeControls();
      loading_ = false;
      throw;
    }
    ds->ResumeControls();
    loading_ = false;
  } else if (ds) {
    // Moving now would post or drop the pending row; keep the lines and show
    // the row being edited.
    DataSetChanged();
    return;
  }
  // Removing lines can change the current cell, which would otherwise move the dataset.
  selecting_ = true;
  setRowCount(static_cast<int>(lines.size()));
  bookmarks_.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    bookmarks_.push_back(lines[i].first);
    SetLine(static_cast<int>(i), lines[i].second);
  }
  selecting_ = false;
  SelectCurrentRow();
}

void TDBGrid::DataSetChanged() {
  if (loading_) return;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  if (ds->State() == TDataSetState::dsBrowse) {
    Reload();
    return;
  }
  // Edit or insert: the current line shows the buffer; a new row gets a
  // line of its own at the end.
  selecting_ = true;
  // An empty last bookmark marks the pending line, so further notifications during the same insert
  // don't add another.
  if (ds->State() == TDataSetState::dsInsert && (bookmarks_.empty() || !bookmarks_.back().empty())) {
    bookmarks_.emplace_back();
    setRowCount(static_cast<int>(bookmarks_.size()));
  }
  selecting_ = false;
  RecordChanged(nullptr);
}

// The field is ignored and the whole line read again; null serves as well as any.
void TDBGrid::RecordChanged(platform::TField*) {
  if (loading_) return;
  TDataSet* ds = ActiveDataSet();
  if (!ds || ds->IsEmpty()) return;
  SelectCurrentRow();
  if (currentRow() >= 0) SetLine(currentRow(), ReadCells(*ds));
}

void TDBGrid::SelectCurrentRow() {
  if (loading_) return;
  TDataSet* ds = ActiveDataSet();
  int line = -1;
  if (ds && !ds->IsEmpty()) {
    // The pending row is always the last line and is found by position, not by bookmark.
    if (ds->State() == TDataSetState::dsInsert) {
      line = static_cast<int>(bookmarks_.size()) - 1;
    } else {
      const platform::TBookmark current = ds->GetBookmark();
      for (size_t i = 0; i < bookmarks_.size(); ++i)
        if (bookmarks_[i] == current) line = static_cast<int>(i);
    }
  }
  // No move, no signal: RowChanged is emitted only when the line differs.
  if (line == currentRow()) return;
  selecting_ = true;
  if (line < 0) {
    setCurrentCell(-1, -1);
    clearSelection();
  } else {
    setCurrentCell(line, std::max(0, currentColumn()));
  }
  selecting_ = false;
  emit RowChanged();
}

void TDBGrid::OnCurrentCellChanged(int row, int, int previousRow, int) {
  if (selecting_ || loading_ || row == previousRow) return;
  TDataSet* ds = ActiveDataSet();
  // The pending line has an empty bookmark and so no row to go to.
  if (!ds || row < 0 || row >= static_cast<int>(bookmarks_.size()) || bookmarks_[static_cast<size_t>(row)].empty())
    return;
  try {
    ds->GotoBookmark(bookmarks_[static_cast<size_t>(row)]);
  } catch (...) {
    // The dataset did not move, so the selection goes back to the previous line, guarded so that
    // this doesn't start another move.
    selecting_ = true;
    setCurrentCell(previousRow, std::max(0, currentColumn()));
    selecting_ = false;
    platform::HandleApplicationException();
    return;
  }
  emit RowChanged();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableWidget::mouseDoubleClickEvent(event);
  emit DblClick();
}

}  // namespace ui
