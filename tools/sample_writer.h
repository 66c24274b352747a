// kbtool sample: the sample knowledge base, written through the engine's
// table class like any knowledge base the browser makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_markup.h"

namespace kbtool {

inline constexpr char kSampleTableName[] = "Delphi-E.DAT";
// Tutorial texts of this many bytes or more are stored as content archives.
inline constexpr size_t kArchiveThreshold = 1000;

// Creates the empty topics table tableName in folder (its .DAT, .IDX and
// .BLB), with the fields and indexes the browser's New command gives a
// knowledge base.
void CreateTopicsTable(const std::filesystem::path& folder, const std::string& tableName);

// The topics of the built-in sources, checked as one knowledge base.
std::vector<TSampleTopic> LoadSampleTopics();

struct TSampleSummary {
  std::filesystem::path DataFile;
  size_t Topics = 0;
  size_t ArchivedTutorials = 0;
};

// Writes the sample knowledge base into folder (made when missing). An
// existing knowledge base there is refused unless replace is set.
TSampleSummary WriteSampleKnowledgeBase(const std::filesystem::path& folder, bool replace);

}  // namespace kbtool
