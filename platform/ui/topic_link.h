// Links between topics are plain text in a topic's content: the marker, one
// separator character and the target topic's ID in decimal, for example
// "www.quillon/12". The marker has the form of a web host name so that the
// rich editors' link detection shows the whole run as one link; the browser's
// link handler recognises it (letter case included) and moves to the topic
// instead of opening a web page. The sample knowledge base writes its links
// with TopicLinkText.
#pragma once

#include <QString>
#include <QStringView>

namespace ui {

inline constexpr QStringView kTopicLinkMarker = u"www.quillon";
inline constexpr QChar kTopicLinkSeparator = u'/';
static_assert(kTopicLinkMarker.size() == 11);

inline QString TopicLinkText(int topicId) {
  return kTopicLinkMarker.toString() + kTopicLinkSeparator + QString::number(topicId);
}

}  // namespace ui
