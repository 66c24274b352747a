// Automatic link detection in plain text, the way rich-edit controls of
// version 2 find web addresses: no markup is needed in the document.
//
// A link begins with one of the schemes http:, https:, ftp:, mailto:, file:,
// news:, telnet:, gopher: or with "www.", in any letter case, at the start of
// the text or after a character that is neither a letter nor a digit. It runs
// to the next white space (or embedded object), so interior punctuation such
// as "?a=1,b;c" stays inside. Trailing punctuation that ends a sentence
// (. , ; : ! ? ' ") is not part of it, nor a closing bracket without its
// opening partner inside the link: "see www.quillon/12." and "(http://x)"
// give "www.quillon/12" and "http://x". A prefix with nothing after it is no
// link.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace ui {

struct TLinkRange {
  int Start = 0;  // index of the first character
  int Length = 0;
  int End() const { return Start + Length; }
  bool Contains(int position) const { return position >= Start && position < End(); }
  bool operator==(const TLinkRange&) const = default;
};

// The links in one paragraph of text, in order, not overlapping.
std::vector<TLinkRange> FindLinks(QStringView text);

}  // namespace ui
