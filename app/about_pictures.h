// The pictures of the splash window and the About box, drawn by the
// program itself: a quill, an open book, the topic tree and the database
// drums of the knowledge base. Each is drawn at the size asked for.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QSize>

#include <vector>

class QLabel;
class QWidget;

namespace app {

// A label showing a picture at the picture's size.
QLabel* PictureLabel(const QPixmap& picture, QWidget* parent);
// The font of the program's name on the splash and the About box.
QFont NameFont(int points);

// The splash window's banner: an open book under a topic tree on a sky.
QPixmap BannerPicture(QSize size);
// The splash window's second picture: the knowledge base's three tables.
QPixmap TablesPicture(QSize size);
// A quill writing a line, in a loop.
std::vector<QPixmap> QuillFrames(QSize size);
// The program's icon: a quill over a book.
QPixmap ProgramIconPicture(QSize size);
// The About box's logo: the program's name in a ribbon.
QPixmap LogoPicture(QSize size);
// The topic tree, its nodes lighting up one after another.
std::vector<QPixmap> TreeFrames(QSize size);
// A book whose pages turn.
std::vector<QPixmap> BookFrames(QSize size);
// The credits page's three pictures: 0 the engine's drum, 1 the quill,
// 2 the book.
QPixmap CreditPicture(int which, QSize size);

}  // namespace app
