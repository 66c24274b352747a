// Reads RTF as word processors and rich-edit controls write it into a
// QTextDocument. Damaged input gives as much of the document as can be read;
// only input that is not RTF at all is an error.
#pragma once

#include <QByteArrayView>
#include <QTextCursor>
#include <QTextDocument>

#include "rtf_error.h"

namespace rtf {

// Groups nested deeper than this are read as if their braces were not there.
inline constexpr int kMaxGroupDepth = 1000;

// True when the bytes begin, after white space, with "{\rtf".
bool LooksLikeRTF(QByteArrayView Bytes);

// Replaces the document's content. Empty input (or white space only) gives an
// empty document; anything else that is not RTF raises ERTFError.
void ReadRTF(QByteArrayView Rtf, QTextDocument& Document);

// Inserts the RTF text at the cursor, which ends after what was inserted.
void InsertRTF(QByteArrayView Rtf, QTextCursor& Cursor);

}  // namespace rtf
