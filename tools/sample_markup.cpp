/*
 * Sample topics go from marked-up UTF-8 text to rich text in three stages. ParseSampleTopics walks
 * the lines once and sorts them into settings and sections, ValidateSampleTopics checks the topics
 * against each other, and the two Render functions turn a section into a complete rich text
 * document. RenderRichText gathers lines into blocks and hands each heading, paragraph or bullet
 * to a TInlineRenderer, which resolves links through the caller's lookup. Text stays UTF-8 until
 * just before it is escaped for output. Faults are thrown as ESampleError, and the first one ends
 * the work.
 */
#include "sample_markup.h"

#include <charconv>
#include <map>
#include <set>

#include "text_encoding.h"

namespace kbtool {
namespace {

// Opens the outer group that kRichTextEnd closes. The colour table starts with an empty entry, so
// \cf0 is the default colour and the listed colours count from 1; \f0, \f1 and \f2 below refer to
// this font table.
constexpr std::string_view kRichTextHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}"
    "{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
    // 1 headings, 2 emphasis, 3 comments in listings
    "{\\colortbl ;\\red0\\green51\\blue153;\\red153\\green0\\blue0;\\red0\\green110\\blue0;}\r\n"
    "\\viewkind4\\uc1";
constexpr std::string_view kRichTextEnd = "}\r\n";

// The views point into text, which must outlive them. A final line break adds no empty line, but
// blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be one number in range: "12x", an empty text and an overflow all
// fail. After a failure value may have changed, as "12x" still stores 12.
bool ParseInt(std::string_view text, int32_t& value) {
  text = Trim(text);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// A date never set is 0-0-0 and fails here, which is how ValidateSampleTopics notices a missing
// one. The month is checked before it indexes kDays.
bool ValidDate(const TSampleDate& d) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.Year < 1 || d.Year > 9999 || d.Month < 1 || d.Month > 12 || d.Day < 1) return false;
  const bool leap = (d.Year % 4 == 0 && d.Year % 100 != 0) || d.Year % 400 == 0;
  // The table gives February 29 days, cut to 28 outside leap years: 2000 and 2024 keep 29, 1900
  // does not.
  return d.Day <= (d.Month == 2 && !leap ? 28 : kDays[d.Month - 1]);
}

bool ParseDate(std::string_view text, TSampleDate& date) {
  text = Trim(text);
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int32_t y = 0, m = 0, d = 0;
  if (!ParseInt(text.substr(0, 4), y) || !ParseInt(text.substr(5, 2), m) || !ParseInt(text.substr(8, 2), d))
    return false;
  // Stored before the check, so date is overwritten even when the result is false.
  date = {y, m, d};
  return ValidDate(date);
}

