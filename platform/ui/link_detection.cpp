#include "link_detection.h"

#include <array>

namespace ui {

namespace {

constexpr std::array<QStringView, 9> kPrefixes = {
    u"http:", u"https:", u"ftp:", u"mailto:", u"file:", u"news:", u"telnet:", u"gopher:", u"www.",
};

// Embedded objects (pictures) stand in the text as U+FFFC and end a link like
// white space does.
bool EndsLink(QChar ch) { return ch.isSpace() || ch == QChar::ObjectReplacementCharacter || ch.isNull(); }

// Whether a prefix could begin with ch: cheap to ask, so that the prefixes
// are compared only where one may begin. Letters beyond ASCII are left to the
// comparison, which folds case the Unicode way.
bool MayBeginPrefix(QChar ch) {
  switch (ch.unicode()) {
    case u'h':
    case u'H':
    case u'f':
    case u'F':
    case u'm':
    case u'M':
    case u'n':
    case u'N':
    case u't':
    case u'T':
    case u'g':
    case u'G':
    case u'w':
    case u'W': return true;
    default: return ch.unicode() >= 0x80;
  }
}

int PrefixAt(QStringView text, int at) {
  for (QStringView prefix : kPrefixes)
    if (text.mid(at).startsWith(prefix, Qt::CaseInsensitive)) return static_cast<int>(prefix.size());
  return 0;
}

bool IsTrailingPunctuation(QChar ch) {
  switch (ch.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'\'':
    case u'"': return true;
    default: return false;
  }
}

QChar OpeningOf(QChar ch) {
  switch (ch.unicode()) {
    case u')': return u'(';
    case u']': return u'[';
    case u'}': return u'{';
    case u'>': return u'<';
    default: return QChar();
  }
}

// Shortens [start, end) by the punctuation that belongs to the sentence.
int TrimmedEnd(QStringView text, int start, int end) {
  while (end > start) {
    const QChar last = text[end - 1];
    if (IsTrailingPunctuation(last)) {
      --end;
      continue;
    }
    const QChar opening = OpeningOf(last);
    if (opening.isNull()) break;
    const QStringView run = text.mid(start, end - start);
    if (run.count(opening) >= run.count(last)) break;
    --end;
  }
  return end;
}

}  // namespace

std::vector<TLinkRange> FindLinks(QStringView text) {
  std::vector<TLinkRange> links;
  const int size = static_cast<int>(text.size());
  int i = 0;
  while (i < size) {
    if (!MayBeginPrefix(text[i]) || (i > 0 && text[i - 1].isLetterOrNumber())) {
      ++i;
      continue;
    }
    const int prefix = PrefixAt(text, i);
    if (prefix == 0) {
      ++i;
      continue;
    }
    int end = i + prefix;
    while (end < size && !EndsLink(text[end])) ++end;
    const int trimmed = TrimmedEnd(text, i, end);
    if (trimmed > i + prefix) links.push_back({i, trimmed - i});
    i = end;
  }
  return links;
}

}  // namespace ui
