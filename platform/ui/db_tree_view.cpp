/*
 * Keeps a tree of nodes and a dataset's current row in step, in both directions. Rebuild reads
 * every row and links nodes by parent key; later notifications patch the current row's node, or
 * rebuild when the record count differs. A node chosen in the view goes through
 * OnCurrentItemChanged, which locates its row by key. The flags loading_, navigating_, selecting_
 * and writing_ mark the tree's own moves, so that their echoes are not taken for outside changes.
 * nodes_ maps keys to live nodes and must change together with them.
 */
#include "db_tree_view.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QSignalBlocker>

#include <algorithm>
#include <functional>
#include <set>

#include "dialog_provider.h"
#include "engine_text.h"
#include "image_list.h"

namespace ui {

using platform::TDataSet;
using platform::TDataSetState;
using platform::TField;
using platform::TVariant;

namespace {

// Each node carries its key, picture index and sequence value on column 0, so these can be read
// from a node without moving the dataset.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kSequenceRole = Qt::UserRole + 3;

std::string Name(const QString& s) { return s.toStdString(); }

// The test is strict: a node is not below itself, and a null node is below nothing. Callers
// compare for equality separately.
bool IsBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor) {
  for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

// Runs f; the flag is set meanwhile and restored however f ends.
template <class F>
void WithFlag(bool& flag, F&& f) {
  // The old value is put back, not false, so a nested call does not end the outer call's
  // protection early.
  const bool old = flag;
  flag = true;
  try {
    f();
  } catch (...) {
    flag = old;
    throw;
  }
  flag = old;
}

}  // namespace

class TDBTreeView::TLink final : public platform::TDataLink {
 public:
  explicit TLink(TDBTreeView& tree) : tree_(tree) {}

 protected:
  void ActiveChanged() override { tree_.ActiveChanged(); }
  void DataSetChanged() override { tree_.DataSetChanged(); }
  // A scroll takes the same path as a change, so the node of the row arrived at is refreshed and a
  // changed record count is noticed.
  void DataSetScrolled(int) override { tree_.DataSetChanged(); }
  void RecordChanged(TField* field) override { tree_.FieldChanged(field); }

 private:
  TDBTreeView& tree_;
};

TDBTreeView::TDBTreeView(QWidget* parent) : QTreeWidget(parent), link_(std::make_unique<TLink>(*this)) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  connect(this, &QTreeWidget::currentItemChanged, this, &TDBTreeView::OnCurrentItemChanged);
  // Counted before other code can connect, so that FullExpand can tell outside listeners from the
  // widget's own connections.
  expandedRelays_ = receivers(SIGNAL(expanded(QModelIndex)));
}

TDBTreeView::~TDBTreeView() {
  // The link goes first so that no notification reaches a half-destroyed tree.
  link_.reset();
}

platform::TDataSource* TDBTreeView::DataSource() const { return link_->DataSource(); }

void TDBTreeView::SetDataSource(platform::TDataSource* source) {
  link_->SetDataSource(source);
  // If the link ended up inactive while loaded_ is still set, the nodes belong to the former
  // dataset and are cleared here.
  if (!link_->Active() && loaded_) ActiveChanged();
}

void TDBTreeView::SetKeyField(const QString& name) {
  keyField_ = name;
  // Before the first load the setters only store their value, so they may be called in any order;
  // once the tree is loaded, a call reads the rows again.
  if (loaded_) Rebuild();
}
void TDBTreeView::SetParentField(const QString& name) {
  parentField_ = name;
  if (loaded_) Rebuild();
}
void TDBTreeView::SetRootValue(const QString& value) {
  rootValue_ = value;
  if (loaded_) Rebuild();
}
void TDBTreeView::SetDisplayField(const QString& name) {
  displayField_ = name;
  if (loaded_) Rebuild();
}
void TDBTreeView::SetImageIndexField(const QString& name) {
  imageIndexField_ = name;
  if (loaded_) Rebuild();
}
void TDBTreeView::SetSequenceField(const QString& name) {
  sequenceField_ = name;
  if (loaded_) Rebuild();
}

