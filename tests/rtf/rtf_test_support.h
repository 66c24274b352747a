// Shared by the RTF tests: the GUI application that QTextDocument needs, the
// fixtures folder, and a description of a document's formatting that two
// documents can be compared by.
#pragma once

#include <QByteArray>
#include <QTextBlock>
#include <QTextDocument>

#include <string>

namespace rtf_test {

// Creates the one QGuiApplication of the test program on first use.
void EnsureGuiApplication();

QByteArray ReadFixture(const std::string& Name);

// One line per block: the frame it sits in, its alignment, indents and
// margins in twips, its list style and level, then each fragment with its
// text and effective character format (family, half points, weight, italic,
// underline, strike, colours, vertical alignment, link; images with size).
std::string DescribeDocument(const QTextDocument& Document);

// The effective character format of a fragment, as DescribeDocument writes it.
std::string DescribeCharFormat(const QTextDocument& Document, const QTextCharFormat& Format);

// The format of the first character of the first occurrence of Text.
QTextCharFormat FormatOfText(const QTextDocument& Document, const QString& Text);

// The block holding the first occurrence of Text; an invalid block if none.
QTextBlock BlockOfText(const QTextDocument& Document, const QString& Text);

// The block format and list part of a block's line in DescribeDocument.
std::string DescribeBlockFormat(const QTextBlock& Block);

// The block texts, one per line, as a reader shows them.
std::string BlockTexts(const QTextDocument& Document);

}  // namespace rtf_test
