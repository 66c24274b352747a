// A tree over the rows of a dataset. Each row is a node: KeyField is its
// key, ParentField the key of its parent node (RootValue for a top-level
// node), DisplayField its caption and ImageIndexField its picture in
// Images() (no picture outside the list). Rows whose parent chain does not
// reach RootValue are not shown.
//
// All rows are read at once, in the dataset's order, so siblings stand in
// that order; later changes made through the dataset reach the tree through
// its data link. Selecting a node makes its row current (the row is located
// by key); making another row current from code selects that row's node.
// Either way Change() is emitted once, after the row and the node agree.
//
// Keys compare as text, so integer keys and RootValue "0" match as written.
//
// Drag and drop: a topic dropped on another becomes its last child (its
// row's parent is the target's key); a copying drop copies the dragged row
// and every row below it, with new keys above the largest key in use. With
// a SequenceField (the field that orders siblings) the dropped row is given
// the value after its new siblings' last, so that it stays last when the
// rows are read again; the rows below it keep theirs. A move leaves the
// moved row current, a copy the row that was current; either raises Change
// once at the most, when the current row is another than before.
#pragma once

#include <QString>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data_source.h"

namespace ui {

class TDialogProvider;
class TImageList;

enum TTreeOption : unsigned {
  trDBCanDelete = 1,        // the Delete key deletes the selected row and its subtree
  trDBConfirmDelete = 2,    // ... after the user confirms
  trCanDBNavigate = 4,      // selecting a node moves the dataset
  trSmartRecordLoad = 8,    // accepted; the tree always reads all rows
  trSmartRecordCopy = 16,   // a copying drop copies the subtree's rows
  trCheckHasChildren = 32,  // expand buttons only where children exist (always so)
};
using TTreeOptions = unsigned;

class TDBTreeView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TDBTreeView(QWidget* parent = nullptr);
  ~TDBTreeView() override;

  platform::TDataSource* DataSource() const;
  void SetDataSource(platform::TDataSource* source);

  const QString& KeyField() const { return keyField_; }
  const QString& ParentField() const { return parentField_; }
  const QString& RootValue() const { return rootValue_; }
  const QString& DisplayField() const { return displayField_; }
  const QString& ImageIndexField() const { return imageIndexField_; }
  const QString& SequenceField() const { return sequenceField_; }
  void SetKeyField(const QString& name);
  void SetParentField(const QString& name);
  void SetRootValue(const QString& value);
  void SetDisplayField(const QString& name);
  void SetImageIndexField(const QString& name);
  void SetSequenceField(const QString& name);

  // Not owned; must outlive the tree or be replaced first.
  const TImageList* Images() const { return images_; }
  void SetImages(const TImageList* images);
  TTreeOptions Options() const { return options_; }
  void SetOptions(TTreeOptions options) { options_ = options; }
  // Asks the delete confirmation; not owned.
  void SetDialogs(TDialogProvider* dialogs) { dialogs_ = dialogs; }

  // Reads every row again; the current row stays current.
  void Rebuild();
  QTreeWidgetItem* FindNode(const QString& key) const;
  static QString NodeKey(const QTreeWidgetItem* node);
  // The picture index the node's row asked for (-1 for none).
  static int NodeImageIndex(const QTreeWidgetItem* node);
  // Rows read at the last rebuild plus those added since, shown or not.
  int RowCount() const { return rowCount_; }

  void FullExpand();
  // Collapses every node; a selected node that disappears into a collapsed
  // parent hands the selection to its top-level ancestor.
  void FullCollapse();

  // Whether source may be dropped on destination: not on itself nor below
  // itself.
  bool CanDrop(const QTreeWidgetItem* source, const QTreeWidgetItem* destination) const;
  // The drop: source's row gets destination's key as its parent (move), or
  // source's subtree is copied under destination with new keys (copy, with
  // trSmartRecordCopy). False when refused.
  bool DropNode(QTreeWidgetItem* source, QTreeWidgetItem* destination, bool copy);