void TDBTreeView::SetImages(const TImageList* images) {
  images_ = images;
  if (images_) setIconSize(images_->Size());
  for (auto& [key, node] : nodes_) node->setIcon(0, images_ ? images_->Icon(NodeImageIndex(node)) : QIcon());
  // Icons that appear or vanish can change row heights, so the shapes are judged afresh.
  NoteAllRowShapes();
}

TDataSet* TDBTreeView::ActiveDataSet() const {
  TDataSet* ds = link_->DataSet();
  return link_->Active() && ds && ds->Active() ? ds : nullptr;
}

QString TDBTreeView::NodeKey(const QTreeWidgetItem* node) {
  return node ? node->data(0, kKeyRole).toString() : QString();
}

int TDBTreeView::NodeImageIndex(const QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

QTreeWidgetItem* TDBTreeView::FindNode(const QString& key) const {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : it->second;
}

TDBTreeView::TRow TDBTreeView::ReadRow(TDataSet& ds) const {
  TRow row;
  const TField& key = ds.FieldNamed(Name(keyField_));
  // A null key or parent reads as an empty string. A row with an empty key gets no node, and an
  // empty parent is top-level only if rootValue_ is empty as well.
  if (!key.IsNull()) row.Key = DecodeEngineText(key.AsString());
  const TField& parent = ds.FieldNamed(Name(parentField_));
  if (!parent.IsNull()) row.Parent = DecodeEngineText(parent.AsString());
  if (!displayField_.isEmpty()) row.Caption = DecodeEngineText(ds.FieldNamed(Name(displayField_)).DisplayText());
  if (!imageIndexField_.isEmpty()) {
    const TField& image = ds.FieldNamed(Name(imageIndexField_));
    if (!image.IsNull()) row.Image = image.AsInteger();
  }
  if (!sequenceField_.isEmpty()) {
    const TField& sequence = ds.FieldNamed(Name(sequenceField_));
    if (!sequence.IsNull()) row.Sequence = sequence.AsVariant().AsInt64();
  }
  return row;
}

void TDBTreeView::ApplyRow(QTreeWidgetItem* node, const TRow& row) {
  node->setText(0, row.Caption);
  node->setToolTip(0, row.Caption);
  node->setData(0, kKeyRole, row.Key);
  // Without an image list any index from 0 up is stored, so SetImages can supply the icon later.
  // With a list, an index it does not have is stored as -1.
  const bool hasPicture = images_ ? images_->Has(row.Image) : row.Image >= 0;
  node->setData(0, kImageRole, hasPicture ? row.Image : -1);
  const QIcon icon = images_ ? images_->Icon(row.Image) : QIcon();
  node->setIcon(0, icon);
  node->setData(0, kSequenceRole, row.Sequence);
  NoteRowShape(row.Caption, !icon.isNull());
}

std::optional<TDBTreeView::TRowShape> TDBTreeView::RowShape(const QString& caption, bool picture) const {
  std::optional<QFontMetrics> metrics;
  for (QChar ch : caption) {
    if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f) continue;  // in every font
    // Line breaks and other controls, and characters drawn in a fallback
    // font with other heights.
    if (!ch.isPrint() || ch.isSurrogate()) return std::nullopt;
    // Font metrics are built at the first character outside printable ASCII, so plain captions
    // cost no font lookup.
    if (!metrics) metrics.emplace(font());
    if (!metrics->inFont(ch)) return std::nullopt;
  }
  return TRowShape{picture, !caption.isEmpty()};
}

void TDBTreeView::ForgetRowShapes() {
  rowShape_.reset();
  setUniformRowHeights(true);
}

void TDBTreeView::NoteRowShape(const QString& caption, bool picture) {
  // Once rows differ they stay measured one by one until all are read again.
  if (!uniformRowHeights()) return;
  const std::optional<TRowShape> shape = RowShape(caption, picture);
  // The first row's shape becomes the reference. If it is picture and caption, and the next row
  // has a caption only, the shapes differ: uniform heights go off and the early return above skips
  // the rows after it.
  if (shape && (!rowShape_ || *rowShape_ == *shape)) {
    rowShape_ = shape;
    return;
  }
  rowShape_.reset();
  setUniformRowHeights(false);
}

