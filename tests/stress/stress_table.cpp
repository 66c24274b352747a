/*
 * Holds what the parent and the workers must agree on: the layout of the shared table, the form of
 * the commit logs and the content of a row. ContentFor computes that content from key and version,
 * so WriteRowContent can write it and RowProblem can check it later without a stored copy.
 * ReadCommitted reduces the logs to the last known state of each key, and VerifyTable compares
 * that with the rows found. Both belong after the workers have stopped.
 */
#include "stress_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "data_file.h"
#include "kelmar_blob_stream.h"
#include "kelmar_session.h"

namespace stress {

namespace {

using kelmar::TFieldDescriptor;
using kelmar::TIndexDescriptor;
using platform::TBlobStreamMode;

TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = kelmar::estNone) {
  TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = name;
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

TIndexDescriptor Index(const char* name, std::initializer_list<uint16_t> fields, bool unique, bool caseInsensitive) {
  TIndexDescriptor index;
  index.Name = name;
  index.Unique = unique;
  index.CaseInsensitive = caseInsensitive;
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

// Scrambles a number so that neighbouring inputs give unrelated results. Each step can be undone,
// so different inputs never give the same output. The unsigned products wrap, which is defined.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Makes text of the letters a to z that depends only on seed and length. One mixed state serves
// eight letters, each taken from it shifted 8 bits further.
std::string Filler(uint64_t seed, size_t length) {
  std::string text(length, ' ');
  uint64_t state = seed;
  for (size_t i = 0; i < length; ++i) {
    if (i % 8 == 0) state = Mix(state);
    text[i] = static_cast<char>('a' + (state >> (8 * (i % 8))) % 26);
  }
  return text;
}

std::string ReadBlob(kelmar::TKELMARTable& table, const char* field) {
  auto stream = table.OpenBlobStream(table.FieldNamed(field), TBlobStreamMode::bmRead);
  auto bytes = stream->ReadAll();
  return std::string(bytes.begin(), bytes.end());
}

// An empty text clears the field, so an update leaves nothing of a memo written by an earlier
// version.
void WriteBlob(kelmar::TKELMARTable& table, const char* field, const std::string& text) {
  if (text.empty()) {
    table.FieldNamed(field).Clear();
    return;
  }
  auto stream = table.OpenBlobStream(table.FieldNamed(field), TBlobStreamMode::bmWrite);
  stream->WriteBuffer(text.data(), text.size());
}

}  // namespace

std::string TablePath(const std::string& folder) { return folder + "/" + kTableName; }

void CreateStressTable(const std::string& folder) {
  using namespace kelmar;
  DefaultSession().SetActive(true);
  TTableDefinition definition;
  definition.Fields = {Field(fKey, "Key", etInteger),
                       Field(fOwner, "Owner", etInteger),
                       Field(fVersion, "Version", etInteger),
                       Field(fGroup, "Grp", etInteger),
                       Field(fName, "Name", etString, 40),
                       Field(fBody, "Body", etBlob, 0, estMemo),
                       Field(fExtra, "Extra", etBlob, 0, estMemo)};
  definition.Indexes = {Index("", {fKey}, true, false), Index("ByGroup", {fGroup, fName}, false, true),
                        Index("ByOwner", {fOwner, fVersion}, false, false)};
  // Small blocks, so that bodies span several blocks and the free list moves.
  definition.BlobBlockSize = 256;
  TDataFile file;
  file.SetFileName(TablePath(folder));
  file.SetExclusive(true);
  file.CreateTable(definition);
}

// Gives each pair of slot and incarnation its own block of kKeysPerBlock keys: slot 2, incarnation
// 3 starts at 2003 * kKeysPerBlock + 1. Incarnation 1000 of a slot comes back to the block of
// incarnation 0.
int32_t FirstKey(int slot, int incarnation) {
  // 21 slots of 1000 incarnations stay below 2^31.
  return ((slot % 21) * 1000 + incarnation % 1000) * kKeysPerBlock + 1;
}

TRowContent ContentFor(int32_t key, int32_t version) {
  // Key in the upper half, version in the lower. The cast to uint32_t stops a negative version
  // from spreading its sign over the key.
  const uint64_t seed = Mix((static_cast<uint64_t>(static_cast<uint32_t>(key)) << 32) | static_cast<uint32_t>(version));
  TRowContent content;
  content.Group = static_cast<int32_t>(seed % kGroups);
  content.Name = "K" + std::to_string(key) + "V" + std::to_string(version);
  content.Body = Filler(seed, 1 + (seed >> 8) % 3000);
  // About one seed in three gives no Extra at all, the others 20 to 419 bytes; Body has 1 to 3000.
  // Updates thus move between empty, short and long memos.
  const size_t extra = (seed >> 20) % 3 == 0 ? 0 : 20 + (seed >> 24) % 400;
  content.Extra = Filler(seed ^ 0x5A5A, extra);
  return content;
}

TRow ReadRow(kelmar::TKELMARTable& table, bool blobs) {
  TRow row;
  row.Key = table.FieldNamed("Key").AsInteger();
  row.Owner = table.FieldNamed("Owner").AsInteger();
  row.Version = table.FieldNamed("Version").AsInteger();
  row.Group = table.FieldNamed("Grp").AsInteger();
  row.Name = table.FieldNamed("Name").AsString();
  if (blobs) {
    row.Body = ReadBlob(table, "Body");
    row.Extra = ReadBlob(table, "Extra");
  }
  return row;
}

// The caller must have put the table into append or edit state and sets Key and Owner itself;
// posting is also left to it.
void WriteRowContent(kelmar::TKELMARTable& table, int32_t key, int32_t version) {
  const TRowContent content = ContentFor(key, version);
  table.FieldNamed("Version").SetAsInteger(version);
  table.FieldNamed("Grp").SetAsInteger(content.Group);
  table.FieldNamed("Name").SetAsString(content.Name);
  WriteBlob(table, "Body", content.Body);
  WriteBlob(table, "Extra", content.Extra);
}

// Returns an empty string when the row is what ContentFor gives for its own key and version. Pass
// blobs as it was passed to ReadRow: a Body left unread is empty and would be reported, since a
// written one has at least one byte.
std::string RowProblem(const TRow& row, bool blobs) {
  const TRowContent want = ContentFor(row.Key, row.Version);
  std::ostringstream out;
  if (row.Group != want.Group) out << " Grp " << row.Group << " not " << want.Group;
  if (row.Name != want.Name) out << " Name '" << row.Name << "' not '" << want.Name << "'";
  if (blobs && row.Body != want.Body)
    out << " Body of " << row.Body.size() << " bytes not the " << want.Body.size() << " written";
  if (blobs && row.Extra != want.Extra)
    out << " Extra of " << row.Extra.size() << " bytes not the " << want.Extra.size() << " written";
  if (out.tellp() == 0) return {};
  return "key " + std::to_string(row.Key) + " version " + std::to_string(row.Version) + ":" + out.str();
}

std::string LogPath(const std::string& folder, int slot) {
  return folder + "/commits-" + std::to_string(slot) + ".log";
}

std::string LogLine(TLogOp op, int32_t key, int32_t version) {
  return std::string(1, static_cast<char>(op)) + " " + std::to_string(key) + " " + std::to_string(version) + "\n";
}

std::map<int32_t, TCommitted> ReadCommitted(const std::string& folder, int slots) {
  std::map<int32_t, TCommitted> committed;
  for (int slot = 0; slot < slots; ++slot) {
    std::ifstream in(LogPath(folder, slot), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With no newline at all rfind gives npos, and npos + 1 wraps to 0, so nothing is read.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));  // drop a cut-off last line
    std::string line;
    while (std::getline(lines, line)) {
      char op = 0;
      int32_t key = 0, version = 0;
      std::istringstream fields(line);
      if (!(fields >> op >> key >> version)) continue;
      TCommitted& state = committed[key];
      if (op == static_cast<char>(TLogOp::DeleteAttempt)) {
        state.DeleteAttempt = std::max(state.DeleteAttempt, version);
        continue;
      }
      // The highest version wins: 3, 5, 4 leaves 5. At equal versions the later line counts.
      if (version < state.Version) continue;
      state.Version = version;
      state.Deleted = op == static_cast<char>(TLogOp::Delete);
    }
  }
  return committed;
}

TVerification VerifyTable(const std::string& folder, const std::map<int32_t, TCommitted>& committed) {
  TVerification result;
  auto note = [&](const std::string& problem) {
    if (result.Problems.size() < 12) result.Problems.push_back(problem);
  };
  std::map<int32_t, TRow> rows;
  {
    kelmar::TKELMARTable table;
    table.SetDatabaseName(folder + "/");
    table.SetTableName(kTableName);
    table.SetReadOnly(true);
    table.Open();
    for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) {
      TRow row = ReadRow(table, true);
      if (!rows.emplace(row.Key, row).second) note("key " + std::to_string(row.Key) + " appears twice");
    }
    table.Close();
  }
  result.Rows = rows.size();
  for (const auto& [key, state] : committed) {
    auto found = rows.find(key);
    if (state.Deleted) {
      if (found != rows.end()) {
        ++result.Resurrected;
        note("key " + std::to_string(key) + " is present although its delete returned");
      }
      continue;
    }
    ++result.Expected;
    // A worker killed between its delete and the log line leaves the row gone with only the
    // attempt logged. Version 4 committed and attempt 5 is such a case; with attempt 4 the missing
    // row counts as lost.
    if (found == rows.end() && state.DeleteAttempt > state.Version) {
      ++result.CutDeletes;
      continue;
    }
    if (found == rows.end() || found->second.Version < state.Version) {
      ++result.Lost;
      note("key " + std::to_string(key) + " version " + std::to_string(state.Version) + " was committed but is " +
           (found == rows.end() ? std::string("missing") : "at version " + std::to_string(found->second.Version)));
      continue;
    }
    const std::string problem = RowProblem(found->second, true);
    if (found->second.Version == state.Version) {
      if (!problem.empty()) {
        ++result.Damaged;
        note(problem);
      }
    } else {
      // The row is newer than the log: the commit went through but its line was not written.
      ++result.Unlogged;
      if (!problem.empty()) ++result.TornUnlogged;
    }
  }
  // Rows whose key no log mentions come from inserts cut off before their log line.
  for (const auto& [key, row] : rows) {
    if (committed.count(key)) continue;
    ++result.Unlogged;
    if (!RowProblem(row, true).empty()) ++result.TornUnlogged;
  }
  return result;
}

}  // namespace stress
