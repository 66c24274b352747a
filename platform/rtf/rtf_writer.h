// Writes a QTextDocument, or the selection of a cursor, as RTF that this
// reader, word processors and rich-edit controls read back with the same
// formatting: Windows-1252 text with \uN for the rest, font and colour tables,
// lists both as \ls with a list table and as \pn groups, HYPERLINK fields,
// pictures as PNG and simple tables.
#pragma once

#include <QByteArray>
#include <QTextCursor>
#include <QTextDocument>

#include "rtf_error.h"

namespace rtf {

QByteArray WriteRTF(const QTextDocument& Document);

// The selected part of the cursor's document; no selection gives an empty text.
QByteArray WriteRTF(const QTextCursor& Selection);

}  // namespace rtf