void TDBTreeView::NoteAllRowShapes() {
  ForgetRowShapes();
  for (const auto& [key, node] : nodes_) NoteRowShape(node->text(0), !node->icon(0).isNull());
}

void TDBTreeView::changeEvent(QEvent* event) {
  QTreeWidget::changeEvent(event);
  // RowShape asks whether the font has a character, so its answers do not outlive the font.
  if (event->type() == QEvent::FontChange) NoteAllRowShapes();
}

// The rows are read into a list before any node is touched, so a read that throws leaves the old
// tree standing.
void TDBTreeView::Rebuild() {
  TDataSet* ds = ActiveDataSet();
  if (ds && ds->State() != TDataSetState::dsBrowse) {
    // Reading would post or drop the pending change; the next notification in
    // browse state catches up.
    loaded_ = false;
    return;
  }
  std::vector<TRow> rows;
  if (ds) {
    WithFlag(loading_, [&] {
      // ResumeControls must match this call on both paths. It runs while loading_ is still set, so
      // a notification it sends cannot start another rebuild.
      ds->SuspendControls();
      try {
        const platform::TBookmark current = ds->GetBookmark();
        ds->MoveFirst();
        while (!ds->AtEnd()) {
          rows.push_back(ReadRow(*ds));
          ds->MoveNext();
        }
        if (!current.empty()) ds->GotoBookmark(current);
      } catch (...) {
        ds->ResumeControls();
        throw;
      }
      ds->ResumeControls();
    });
  }

  // clear() changes the current item; without selecting_ that would be handled as a choice by the
  // user.
  WithFlag(selecting_, [&] {
    clear();
    nodes_.clear();
    ForgetRowShapes();
    rowCount_ = static_cast<int>(rows.size());
    maxKey_ = 0;
    for (const TRow& row : rows) NoteKey(row.Key);
    // Children by parent key, in row order; walking down from the root shows
    // exactly the rows whose chain reaches it, each once, cycles excluded.
    std::map<QString, std::vector<size_t>> children;
    // With root 0 and rows (key, parent) 1/0, 2/1 and 3/9, the lists are 0: row 1, 1: row 2 and 9:
    // row 3. Popping 0 makes node 1 and popping 1 puts node 2 under it; 9 is never popped, so row
    // 3 gets no node.
    for (size_t i = 0; i < rows.size(); ++i) children[rows[i].Parent].push_back(i);
    std::vector<std::pair<QString, QTreeWidgetItem*>> pending{{rootValue_, nullptr}};
    std::set<QString> expanded;
    while (!pending.empty()) {
      auto [parentKey, parentNode] = pending.back();
      pending.pop_back();
      // A row may have the root value as its own key. For key 0 and parent 0 under root 0, node 0
      // is made once, and the second pop of 0 stops here.
      if (!expanded.insert(parentKey).second) continue;
      auto it = children.find(parentKey);
      if (it == children.end()) continue;
      std::vector<std::pair<QString, QTreeWidgetItem*>> next;
      for (size_t index : it->second) {
        const TRow& row = rows[index];
        // The first row reached with a given key gets the node. Duplicates and empty keys get
        // none, though they still count in rowCount_.
        if (nodes_.count(row.Key) || row.Key.isEmpty()) continue;
        auto* node = new QTreeWidgetItem;
        ApplyRow(node, row);
        if (parentNode)
          parentNode->addChild(node);
        else
          addTopLevelItem(node);
        nodes_[row.Key] = node;
        next.emplace_back(row.Key, node);
      }
      // pending is a stack, so the children are pushed in reverse and the first child's subtree is
      // walked first.
      pending.insert(pending.end(), next.rbegin(), next.rend());
    }
  });
  loaded_ = ds != nullptr;
  // clear() left no current item, so outside Writing a current row that has a node raises Change
  // here even if its key is the same. Handlers thus receive the new node in place of the deleted
  // one.
  SelectCurrentRow();
}

void TDBTreeView::NoteKey(const QString& key) {
  // Once a key fails to parse, maxKey_ stays empty until the next rebuild. Keys 7, 12 and 3 give
  // 12; a key A5 then clears it, and a later 20 does not bring it back.
  if (!maxKey_ || key.isEmpty()) return;
  bool ok = false;
  const long long k = key.toLongLong(&ok);
  if (ok)
    maxKey_ = std::max(*maxKey_, k);
  else
    maxKey_.reset();
}

