// Opens arbitrary bytes as a table's index file (an in-memory file of the
// engine session) over a fixed table of two fields, field 1 an etInteger and
// field 2 an etString(20), and works every index it declares: all entries
// through a walk of the tree and through the leaf chain, lookups of keys met
// on the way and of keys that are not there, then an insertion and deletions
// written back to the file. Engine errors are expected results; anything
// else (a crash, a sanitizer report, a hang, memory out of proportion to the
// input) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine_field_types.h"
#include "errors.h"
#include "file_handler.h"
#include "index_file.h"
#include "session.h"

namespace {

using kelmar::EKELMAREngineError;
using kelmar::TIndexFile;
using kelmar::TPage;

const char* const kBaseName = "fuzz/index_file_fuzz";
// Keys kept for the lookups: enough to reach every page of a small file.
constexpr size_t kMaxKeptKeys = 4096;

void PutInMemory(const std::string& name, const uint8_t* data, size_t size) {
  kelmar::TFileHandler raw;
  raw.SetInMemory(true);
  raw.SetExclusive(true);
  raw.SetFileName(name);
  raw.CreateNewFile();
  if (size > 0) raw.WriteBytes(data, static_cast<uint32_t>(size));
  raw.CloseFile();
}

// Copies what the walk needs and unpins at once, so that the walk never holds
// more pages than the cache has room for.
struct TPageCopy {
  bool Leaf = false;
  int32_t Next = 0;
  std::vector<int32_t> Children;
  std::vector<std::vector<uint8_t>> Keys;
};

bool ReadPage(TIndexFile& file, int32_t offset, TPageCopy& copy) {
  bool ok = true;
  TPage* page = file.GetPage(offset, false, ok);
  if (!ok || page == nullptr) return false;
  copy.Leaf = page->IsLeaf();
  copy.Next = page->Next;
  for (size_t i = 0; i < page->Count(); ++i) {
    if (copy.Leaf) {
      copy.Keys.emplace_back(page->Key(i).begin(), page->Key(i).end());
    } else {
      copy.Children.push_back(page->Reference(i));
    }
  }
  file.ReleasePage(page);
  return true;
}

// Every page once, depth first; returns the leaf keys met.
std::vector<std::vector<uint8_t>> WalkTree(TIndexFile& file, int32_t root, int32_t& firstLeaf) {
  std::vector<std::vector<uint8_t>> keys;
  std::unordered_set<int32_t> seen;
  std::vector<std::pair<int32_t, int>> stack{{root, 0}};
  firstLeaf = 0;
  while (!stack.empty()) {
    auto [offset, depth] = stack.back();
    stack.pop_back();
    if (depth > kelmar::kMaxTreeDepth || !seen.insert(offset).second) return keys;
    TPageCopy copy;
    if (!ReadPage(file, offset, copy)) return keys;
    if (copy.Leaf) {
      if (firstLeaf == 0) firstLeaf = offset;
      for (auto& key : copy.Keys)
        if (keys.size() < kMaxKeptKeys) keys.push_back(std::move(key));
    }
    for (auto it = copy.Children.rbegin(); it != copy.Children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return keys;
}

void WalkLeafChain(TIndexFile& file, int32_t leaf) {
  const size_t pages = static_cast<size_t>(file.EndOfFile()) / kelmar::kIndexPageSize;
  for (size_t steps = 0; leaf != 0 && steps <= pages; ++steps) {
    TPageCopy copy;
    if (!ReadPage(file, leaf, copy)) return;
    leaf = copy.Next;
  }
}

void WorkIndex(TIndexFile& file, int slot) {
  file.SelectIndex(slot);
  if (file.PhysicalOrder() || file.GetDescriptor(slot).KeyLength == 0) return;
  const size_t k = file.CurrentKeyLength();
  const int32_t root = file.GetDescriptor(slot).Root;
  std::vector<std::vector<uint8_t>> keys;
  if (root != 0) {
    int32_t firstLeaf = 0;
    keys = WalkTree(file, root, firstLeaf);
    WalkLeafChain(file, firstLeaf);
  }
  for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 16) file.KeyExists(keys[i]);
  std::vector<uint8_t> absent(k, 0x5A);
  file.KeyExists(absent);

  if (file.ReadOnly()) return;
  if (!file.KeyExists(absent)) file.InsertKey(absent, 1);
  file.DeleteKey(absent);
  if (!keys.empty()) file.DeleteKey(keys.front());
  file.FlushPages();
  file.WriteHeader(false);
}

void RunOne(const uint8_t* data, size_t size) {
  const std::string name(kBaseName);
  PutInMemory(name + ".IDX", data, size);
  TIndexFile file;
  file.SetInMemory(true);
  file.SetExclusive(true);
  file.SetFileName(name);
  file.OpenFile();
  file.SetFieldInfo({{kelmar::etInteger, 4, 0, 9}, {kelmar::etString, 21, 0, 14}});
  std::vector<int> slots;
  for (int slot = 0; slot <= file.GetIndexCount(); ++slot) slots.push_back(slot);
  slots.push_back(kelmar::kSystemIndexSlot);
  for (int slot : slots) {
    try {
      WorkIndex(file, slot);
    } catch (const EKELMAREngineError&) {
      // damage in this index: go on with the next one, from a clean cache
      file.InvalidatePages();
    }
  }
  file.CloseFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelmar::InitializeEngine();
  try {
    RunOne(data, size);
  } catch (const EKELMAREngineError&) {
    // the expected outcome for most inputs
  }
  kelmar::ShutdownEngine();
  return 0;
}
