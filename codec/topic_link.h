// Links between topics are plain text in a topic's content: the marker, one
// separator character and the target topic's ID in decimal, for example
// "www.quillon/12". The marker has the form of a web host name so that the
// rich editors' link detection shows the whole run as one link; the
// browser's link handler recognises it, letter case included, and moves to
// the topic instead of opening a web page. The sample knowledge base writes
// its links with TopicLinkText, so both always agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

inline constexpr std::string_view kTopicLinkMarker = "www.quillon";
inline constexpr char kTopicLinkSeparator = '/';
static_assert(kTopicLinkMarker.size() == 11);
// Where the target's ID begins in a link's text.
inline constexpr std::size_t kTopicLinkIdStart = kTopicLinkMarker.size() + 1;

inline std::string TopicLinkText(int32_t topicId) {
  return std::string(kTopicLinkMarker) + kTopicLinkSeparator + std::to_string(topicId);
}

}  // namespace codec