void TDBTreeView::ActiveChanged() {
  if (ActiveDataSet()) {
    Rebuild();
    return;
  }
  // clear() deletes this item, so afterwards the pointer is only tested for null and must not be
  // followed.
  QTreeWidgetItem* old = currentItem();
  WithFlag(selecting_, [&] {
    clear();
    nodes_.clear();
  });
  ForgetRowShapes();
  rowCount_ = 0;
  loaded_ = false;
  if (old) emit Change(nullptr);
}

void TDBTreeView::DataSetChanged() {
  if (loading_ || navigating_) return;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  // A different count means rows came or went, and only a full read shows which. With rowCount_ at
  // 5, a posted insert makes 6 and rebuilds, while a posted edit leaves 5 and patches one node. A
  // pending row is not compared.
  if (!loaded_ || (ds->State() == TDataSetState::dsBrowse && ds->RecordCount() != rowCount_)) {
    Rebuild();
    return;
  }
  UpdateCurrentNode();
  SelectCurrentRow();
}

void TDBTreeView::FieldChanged(TField* field) {
  if (loading_) return;
  TDataSet* ds = ActiveDataSet();
  if (!ds || ds->IsEmpty()) return;
  if (field) {
    // A caption or picture typed into the current row shows at once; a new
    // parent waits for the post.
    const QString name = QString::fromStdString(field->FieldName());
    const bool shown = name.compare(displayField_, Qt::CaseInsensitive) == 0 ||
                       name.compare(imageIndexField_, Qt::CaseInsensitive) == 0;
    if (!shown) return;
    TRow row = ReadRow(*ds);
    // A row without a node, such as a new one not yet posted, has nothing to refresh.
    if (QTreeWidgetItem* node = FindNode(row.Key)) ApplyRow(node, row);
    return;
  }
  if (!navigating_) DataSetChanged();
}

// Removes the keys of the whole subtree from nodes_ but deletes no node. It reads the keys from
// the nodes, so it must run before they are deleted.
void TDBTreeView::ForgetNode(QTreeWidgetItem* node) {
  nodes_.erase(NodeKey(node));
  for (int i = 0; i < node->childCount(); ++i) ForgetNode(node->child(i));
}

void TDBTreeView::UpdateCurrentNode() {
  TDataSet* ds = ActiveDataSet();
  if (!ds || ds->IsEmpty() || ds->State() != TDataSetState::dsBrowse) return;
  const TRow row = ReadRow(*ds);
  if (row.Key.isEmpty()) return;
  NoteKey(row.Key);
  QTreeWidgetItem* node = FindNode(row.Key);
  // parentNode is null both for a top-level row and for a parent that has no node; reachable tells
  // the two apart.
  QTreeWidgetItem* parentNode = row.Parent == rootValue_ ? nullptr : FindNode(row.Parent);
  const bool reachable = row.Parent == rootValue_ || parentNode;
  WithFlag(selecting_, [&] {
    if (!node) {
      if (!reachable) return;
      node = new QTreeWidgetItem;
      ApplyRow(node, row);
      if (parentNode)
        parentNode->addChild(node);
      else
        addTopLevelItem(node);
      nodes_[row.Key] = node;
      return;
    }
    ApplyRow(node, row);
    // A node already under the right parent keeps its place among its siblings. Only a changed
    // parent takes it out and appends it last.
    if (node->parent() == parentNode && reachable) return;
    QTreeWidgetItem* oldParent = node->parent();
    QTreeWidgetItem* taken =
        oldParent ? oldParent->takeChild(oldParent->indexOfChild(node)) : takeTopLevelItem(indexOfTopLevelItem(node));
    // If row 1 has child 2 and is then given parent 2, the new parent lies inside the subtree just
    // taken out. Attaching it there would close a cycle, so both nodes go.
    if (!reachable || parentNode == node || IsBelow(parentNode, node)) {
      // The row and its subtree no longer reach the root.
      ForgetNode(taken);
      delete taken;
      return;
    }
    if (parentNode)
      parentNode->addChild(taken);
    else
      addTopLevelItem(taken);
  });
}

