// A list of equally sized pictures addressed by index, as tool bars, trees
// and tab bars use them. An index outside the list gives no picture.
#pragma once

#include <QIcon>
#include <QSize>
#include <QString>

#include <vector>

namespace ui {

class TImageList {
 public:
  TImageList() = default;
  explicit TImageList(QSize size) : size_(size) {}

  // Pictures "<prefix><index>.png" for index 0 .. count - 1, typically from
  // the resource system (":/images/pattern/").
  static TImageList FromFiles(const QString& prefix, int count, QSize size);

  void Add(const QIcon& icon) { icons_.push_back(icon); }
  int Count() const { return static_cast<int>(icons_.size()); }
  QSize Size() const { return size_; }
  bool Has(int index) const { return index >= 0 && index < Count(); }
  // A null icon outside 0 .. Count() - 1.
  QIcon Icon(int index) const { return Has(index) ? icons_[static_cast<size_t>(index)] : QIcon(); }

 private:
  QSize size_{16, 16};
  std::vector<QIcon> icons_;
};

}  // namespace ui
