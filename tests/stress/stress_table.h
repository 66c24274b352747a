// The shared table of the stress run, the rule that makes every row's
// content follow from its key and version, the commit logs, and the final
// comparison of the table with what the logs say was committed.
//
// A row's fields are all derived from (Key, Version), so any reader can tell
// a whole row from a torn or mixed one without knowing who wrote it. Keys are
// never given out twice (each worker incarnation has its own key block) and a
// deleted key is never inserted again; an update or delete takes the record
// lock and writes Version + 1, so for every key the highest version logged is
// the last committed state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelmar_table.h"

namespace stress {

inline constexpr const char* kTableName = "Stress.DAT";
inline constexpr int kGroups = 32;

// Field numbers of the stress table.
enum TStressField : uint16_t { fKey = 1, fOwner, fVersion, fGroup, fName, fBody, fExtra };

// Creates the empty table (primary index on Key, "ByGroup" on Grp;Name,
// "ByOwner" on Owner;Version) in folder, replacing any old one.
void CreateStressTable(const std::string& folder);
std::string TablePath(const std::string& folder);

// The first key of a worker incarnation's block; a block holds kKeysPerBlock.
inline constexpr int32_t kKeysPerBlock = 100000;
int32_t FirstKey(int slot, int incarnation);

// What a row with this key and version holds.
struct TRowContent {
  int32_t Group = 0;
  std::string Name;
  std::string Body;   // never empty
  std::string Extra;  // empty = the field is null
};
TRowContent ContentFor(int32_t key, int32_t version);

// A row as read from the table.
struct TRow {
  int32_t Key = 0, Owner = 0, Version = 0, Group = 0;
  std::string Name, Body, Extra;
};
// Reads the current row; with blobs false Body and Extra stay empty.
TRow ReadRow(kelmar::TKELMARTable& table, bool blobs);
// Writes Version and everything derived from it into the row being edited.
void WriteRowContent(kelmar::TKELMARTable& table, int32_t key, int32_t version);
// Empty when the row is whole; else what differs.
std::string RowProblem(const TRow& row, bool blobs);

// Commit logs: one file per worker slot, one line per commit that returned,
// and before each delete a line saying it is about to be tried: a delete cut
// off by a kill may or may not have taken effect.
enum class TLogOp : char { Insert = 'I', Update = 'U', Delete = 'D', DeleteAttempt = 'X' };
std::string LogPath(const std::string& folder, int slot);
std::string LogLine(TLogOp op, int32_t key, int32_t version);

struct TCommitted {
  int32_t Version = 0;
  bool Deleted = false;
  int32_t DeleteAttempt = 0;  // the version the last delete tried would have logged
};
// The last committed state per key over every log in folder (a line cut off
// by a kill is ignored).
std::map<int32_t, TCommitted> ReadCommitted(const std::string& folder, int slots);

struct TVerification {
  size_t Rows = 0;                    // rows in the table
  size_t Expected = 0;                // keys whose last logged change leaves a row
  size_t Lost = 0;                    // logged rows missing, or older than logged
  size_t Damaged = 0;                 // logged rows whose content is not whole
  size_t Resurrected = 0;             // rows whose delete was logged
  size_t CutDeletes = 0;              // rows gone by a delete that did not return
  size_t Unlogged = 0;                // rows newer than their log: commits cut off before their log line
  size_t TornUnlogged = 0;            // of those, rows not whole (a change that never returned)
  std::vector<std::string> Problems;  // the first few, for the report
  bool Passed() const { return Lost == 0 && Damaged == 0 && Resurrected == 0; }
};
// Walks the whole table and compares it with the logs.
TVerification VerifyTable(const std::string& folder, const std::map<int32_t, TCommitted>& committed);

}  // namespace stress