void TDBTreeView::SelectNodeQuietly(QTreeWidgetItem* node) {
  WithFlag(selecting_, [&] {
    setCurrentItem(node);
    // In Qt the current item and the selection are separate states, so the null case clears both.
    if (!node) clearSelection();
  });
}

QTreeWidgetItem* TDBTreeView::CurrentRowNode() const {
  TDataSet* ds = ActiveDataSet();
  return ds && !ds->IsEmpty() ? FindNode(ReadRow(*ds).Key) : nullptr;
}

void TDBTreeView::SelectCurrentRow() {
  QTreeWidgetItem* node = CurrentRowNode();
  // This test stops echoes: when a notification arrives for a row whose node is already current,
  // no second Change is raised.
  if (node == currentItem()) return;
  SelectNodeQuietly(node);
  if (!writing_) emit Change(node);
}

template <class F>
bool TDBTreeView::Writing(F&& writes) {
  const QString before = NodeKey(currentItem());
  bool done = false;
  // Synchronises the selection with the row the writes left current, also
  // when they fail: one Change, if that is another row than before.
  const auto settle = [&] {
    QTreeWidgetItem* node = CurrentRowNode();
    SelectNodeQuietly(node);
    // Keys are compared, not pointers, because a rebuild during the writes gives the same row a
    // new node.
    if (NodeKey(node) != before) emit Change(node);
  };
  try {
    WithFlag(writing_, [&] { done = writes(); });
  } catch (...) {
    settle();
    throw;
  }
  settle();
  return done;
}

bool TDBTreeView::LocateKey(const QString& key) {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return false;
  bool found = false;
  TVariant value(EncodeEngineText(key));
  // Nodes hold keys as text, but an integer field is searched with a number: "42" becomes 42. Text
  // that does not parse returns false and leaves the dataset where it was.
  switch (ds->FieldNamed(Name(keyField_)).DataType()) {
    case platform::ftSmallint:
    case platform::ftInteger:
    case platform::ftWord:
    case platform::ftAutoInc:
    case platform::ftLargeint: {
      bool ok = false;
      const long long number = key.toLongLong(&ok);
      if (!ok) return false;
      value = TVariant(number);
      break;
    }
    default: break;
  }
  // The tree ignores the scroll this causes, so the selection may differ from the current row
  // until the caller brings them together.
  WithFlag(navigating_, [&] { found = ds->LocateValues(Name(keyField_), value, 0); });
  return found;
}

void TDBTreeView::OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (selecting_ || loading_) return;
  bool allow = true;
  emit Changing(current, &allow);
  if (!allow) {
    // The dataset has not moved yet, so putting the old node back is enough to undo the choice.
    SelectNodeQuietly(previous);
    return;
  }
  if ((options_ & trCanDBNavigate) && current) {
    try {
      if (!LocateKey(NodeKey(current))) {
        // The row went away behind the tree's back: read the rows again,
        // which selects the node of the row that is current.
        Rebuild();
        return;
      }
    } catch (...) {
      // The move failed (a pending change could not be posted): the node of
      // the row that is still current stays selected.
      TDataSet* ds = ActiveDataSet();
      SelectNodeQuietly(ds && !ds->IsEmpty() ? FindNode(ReadRow(*ds).Key) : nullptr);
      platform::HandleApplicationException();
      return;
    }
  }
  // DataSetChanged did nothing while the row was being located, so it has not rebuilt the tree and
  // deleted current.
  emit Change(current);
}

void TDBTreeView::FullExpand() {
  // The view reports every node it opens (leaves too), and the tree widget
  // relays each report as itemExpanded. When no one else hears them, the
  // reports of a large tree are only cost.
  const bool heard = receivers(SIGNAL(itemExpanded(QTreeWidgetItem*))) > 0 ||
                     receivers(SIGNAL(expanded(QModelIndex))) > expandedRelays_;
  // A blocker given a null pointer blocks nothing, so the signals go out when somebody listens.
  const QSignalBlocker quiet(heard ? nullptr : this);
  expandAll();
}