std::string TrimTrailingBlankLines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Escapes Windows-1252 text for the body of a rich text.
void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char ch : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test for the hex
    // form.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      // The blank ends the control word and is not shown.
      out += "\\tab ";
    } else if (c >= 0x80) {
      // Two hex digits per byte: 0xE9 becomes \'e9.
      out += "\\'";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string ToWindows1252(std::string_view utf8) {
  std::optional<std::string> bytes = Utf8ToWindows1252(utf8);
  if (!bytes) throw ESampleError("text with a character outside Windows-1252: " + std::string(utf8));
  return *bytes;
}

// One paragraph's inline markup, converted and escaped.
class TInlineRenderer {
 public:
  TInlineRenderer(const TCaptionLookup& lookup, bool heading) : lookup_(lookup), heading_(heading) {}

  // Literal text collects in run_, while control words go straight to out_ so that they are not
  // escaped. "a **b** c" becomes "a \b b\b0  c". An instance serves one call, since the result is
  // moved out of it.
  std::string Render(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const std::string_view rest = text.substr(i);
      // Tested before the markers, so an escaped character cannot open or close anything. A
      // backslash at the very end of the text stands for itself.
      if (c == '\\' && i + 1 < text.size()) {
        run_ += text[++i];
      } else if (rest.starts_with("**")) {
        // A heading is already bold, and \b0 would end that early, so ** writes nothing there. The
        // state is still tracked, so an unclosed ** is reported in headings too.
        Toggle(bold_, heading_ ? "" : "\\b ", heading_ ? "" : "\\b0 ");
        ++i;
      } else if (rest.starts_with("__")) {
        Toggle(italic_, "\\i ", "\\i0 ");
        ++i;
      } else if (rest.starts_with("!!")) {
        Toggle(colour_, "\\cf2 ", "\\cf0 ");
        ++i;
      } else if (c == '`') {
        Toggle(code_, "\\f1 ", "\\f0 ");
      } else if (rest.starts_with("[[")) {
        const size_t close = rest.find("]]");
        if (close == std::string_view::npos) throw ESampleError("a link without \"]]\"");
        // Taken as written: markers and backslashes inside a link are not interpreted, and the
        // caption must match the lookup exactly.
        const std::string_view caption = rest.substr(2, close - 2);
        const std::optional<int32_t> id = lookup_(caption);
        if (!id) throw ESampleError("a link to the unknown topic \"" + std::string(caption) + "\"");
        // The editor's link detection runs to the next blank and leaves out
        // only closing punctuation: "(www.quillon/15)s" would not be a link.
        const std::string_view after = rest.substr(close + 2, 1);
        if (!after.empty() && std::string_view(" \t.,;:!?'\")").find(after[0]) == std::string_view::npos)
          throw ESampleError("a link must be followed by a blank or punctuation: [[" + std::string(caption) + "]]" +
                             std::string(after));
        run_ += caption;
        run_ += " (" + TopicLinkText(*id) + ")";
        // close counts from the start of the link, and the loop adds one more. For "[[Ab]]" close
        // is 4, so i moves on by 6 in all, just past the brackets.
        i += close + 1;
      } else {
        run_ += c;
      }
    }
    if (bold_ || italic_ || colour_ || code_)
      throw ESampleError("a paragraph ends inside **, __, !! or `: " + std::string(text));
    Flush();
    return std::move(out_);
  }

 private:
  void Toggle(bool& state, std::string_view on, std::string_view off) {
    // Text collected so far belongs to the old formatting and has to go out before the switch.
    Flush();
    out_ += state ? off : on;
    state = !state;
  }
  void Flush() {
    // The markers that end a run are ASCII, so a run is never cut inside a UTF-8 character.
    AppendEscaped(out_, ToWindows1252(run_));
    run_.clear();
  }

  const TCaptionLookup& lookup_;
  bool heading_;
  bool bold_ = false, italic_ = false, colour_ = false, code_ = false;
  std::string run_;
  std::string out_;
};

// Only these two kinds grow over several lines; headings and code lines are written at once.
enum class TBlockKind { Paragraph, Bullet };

}  // namespace

