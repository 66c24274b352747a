#include "sample_writer.h"

#include <map>
#include <stdexcept>

#include "content_archive_writer.h"
#include "datetime.h"
#include "errors.h"
#include "field_defs.h"
#include "file_handler.h"
#include "index_defs.h"
#include "index_file.h"
#include "kelmar_session.h"
#include "kelmar_table.h"
#include "sample_texts.h"
#include "session.h"
#include "stream.h"
#include "table_files.h"
#include "text_encoding.h"

namespace kbtool {
namespace {

// Call between BeginAppend and PostRecord. The stream is destroyed at the end of this function,
// before the record is posted. The length comes from size(), so zero bytes inside an archive are
// kept.
void WriteBlob(kelmar::TKELMARTable& table, const char* field, const std::string& bytes) {
  std::unique_ptr<platform::TStream> stream =
      table.OpenBlobStream(table.FieldNamed(field), platform::TBlobStreamMode::bmWrite);
  stream->WriteBuffer(bytes.data(), bytes.size());
}

// Archives carry the topic's own date, so that the sample is the same bytes
// whenever it is made.
codec::TDosDateTime StampOf(const TSampleDate& date) {
  codec::TDosDateTime stamp;
  // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below:
  // 2024-03-04 gives 44 * 512 + 3 * 32 + 4 = 22628. The time is a fixed noon, with hours from bit
  // 11.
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
void CreateTopicsTable(const std::filesystem::path& folder, const std::string& tableName) {
  using namespace platform;
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder.string() + "/");
  table.SetTableName(tableName);
  TFieldDefs& fields = table.FieldDefs();
  fields.Clear();
  fields.Add("Parent", ftInteger);
  fields.Add("ID", ftInteger);
  fields.Add("Sequence", ftInteger);
  fields.Add("Status", ftInteger);
  fields.Add("Topic", ftString, 250);
  fields.Add("Notes", ftMemo);
  fields.Add("Modified", ftDate);
  fields.Add("Content", ftMemo);
  fields.Add("Example", ftMemo);
  // AppendTopics writes nothing to this field.
  fields.Add("Code", ftMemo);
  TIndexDefs& indexes = table.IndexDefs();
  indexes.Clear();
  indexes.Add("", "ID", ixPrimary | ixUnique);
  indexes.Add("ParentTopic", "Parent;Sequence", ixCaseInsensitive);
  table.CreateTableFromDefs();
}

std::vector<TSampleTopic> LoadSampleTopics() {
  std::vector<TSampleTopic> topics;
  for (const TSampleText& source : SampleTexts()) {
    std::vector<TSampleTopic> part = ParseSampleTopics(source.Text, source.Name);
    topics.insert(topics.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  if (topics.empty()) throw ESampleError("the sample has no topics");
  // Checked after joining, since parents, IDs and captions must hold across source files.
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
  // Filled before rendering starts, so a text can link to a topic that comes later.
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
      // Render errors carry no place of their own; the topic's file and line go in front.
      throw ESampleError(t.Where + ": " + e.what());
    }
    // The size is that of the rich text with its header, not of the markup; at exactly 1000 bytes
    // the text is archived.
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
    table.FieldNamed("Modified").SetAsDateTime(platform::EncodeDate(t.Modified.Year, t.Modified.Month, t.Modified.Day));
    WriteBlob(table, "Content", r.Content);
    WriteBlob(table, "Example", r.Example);
    if (!r.Notes.empty()) WriteBlob(table, "Notes", r.Notes);
    table.PostRecord();
  }
  table.Close();
}

// With its journal: one left by the failed append would describe files
// that are gone.
void RemoveTableFiles(const std::filesystem::path& dataFile) {
  try {
    kelmar::EraseTableFiles(kelmar::DefaultFileContext(), dataFile.string(), false);
  } catch (const kelmar::EKELMAREngineError&) {
    // The clean-up of a failure already being reported.
  }
}

}  // namespace

TSampleSummary WriteSampleKnowledgeBase(const std::filesystem::path& folder, bool replace) {
  // Everything that can fail in the sources fails before a file exists.
  const std::vector<TSampleTopic> topics = LoadSampleTopics();
  const std::vector<TRenderedTopic> rendered = RenderTopics(topics);

  TSampleSummary summary;
  summary.DataFile = folder / kSampleTableName;
  // Asked after rendering, so even with replace set, faulty sources leave the old knowledge base
  // untouched.
  if (KnowledgeBaseExists(summary.DataFile) && !replace)
    throw std::runtime_error(summary.DataFile.string() + " exists; use --replace to write over it");
  std::filesystem::create_directories(folder);
  // A failed creation leaves no files of its own; one that meets a knowledge
  // base another program holds open must leave that one alone.
  CreateTopicsTable(folder, kSampleTableName);
  try {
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
