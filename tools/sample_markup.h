// The small markup the sample knowledge base is written in, and its
// rendering into the rich text the browser shows.
//
// A source file holds topics. Lines starting with "%%" are comments; a line
// "@@..." stands for a text line starting with "@".
//
//   @topic 11                 the topic's ID, then its settings:
//   caption: Abstract Factory
//   parent: 10                0 for a top-level topic
//   sequence: 1               order among its siblings
//   status: 1                 picture number (1 ordinary, 17 new)
//   modified: 2024-03-04
//   @tutorial                 sections, each up to the next "@" line
//   @example                  (a code listing, taken verbatim)
//   @notes                    (optional)
//
// Tutorial and notes texts:
//   = Heading   == Subheading   * bullet item   | code line
//   a blank line ends a paragraph; other lines join into one paragraph
//   **bold**  __italic__  `code`  !!coloured!!  \x (x taken literally)
//   [[Caption]]  a link to the topic of that caption, written as
//                "Caption (www.quillon/ID)" so that the editor's link
//                detection shows the address as a link
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "topic_link.h"

namespace kbtool {

// Links are written with the browser's own marker.
using codec::kTopicLinkMarker;
using codec::kTopicLinkSeparator;
using codec::TopicLinkText;

struct TSampleDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

struct TSampleTopic {
  int32_t Id = 0;
  int32_t Parent = 0;
  int32_t Sequence = 0;
  int32_t Status = 1;
  std::string Caption;  // UTF-8
  TSampleDate Modified;
  // Markup as written, UTF-8.
  std::string Tutorial;
  std::string Example;
  std::string Notes;
  std::string Where;  // "file:line" of the @topic line
};

// A fault in the sample's sources, naming file and line.
class ESampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<TSampleTopic> ParseSampleTopics(std::string_view text, std::string_view fileName);

// The topics as one knowledge base: unique IDs, existing parents, at most
// three levels, every topic with a caption, tutorial and example, links to
// existing captions. Raises ESampleError for the first fault.
void ValidateSampleTopics(const std::vector<TSampleTopic>& topics);

// The ID of the topic with that caption.
using TCaptionLookup = std::function<std::optional<int32_t>(std::string_view caption)>;

// Rich text in Windows-1252 of a tutorial or notes text. Raises ESampleError
// for a link to an unknown caption or a character the code page lacks.
std::string RenderRichText(std::string_view markup, const TCaptionLookup& lookup);
// Rich text of a code listing: a monospaced font, comments in colour.
std::string RenderCodeListing(std::string_view code);

}  // namespace kbtool
