// Small tables for the tests: a topics table and a bookmark table in the
// shapes the browser uses, filled with a few rows.
#pragma once

#include <memory>

#include "memory_dataset.h"

namespace test {

// ID, Parent, Sequence, Status (integers), Topic (string 50), Notes (memo),
// Modified (date); rows with ID 1..count, Topic "Topic <id>".
inline std::unique_ptr<TMemoryDataSet> MakeTopics(int count) {
  auto ds = std::make_unique<TMemoryDataSet>();
  auto& defs = ds->FieldDefs();
  defs.Add("ID", platform::ftInteger);
  defs.Add("Parent", platform::ftInteger);
  defs.Add("Sequence", platform::ftInteger);
  defs.Add("Status", platform::ftInteger);
  defs.Add("Topic", platform::ftString, 50);
  defs.Add("Notes", platform::ftMemo);
  defs.Add("Modified", platform::ftDate);
  for (int i = 1; i <= count; ++i)
    ds->AddRow({i, 0, i, 1, "Topic " + std::to_string(i), platform::TVariant(), platform::TVariant()});
  return ds;
}

// ID (auto-increment), TopicID (word), Topic and Note (strings 100).
inline std::unique_ptr<TMemoryDataSet> MakeBookmarks() {
  auto ds = std::make_unique<TMemoryDataSet>();
  auto& defs = ds->FieldDefs();
  defs.Add("ID", platform::ftAutoInc);
  defs.Add("TopicID", platform::ftWord);
  defs.Add("Topic", platform::ftString, 100);
  defs.Add("Note", platform::ftString, 100);
  return ds;
}

}  // namespace test
