// Reading a topic's Content for the Tutor page: null, plain rich text or a
// content archive holding it, and the texts the status bar shows for each
// (its size, and whether and how large the archive was). Knows no window:
// the caller loads the text and sets the panels.
#pragma once

#include <QByteArray>
#include <QString>

#include "content_zip.h"

namespace platform {
class TField;
}

namespace app {

// Panel texts of the topic display.
inline constexpr char kNoSizeText[] = "              ";  // 14 spaces
inline constexpr char kNoFormText[] = "            ";    // 12 spaces
inline constexpr char kSizeText[] = " Size: ";
inline constexpr char kUnzippedText[] = " UnZipped: ";
inline constexpr char kZippedText[] = " Zipped: ";
inline constexpr char kNotUnpackedText[] = " Cannot unpack";

struct TLoadedTopic {
  enum class TKind { tkNone, tkPlain, tkArchived, tkNotUnpacked };
  TKind Kind = TKind::tkNone;
  QByteArray RichText;  // what the Tutor page loads; nothing for tkNone and tkNotUnpacked
  QString SizeText;     // the size panel
  QString FormText;     // the form panel
  bool HasText() const { return Kind == TKind::tkPlain || Kind == TKind::tkArchived; }
};

class TTopicLoader {
 public:
  // The archive component is the window's, with its progress events bound.
  explicit TTopicLoader(codec::TContentZip& zipper) : zipper_(zipper) {}

  // A null field, or none (a closed table), is tkNone. An archive without an
  // entry of good checksum is tkNotUnpacked; a damaged one raises the
  // archive component's error, and nothing is loaded.
  TLoadedTopic Load(platform::TField* content);

 private:
  codec::TContentZip& zipper_;
};

}  // namespace app