std::vector<TSampleTopic> ParseSampleTopics(std::string_view text, std::string_view fileName) {
  std::vector<TSampleTopic> topics;
  enum class TSection { None, Settings, Tutorial, Example, Notes } section = TSection::None;
  std::set<std::string> seen;  // settings and sections of the current topic
  const std::vector<std::string_view> lines = SplitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string where = std::string(fileName) + ":" + std::to_string(n + 1);
    // Always throws, so the code after a failed test can rely on that test.
    auto fail = [&](const std::string& what) -> void { throw ESampleError(where + ": " + what); };
    std::string_view line = lines[n];
    // Applies in every section, code listings included. Such lines still count for the line
    // numbers in messages.
    if (line.starts_with("%%")) continue;
    if (line.starts_with("@") && !line.starts_with("@@")) {
      const std::string_view directive = Trim(line);
      if (directive.starts_with("@topic")) {
        TSampleTopic topic;
        // 0 is not allowed as an ID because a parent of 0 marks a top-level topic.
        if (!ParseInt(directive.substr(6), topic.Id) || topic.Id <= 0) fail("@topic needs a positive ID");
        topic.Where = where;
        topics.push_back(std::move(topic));
        section = TSection::Settings;
        seen.clear();
        continue;
      }
      if (topics.empty()) fail("a section before the first @topic");
      TSection next = directive == "@tutorial"  ? TSection::Tutorial
                      : directive == "@example" ? TSection::Example
                      : directive == "@notes"   ? TSection::Notes
                                                : TSection::None;
      if (next == TSection::None) fail("unknown directive " + std::string(directive));
      // Directives keep their "@" in seen, so the section names stay apart from the setting names
      // stored there too.
      if (!seen.insert(std::string(directive)).second) fail("a second " + std::string(directive));
      section = next;
      continue;
    }
    if (line.starts_with("@@")) line.remove_prefix(1);
    if (section == TSection::None) {
      if (!Trim(line).empty()) fail("text before the first @topic");
      continue;
    }
    // There is a topic here, since section leaves None only after one was added. The reference
    // must not be kept past this line's turn, as a later push_back may move the topics.
    TSampleTopic& topic = topics.back();
    if (section == TSection::Settings) {
      if (Trim(line).empty()) continue;
      // Only the first colon separates, so a value may hold more: "caption: Ports: In" gives
      // "Ports: In".
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) fail("a setting needs \"name: value\"");
      const std::string key(Trim(line.substr(0, colon)));
      const std::string_view value = Trim(line.substr(colon + 1));
      if (!seen.insert(key).second) fail("a second " + key);
      bool ok = true;
      if (key == "caption")
        topic.Caption = value, ok = !value.empty();
      else if (key == "parent")
        ok = ParseInt(value, topic.Parent) && topic.Parent >= 0;
      else if (key == "sequence")
        ok = ParseInt(value, topic.Sequence);
      else if (key == "status")
        ok = ParseInt(value, topic.Status);
      else if (key == "modified")
        ok = ParseDate(value, topic.Modified);
      else
        fail("unknown setting " + key);
      if (!ok) fail("bad value for " + key + ": " + std::string(value));
      continue;
    }
    std::string& target = section == TSection::Tutorial  ? topic.Tutorial
                          : section == TSection::Example ? topic.Example
                                                         : topic.Notes;
    if (target.empty() && Trim(line).empty()) continue;  // blank lines after the directive
    // Appended untrimmed, because indentation matters in listings and marks continuation lines in
    // the markup.
    target.append(line);
    target += '\n';
  }
  for (TSampleTopic& topic : topics) {
    topic.Tutorial = TrimTrailingBlankLines(std::move(topic.Tutorial));
    topic.Example = TrimTrailingBlankLines(std::move(topic.Example));
    topic.Notes = TrimTrailingBlankLines(std::move(topic.Notes));
  }
  return topics;
}

void ValidateSampleTopics(const std::vector<TSampleTopic>& topics) {
  // Filled completely before the second loop, so a parent may come after its children in the list.
  std::map<int32_t, const TSampleTopic*> byId;
  std::set<std::string> captions;
  for (const TSampleTopic& t : topics) {
    auto fail = [&](const std::string& what) { throw ESampleError(t.Where + ": " + what); };
    if (!byId.emplace(t.Id, &t).second) fail("ID " + std::to_string(t.Id) + " is used twice");
    if (t.Caption.empty()) fail("no caption");
    std::optional<std::string> caption = Utf8ToWindows1252(t.Caption);
    // The limit counts converted bytes: "é" takes one here, though two in UTF-8.
    if (!caption || caption->size() > 250) fail("the caption does not fit the Topic field");
    if (!captions.insert(t.Caption).second) fail("caption \"" + t.Caption + "\" is used twice");
    if (t.Tutorial.empty()) fail("no @tutorial");
    if (t.Example.empty()) fail("no @example");
    if (!ValidDate(t.Modified)) fail("no modified date");
    if (t.Status < 0 || t.Status > 34) fail("status outside the pictures 0 to 34");
  }
  std::set<std::pair<int32_t, int32_t>> places;
  for (const TSampleTopic& t : topics) {
    auto fail = [&](const std::string& what) { throw ESampleError(t.Where + ": " + what); };
    // Sequence numbers need to differ only among siblings: (10, 1) and (20, 1) can both exist.
    if (!places.emplace(t.Parent, t.Sequence).second) fail("two topics with one parent share a sequence number");
    int depth = 1;
    // depth is the level reached so far. A third-level topic passes two ancestors and stops at
    // parent 0; a fourth-level one still has a parent at depth 3 and fails. The same limit ends
    // the walk when parents form a circle.
    for (int32_t parent = t.Parent; parent != 0; ++depth) {
      auto it = byId.find(parent);
      if (it == byId.end()) fail("parent " + std::to_string(parent) + " does not exist");
      if (depth >= 3) fail("deeper than three levels");
      parent = it->second->Parent;
    }
  }
}