 signals:
  // The selected node changed (node may be nullptr: no node).
  void Change(QTreeWidgetItem* node);
  // The user is about to select node; clear *allow to keep the old one.
  void Changing(QTreeWidgetItem* node, bool* allow);
  void DragDropTreeNode(QTreeWidgetItem* destination, QTreeWidgetItem* source, bool* accept);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class TLink;
  friend class TLink;

  struct TRow {
    QString Key, Parent, Caption;
    int Image = -1;
    long long Sequence = 0;
  };

  platform::TDataSet* ActiveDataSet() const;
  TRow ReadRow(platform::TDataSet& ds) const;
  void ApplyRow(QTreeWidgetItem* node, const TRow& row);
  // What decides the height of a row: whether it has a picture and a
  // caption. Rows whose captions may need another font or a second line
  // have no shape of their own (nullopt).
  struct TRowShape {
    bool Picture = false, Caption = false;
    bool operator==(const TRowShape&) const = default;
  };
  std::optional<TRowShape> RowShape(const QString& caption, bool picture) const;
  // While every row has the same shape the rows are of one height, and the
  // view is told so: it then need not measure each row it passes, which it
  // does for every row between the top and a node it scrolls to.
  void ForgetRowShapes();
  void NoteRowShape(const QString& caption, bool picture);
  void NoteAllRowShapes();
  void OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  // The dataset changed under the tree: its current row, the rows or the open state.
  void DataSetChanged();
  void ActiveChanged();
  void FieldChanged(platform::TField* field);
  // Brings the current row's node up to date (creating or moving it).
  void UpdateCurrentNode();
  QTreeWidgetItem* CurrentRowNode() const;
  // Selects the node of the current row, emitting Change when it differs.
  void SelectCurrentRow();
  // Runs the tree's own writes to the rows (a drop): the rows they pass
  // through and post raise no Change; afterwards the node of the row they
  // left current is selected, with one Change if it is another row than
  // before. Returns what writes returns.
  template <class F>
  bool Writing(F&& writes);
  void SelectNodeQuietly(QTreeWidgetItem* node);
  void ForgetNode(QTreeWidgetItem* node);
  bool LocateKey(const QString& key);
  void DeleteSelected();
  void NoteKey(const QString& key);
  bool CopySubtree(QTreeWidgetItem* source, QTreeWidgetItem* destination);
  void PutLast(QTreeWidgetItem* parent, QTreeWidgetItem* node);
  // The sequence value after the last child of destination other than source.
  long long NextSequence(const QTreeWidgetItem* destination, const QTreeWidgetItem* source) const;
  // Writes the dropped row's sequence value, when siblings have an order.
  void WriteSequence(platform::TDataSet& ds, long long sequence);

  std::unique_ptr<TLink> link_;
  QString keyField_, parentField_, rootValue_ = QStringLiteral("0"), displayField_, imageIndexField_, sequenceField_;
  const TImageList* images_ = nullptr;
  TDialogProvider* dialogs_ = nullptr;
  TTreeOptions options_ = trCanDBNavigate | trCheckHasChildren;
  std::map<QString, QTreeWidgetItem*> nodes_;
  std::optional<TRowShape> rowShape_;  // the shape of every row, while they share one
  int expandedRelays_ = 0;             // the tree widget's own receivers of expanded
  int rowCount_ = 0;
  // The largest key among all rows read, shown or not, for the keys of copies;
  // none when a key is not an integer.
  std::optional<long long> maxKey_;
  bool loaded_ = false;
  bool loading_ = false;     // reading rows: the dataset's own moves are ours
  bool navigating_ = false;  // the user's selection is moving the dataset
  bool selecting_ = false;   // the tree selects a node itself
  bool writing_ = false;     // the tree writes rows: no Change until it is done
};

}  // namespace ui
