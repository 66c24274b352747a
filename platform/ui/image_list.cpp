/*
 * Loads numbered picture files into a list; an unreadable one still takes its place, so later
 * indexes stay right.
 */
#include "image_list.h"

#include <QPixmap>

namespace ui {

TImageList TImageList::FromFiles(const QString& prefix, int count, QSize size) {
  TImageList list(size);
  for (int i = 0; i < count; ++i) {
    QPixmap picture(prefix + QString::number(i) + QStringLiteral(".png"));
    list.Add(picture.isNull() ? QIcon() : QIcon(picture));
  }
  return list;
}

}  // namespace ui