void TDBTreeView::FullCollapse() {
  collapseAll();
  QTreeWidgetItem* node = currentItem();
  // A top-level node stays visible when everything is collapsed, so it keeps the selection.
  if (!node || !node->parent()) return;
  while (node->parent()) node = node->parent();
  setCurrentItem(node);  // as if the user chose it: the row follows
}

bool TDBTreeView::CanDrop(const QTreeWidgetItem* source, const QTreeWidgetItem* destination) const {
  return source && destination && source != destination && !IsBelow(destination, source);
}

bool TDBTreeView::DropNode(QTreeWidgetItem* source, QTreeWidgetItem* destination, bool copy) {
  if (!CanDrop(source, destination)) return false;
  bool accept = true;
  emit DragDropTreeNode(destination, source, &accept);
  if (!accept) return false;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return false;
  // Without trSmartRecordCopy a copying drop is refused; it does not turn into a move.
  if (copy) return (options_ & trSmartRecordCopy) && Writing([&] { return CopySubtree(source, destination); });
  const long long sequence = NextSequence(destination, source);
  // Keys, not nodes, once the rows change: a post may rebuild the tree.
  const QString key = NodeKey(source), target = NodeKey(destination);
  // The moved row ends current.
  return Writing([&] {
    if (!LocateKey(key)) return false;
    ds->BeginEdit();
    ds->FieldNamed(Name(parentField_)).SetAsString(EncodeEngineText(target));
    WriteSequence(*ds, sequence);
    ds->PostRecord();
    // The post moved the node, except onto the parent it had: it goes last there too.
    QTreeWidgetItem* moved = FindNode(key);
    QTreeWidgetItem* parent = FindNode(target);
    if (moved && parent && moved->parent() == parent) PutLast(parent, moved);
    return true;
  });
}

bool TDBTreeView::CopySubtree(QTreeWidgetItem* source, QTreeWidgetItem* destination) {
  TDataSet* ds = ActiveDataSet();
  // New keys follow the largest key in use; only integer keys can be made.
  if (!maxKey_) return false;
  long long next = *maxKey_;
  // Parents before their children, so that every copy finds its new parent.
  // Keys, not nodes: each post may rebuild the tree.
  std::vector<std::pair<QString, QString>> order;  // key, key of the parent
  std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* n) {
    // The empty parent key marks the top of the subtree, whose copy goes under target; the other
    // copies look up their parent's new key.
    order.emplace_back(NodeKey(n), n == source ? QString() : NodeKey(n->parent()));
    for (int i = 0; i < n->childCount(); ++i) collect(n->child(i));
  };
  collect(source);
  const QString target = NodeKey(destination);
  const long long sequence = NextSequence(destination, nullptr);
  // The row current before stays current: the copies are made beside it.
  const platform::TBookmark current = ds->GetBookmark();
  std::map<QString, QString> newKeys;
  for (const auto& [key, parentKey] : order) {
    if (!LocateKey(key)) continue;
    std::vector<TVariant> values;
    // The values are read before BeginAppend, which makes a new row current in place of this one.
    for (size_t i = 0; i < ds->FieldCount(); ++i) values.push_back(ds->Fields(i).AsVariant());
    // With 40 as the largest key, the copies get 41, 42 and so on. next is a local count, so
    // rebuilds caused by the posts do not disturb the numbering.
    const QString newKey = QString::number(++next);
    const QString newParent = parentKey.isEmpty() ? target : newKeys[parentKey];
    newKeys[key] = newKey;
    ds->BeginAppend();
    try {
      for (size_t i = 0; i < ds->FieldCount(); ++i) {
        TField& f = ds->Fields(i);
        const QString name = QString::fromStdString(f.FieldName());
        // Key and parent are matched first, so they are written without the CanModify and
        // ftAutoInc tests that guard the other fields.
        if (name.compare(keyField_, Qt::CaseInsensitive) == 0)
          f.SetAsString(EncodeEngineText(newKey));
        else if (name.compare(parentField_, Qt::CaseInsensitive) == 0)
          f.SetAsString(EncodeEngineText(newParent));
        else if (f.CanModify() && f.DataType() != platform::ftAutoInc)
          f.SetAsVariant(values[i]);
      }
      // This must follow the loop, which has just copied the source's own sequence value into the
      // field.
      if (parentKey.isEmpty()) WriteSequence(*ds, sequence);
      ds->PostRecord();
    } catch (...) {
      // The copies made so far stay; a half-made one is not left pending.
      if (ds->State() == TDataSetState::dsInsert) ds->CancelRecord();
      throw;
    }
  }
  // The tree ignores this move as well; Writing selects the matching node once the copy is done.
  if (!current.empty()) WithFlag(navigating_, [&] { ds->GotoBookmark(current); });
  return true;
}

