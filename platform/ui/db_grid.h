// A grid over the rows of a dataset: one line per row in the dataset's
// order, the columns naming fields with a title, an alignment and a width.
// The current line follows the dataset's current row and a click moves the
// dataset. A row being inserted shows as an extra last line until it is
// posted. The grid only shows; it edits nothing.
#pragma once

#include <QString>
#include <QTableWidget>

#include <memory>
#include <vector>

#include "data_source.h"

namespace ui {

struct TGridColumn {
  QString FieldName;
  QString Title;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  int Width = 64;
};

class TDBGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  platform::TDataSource* DataSource() const;
  void SetDataSource(platform::TDataSource* source);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  void SetColumns(std::vector<TGridColumn> columns);

  // Reads every row again; the current row stays current.
  void Reload();

 signals:
  void DblClick();
  // The current line moved to another row.
  void RowChanged();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  class TLink;
  friend class TLink;

  platform::TDataSet* ActiveDataSet() const;
  QStringList ReadCells(platform::TDataSet& ds) const;
  void SetLine(int line, const QStringList& cells);
  void DataSetChanged();
  void RecordChanged(platform::TField* field);
  void SelectCurrentRow();
  void OnCurrentCellChanged(int row, int column, int previousRow, int previousColumn);

  std::unique_ptr<TLink> link_;
  std::vector<TGridColumn> columns_;
  std::vector<platform::TBookmark> bookmarks_;  // one per line; empty for a row being inserted
  bool loading_ = false;
  bool selecting_ = false;
};

}  // namespace ui