std::string RenderRichText(std::string_view markup, const TCaptionLookup& lookup) {
  std::string out(kRichTextHeader);
  std::string pending;  // the paragraph or bullet item being collected
  TBlockKind kind = TBlockKind::Paragraph;
  // Writes the collected block and returns to Paragraph. Each block starts with \pard, so indents
  // and spacing of the one before do not carry over.
  auto flush = [&] {
    if (pending.empty()) return;
    if (kind == TBlockKind::Bullet)
      out +=
          "\\pard{\\pntext\\f2\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'b7}}"
          "\\fi-360\\li360\\sa40\\f0\\fs20 ";
    else
      out += "\\pard\\sa80\\f0\\fs20 ";
    out += TInlineRenderer(lookup, false).Render(pending);
    out += "\\par\r\n";
    pending.clear();
    kind = TBlockKind::Paragraph;
  };
  for (std::string_view line : SplitLines(markup)) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty()) {
      // Block markers are tested on the untrimmed line below, so they count only in the first
      // column.
      flush();
    } else if (line.starts_with("= ") || line.starts_with("== ")) {
      flush();
      // "== x" does not start with "= ", as its second character is "=", so this tells the two
      // levels apart.
      const bool major = line.starts_with("= ");
      out += major ? "\\pard\\sb120\\sa80\\cf1\\b\\f0\\fs28 " : "\\pard\\sb80\\sa60\\cf1\\b\\f0\\fs24 ";
      out += TInlineRenderer(lookup, true).Render(Trim(line.substr(major ? 2 : 3)));
      out += "\\b0\\cf0\\fs20\\par\r\n";
    } else if (line.starts_with("* ")) {
      flush();
      kind = TBlockKind::Bullet;
      pending = Trim(line.substr(2));
    } else if (line.starts_with("|")) {
      flush();
      // Only one blank after the bar is dropped and the rest is kept as indentation: "|   x" gives
      // "  x". Inline markup is not interpreted here.
      std::string code = ToWindows1252(line.substr(line.starts_with("| ") ? 2 : 1));
      out += "\\pard\\li360\\f1\\fs18 ";
      AppendEscaped(out, code);
      out += "\\f0\\fs20\\par\r\n";
    } else if ((line.front() == ' ' || line.front() == '\t') && !pending.empty()) {
      // An indented line continues whatever is open, which is how a bullet item spans lines.
      pending += ' ';
      pending += trimmed;
    } else {
      // An unindented line ends a bullet but joins a paragraph: "* a", "  b", "c" gives the bullet
      // "a b" and the paragraph "c".
      if (kind == TBlockKind::Bullet) flush();
      if (!pending.empty()) pending += ' ';
      pending += trimmed;
    }
  }
  // The last block may have no blank line after it.
  flush();
  out += kRichTextEnd;
  return out;
}

std::string RenderCodeListing(std::string_view code) {
  std::string out(kRichTextHeader);
  // Set once for the whole listing; the paragraphs that follow inherit it.
  out += "\\pard\\f1\\fs18 ";
  for (std::string_view line : SplitLines(code)) {
    const size_t comment = line.find("//");
    // Without a comment the position is npos and substr takes the whole line.
    AppendEscaped(out, ToWindows1252(line.substr(0, comment)));
    if (comment != std::string_view::npos) {
      out += "\\cf3 ";
      AppendEscaped(out, ToWindows1252(line.substr(comment)));
      // Colour would otherwise run on into the next line, since no \pard or \cf starts one.
      out += "\\cf0 ";
    }
    out += "\\par\r\n";
  }
  out += kRichTextEnd;
  return out;
}

}  // namespace kbtool
