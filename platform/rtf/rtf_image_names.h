// Names of the image resources the reader adds to a document.
#pragma once

#include <QString>
#include <QTextDocument>

namespace rtf {

// A name no image of the document has yet.
QString NewImageName(QTextDocument& Document);

// The shared stand-in for pictures the reader does not decode (metafiles,
// device-independent bitmaps, damaged data): a one-pixel image that the
// format's width and height stretch to the picture's size.
QString PlaceholderImageName(QTextDocument& Document);

}  // namespace rtf