void TDBTreeView::PutLast(QTreeWidgetItem* parent, QTreeWidgetItem* node) {
  const int index = parent->indexOfChild(node);
  if (index == parent->childCount() - 1) return;
  // Taking the current node out makes another item current, so it is made current again after it
  // is added back.
  const bool wasCurrent = currentItem() == node;
  WithFlag(selecting_, [&] {
    parent->addChild(parent->takeChild(index));
    if (wasCurrent) setCurrentItem(node);
  });
}

long long TDBTreeView::NextSequence(const QTreeWidgetItem* destination, const QTreeWidgetItem* source) const {
  long long last = 0;
  for (int i = 0; i < destination->childCount(); ++i) {
    const QTreeWidgetItem* child = destination->child(i);
    // The source is left out so that a drop onto its present parent counts only the other
    // children. With siblings at 1 and 2 and the source at 5, the result is 3. Without children it
    // is 1.
    if (child != source) last = std::max(last, child->data(0, kSequenceRole).toLongLong());
  }
  return last + 1;
}

void TDBTreeView::WriteSequence(TDataSet& ds, long long sequence) {
  if (!sequenceField_.isEmpty()) ds.FieldNamed(Name(sequenceField_)).SetAsVariant(TVariant(sequence));
}

void TDBTreeView::DeleteSelected() {
  QTreeWidgetItem* node = currentItem();
  TDataSet* ds = ActiveDataSet();
  if (!node || !ds) return;
  if ((options_ & trDBConfirmDelete) && dialogs_ &&
      dialogs_->MessageBox(this, TMessageKind::mkConfirmation, QStringLiteral("Confirm"),
                           QStringLiteral("Delete record?"), mbYes | mbNo) != mbYes)
    return;
  // Children first, so that no row is left pointing at a deleted parent.
  std::vector<QString> keys;
  std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* n) {
    for (int i = 0; i < n->childCount(); ++i) collect(n->child(i));
    keys.push_back(NodeKey(n));
  };
  // If node 1 has children 2 and 3, and 3 has child 4, the keys come out as 2, 4, 3, 1. They are
  // gathered before the first deletion, because a deletion may rebuild the tree and free the
  // nodes.
  collect(node);
  for (const QString& key : keys)
    if (LocateKey(key)) ds->DeleteRecord();
  // Brings nodes and row count in line with what the deletions left. A deletion that throws skips
  // this and is reported by keyPressEvent.
  Rebuild();
}

void TDBTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    if (options_ & trDBCanDelete) {
      try {
        DeleteSelected();
      } catch (...) {
        platform::HandleApplicationException();
      }
    }
    // The key is consumed even when trDBCanDelete is off, so the base class does not act on it.
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void TDBTreeView::dragMoveEvent(QDragMoveEvent* event) {
  QTreeWidget::dragMoveEvent(event);
  // The base class runs first for its autoscroll and drop indicator; whatever it accepted is then
  // overruled when DropNode would refuse the pair.
  if (event->source() != this || !CanDrop(currentItem(), itemAt(event->position().toPoint()))) event->ignore();
}

void TDBTreeView::dropEvent(QDropEvent* event) {
  // The rows decide where the nodes go; the view moves nothing itself.
  QTreeWidgetItem* destination = itemAt(event->position().toPoint());
  QTreeWidgetItem* source = currentItem();
  const bool copy = event->modifiers().testFlag(Qt::ControlModifier) || event->dropAction() == Qt::CopyAction;
  // If the drag ended as a MoveAction, the view that started it would remove the dragged item
  // itself. This must come after dropAction is read for copy.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  if (event->source() != this) return;
  try {
    DropNode(source, destination, copy);
  } catch (...) {
    platform::HandleApplicationException();
  }
}

}  // namespace ui
