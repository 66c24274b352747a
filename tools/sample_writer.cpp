#include "sample_writer.h"

#include <map>
#include <stdexcept>

#include "content_archive_writer.h"
#include "data_file.h"
#include "datetime.h"
#include "file_handler.h"
#include "index_file.h"
#include "kelmar_session.h"
#include "kelmar_table.h"
#include "sample_texts.h"
#include "stream.h"
#include "text_encoding.h"

namespace kbtool {
namespace {

kelmar::TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0,
                               uint8_t subType = kelmar::estNone) {
  kelmar::TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = name;
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

kelmar::TIndexDescriptor Index(const char* name, std::initializer_list<uint16_t> fields, bool unique,
                               bool caseInsensitive) {
  kelmar::TIndexDescriptor index;
  index.Name = name;
  index.Unique = unique;
  index.CaseInsensitive = caseInsensitive;
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

void WriteBlob(kelmar::TKELMARTable& table, const char* field, const std::string& bytes) {
  std::unique_ptr<platform::TStream> stream =
      table.OpenBlobStream(table.FieldNamed(field), platform::TBlobStreamMode::bmWrite);
  stream->WriteBuffer(bytes.data(), bytes.size());
}

// Archives carry the topic's own date, so that the sample is the same bytes
// whenever it is made.
codec::TDosDateTime StampOf(const TSampleDate& date) {
  codec::TDosDateTime stamp;
  stamp.Date = static_cast<uint16_t>((date.Year - 1980) * 512 + date.Month * 32 + date.Day);
  stamp.Time = static_cast<uint16_t>(12 * 2048);
  return stamp;
}

bool KnowledgeBaseExists(const std::filesystem::path& dataFile) {
  return std::filesystem::exists(kelmar::ResolveFileNameCase(dataFile.string()));
}

}  // namespace

// The fields and indexes of a knowledge base as the browser's New command
// defines them: ten fields, the primary index on ID, and "ParentTopic" on
// Parent and Sequence, case-insensitive and not unique.
void CreateTopicsTable(const std::string& dataPath) {
  using namespace kelmar;
  DefaultSession().SetActive(true);
  TTableDefinition definition;
  definition.Fields = {Field(1, "Parent", etInteger),
                       Field(2, "ID", etInteger),
                       Field(3, "Sequence", etInteger),
                       Field(4, "Status", etInteger),
                       Field(5, "Topic", etString, 250),
                       Field(6, "Notes", etBlob, 0, estMemo),
                       Field(7, "Modified", etDate),
                       Field(8, "Content", etBlob, 0, estMemo),
                       Field(9, "Example", etBlob, 0, estMemo),
                       Field(10, "Code", etBlob, 0, estMemo)};
  definition.Indexes = {Index("", {2}, true, false), Index("ParentTopic", {1, 3}, false, true)};
  TDataFile file;
  file.SetFileName(dataPath);
  file.SetExclusive(true);
  file.CreateTable(definition);
}

std::vector<TSampleTopic> LoadSampleTopics() {
  std::vector<TSampleTopic> topics;
  for (const TSampleText& source : SampleTexts()) {
    std::vector<TSampleTopic> part = ParseSampleTopics(source.Text, source.Name);
    topics.insert(topics.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  if (topics.empty()) throw ESampleError("the sample has no topics");
  ValidateSampleTopics(topics);
  return topics;
}

namespace {

struct TRenderedTopic {
  const TSampleTopic* Topic = nullptr;
  std::string Content;  // rich text, or its archive
  std::string Example;
  std::string Notes;
  bool Archived = false;
};

std::vector<TRenderedTopic> RenderTopics(const std::vector<TSampleTopic>& topics) {
  std::map<std::string, int32_t, std::less<>> idOfCaption;
  for (const TSampleTopic& t : topics) idOfCaption.emplace(t.Caption, t.Id);
  const TCaptionLookup lookup = [&](std::string_view caption) -> std::optional<int32_t> {
    auto it = idOfCaption.find(caption);
    if (it == idOfCaption.end()) return std::nullopt;
    return it->second;
  };
  std::vector<TRenderedTopic> rendered;
  for (const TSampleTopic& t : topics) {
    TRenderedTopic r;
    r.Topic = &t;
    try {
      r.Content = RenderRichText(t.Tutorial, lookup);
      r.Example = RenderCodeListing(t.Example);
      if (!t.Notes.empty()) r.Notes = RenderRichText(t.Notes, lookup);
    } catch (const ESampleError& e) {
      throw ESampleError(t.Where + ": " + e.what());
    }
    if (r.Content.size() >= kArchiveThreshold) {
      const std::vector<uint8_t> archive = codec::MakeContentArchive(
          std::span(reinterpret_cast<const uint8_t*>(r.Content.data()), r.Content.size()), StampOf(t.Modified));
      r.Content.assign(archive.begin(), archive.end());
      r.Archived = true;
    }
    rendered.push_back(std::move(r));
  }
  return rendered;
}

void AppendTopics(const std::filesystem::path& folder, const std::vector<TRenderedTopic>& topics) {
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder.string() + "/");
  table.SetTableName(kSampleTableName);
  table.SetExclusive(true);
  table.Open();
  for (const TRenderedTopic& r : topics) {
    const TSampleTopic& t = *r.Topic;
    table.BeginAppend();
    table.FieldNamed("Parent").SetAsInteger(t.Parent);
    table.FieldNamed("ID").SetAsInteger(t.Id);
    table.FieldNamed("Sequence").SetAsInteger(t.Sequence);
    table.FieldNamed("Status").SetAsInteger(t.Status);
    table.FieldNamed("Topic").SetAsString(*Utf8ToWindows1252(t.Caption));
    table.FieldNamed("Modified")
        .SetAsDateTime(platform::EncodeDate(t.Modified.Year, t.Modified.Month, t.Modified.Day));
    WriteBlob(table, "Content", r.Content);
    WriteBlob(table, "Example", r.Example);
    if (!r.Notes.empty()) WriteBlob(table, "Notes", r.Notes);
    table.PostRecord();
  }
  table.Close();
}

void RemoveTableFiles(const std::filesystem::path& dataFile) {
  std::error_code ignored;
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    std::filesystem::remove(kelmar::ForceFileExtension(dataFile.string(), extension), ignored);
}

}  // namespace

TSampleSummary WriteSampleKnowledgeBase(const std::filesystem::path& folder, bool replace) {
  // Everything that can fail in the sources fails before a file exists.
  const std::vector<TSampleTopic> topics = LoadSampleTopics();
  const std::vector<TRenderedTopic> rendered = RenderTopics(topics);

  TSampleSummary summary;
  summary.DataFile = folder / kSampleTableName;
  if (KnowledgeBaseExists(summary.DataFile) && !replace)
    throw std::runtime_error(summary.DataFile.string() + " exists; use --replace to write over it");
  std::filesystem::create_directories(folder);
  try {
    CreateTopicsTable(summary.DataFile.string());
    AppendTopics(folder, rendered);
  } catch (...) {
    // A half-written knowledge base would stop the build from making a new one.
    RemoveTableFiles(summary.DataFile);
    throw;
  }
  summary.Topics = rendered.size();
  for (const TRenderedTopic& r : rendered) summary.ArchivedTutorials += r.Archived ? 1 : 0;
  return summary;
}

}  // namespace kbtool
