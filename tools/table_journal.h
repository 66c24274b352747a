// kbtool's view of the undo journal beside a table: what state it is in, in
// words check, info and repair share.
//
// Only a valid ("hot") journal means anything: a change was interrupted and
// the journal holds its undo. An invalid one is left over from a change that
// finished; a torn one (its header or a record failing its check) was never
// counted on by the change that wrote it, so both are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kbtool {

struct TJournalState {
  enum TKind { None, Invalid, Torn, Hot };
  TKind Kind = None;
  std::string FileName;  // as found on disk; the expected name when there is none
  // Hot only.
  size_t PreImages = 0;
  std::array<uint64_t, 3> OldSizes{};  // .DAT, .IDX, .BLB; UINT64_MAX for a file the table did not have
};

// Reads the journal of the table dataPath names; nothing is written. Engine
// failures reading it pass through.
TJournalState ReadJournalState(const std::string& dataPath);

// One line: "none", "invalid (...)", "torn (...)" or "hot: ...".
std::string DescribeJournal(const TJournalState& state);

// check's line for a hot journal.
std::string HotJournalNotice(const TJournalState& state);

}  // namespace kbtool
