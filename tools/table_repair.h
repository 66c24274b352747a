// kbtool repair: brings a damaged table back to one that kbtool check passes,
// rebuilding what its records determine, after keeping a copy of its files.
//
// Rebuilt or mended:
//  - the data file's slot count: the header's next record number follows the
//    file; a slot cut short at the end is completed and marked deleted; a
//    slot the header never counted (an insertion that did not finish) is kept
//    when it holds a record of its own slot, else marked deleted. The
//    version byte is set to 3;
//  - a record slot that cannot be read (status byte or a null flag neither 0
//    nor 1) is marked deleted; an active record's own slot number is set, a
//    null value's stray bytes are zeroed;
//  - every BLOB chain is followed: a reference whose chain is damaged (outside
//    the file, shared, looping, of another owner, lengths or links that
//    disagree) is cleared; the BLOB file's free list then holds every block no
//    value holds;
//  - the free chain of deleted slots;
//  - the index file, made anew from the records: every index from its
//    definition, the system index and the record count. The definitions come
//    from the old index header, or, when it cannot be read, from the ones
//    given; a record whose key a unique index already holds is deleted.
// The field descriptors cannot be derived: a table whose descriptors are
// damaged is refused, so are encrypted tables and tables whose index header
// is unreadable when no definition is given.
//
// A valid undo journal beside the table (an interrupted change) is handled
// first: the files and the journal are copied as below, the change is rolled
// back, the files synced and the journal invalidated. The rollback can be
// repeated, so a repair cut short during it is finished by the next one.
//
// The table must be open nowhere else: its files are opened exclusively (the
// engine's share locks), which fails while another program holds them. Copies
// of the files and of the journal, when there is one, as they were go to the
// names with ".bak" added (".bak2", ...
// when those are taken); the restructuring backups ".DBK", ".IBK" and ".BBK"
// are never touched. A table that passes the check is left as it is, and no
// copy is made.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kbtool {

// The repair was not attempted: the table is in use, encrypted, its
// descriptors are damaged, or its index definitions are lost and none was
// given. Nothing was changed.
class ERepairRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One index as the command line gives it: "NAME:FIELD,FIELD[:unique]
// [:nocase][:descending][:compress=N]", the primary index as a list of
// fields. Field names are matched without regard to case.
struct TGivenIndex {
  std::string Name;
  std::vector<std::string> Fields;
  bool Unique = false;
  bool CaseInsensitive = false;
  bool Descending = false;
  uint8_t Compression = 0;
};

// Index definitions for a table whose index header cannot be read.
struct TGivenIndexDefinitions {
  std::vector<std::string> PrimaryFields;  // empty: the table has no primary index
  std::vector<TGivenIndex> Secondary;
  // Given by a program that always passes its own, not by the user: the
  // report does not say that they went unused.
  bool Fallback = false;
};

// Parses "FIELD,FIELD" and "NAME:FIELD,...[:option]..."; std::invalid_argument
// with the reason for anything else.
std::vector<std::string> ParseFieldList(const std::string& text);
TGivenIndex ParseGivenIndex(const std::string& text);

// The rollback of a change that a valid undo journal beside the table says
// was interrupted.
struct TJournalRecovery {
  std::string Journal;
  std::vector<std::string> Copies;  // of the table's files and the journal as they were
  std::vector<std::string> Done;    // pre-images put back, files cut, one line each
  // Why the rollback stopped; the journal is still valid, and the next
  // repair finishes the rollback.
  std::string Failure;
};

struct TRepairReport {
  std::optional<TJournalRecovery> Recovery;  // nothing when there was no valid journal
  std::vector<std::string> ProblemsFound;    // kbtool check before, one line each
  std::vector<std::string> Copies;           // the copies kept of the old files
  std::vector<std::string> Changes;          // what the repair changed, one line each
  std::vector<std::string> ProblemsLeft;     // kbtool check afterwards
  // Why the repair stopped once the copies were made; the copies are then
  // the way back.
  std::string Failure;
  bool Clean() const { return ProblemsFound.empty(); }
};

// Why RepairTable would refuse the table as its files are now, for what
// cannot be derived (the data file's header and field descriptors, lost
// index definitions when none are given, encryption) or because its files
// cannot be read; nothing when a repair can go ahead. Reads the files shared
// under the table's read lock and changes nothing, so that a program can
// tell before it offers a repair whether one can help. The files are judged
// as they are: a valid undo journal beside them is not rolled back for it.
std::optional<std::string> RepairObstacle(const std::string& dataPath,
                                          const std::optional<TGivenIndexDefinitions>& definition);

// How far the repair has come, in percent, rising, each value once: between
// its steps (the rollback, the check, the copies, the records, the BLOB
// file, the index file, the check afterwards), while the index file is
// rebuilt, and with 100 once it is over, also when it is refused.
using TRepairProgress = std::function<void(int percent)>;

// Raises ERepairRefused (nothing changed), or the failure that kept it from
// reading the files before any copy was made.
TRepairReport RepairTable(const std::string& dataPath, const std::optional<TGivenIndexDefinitions>& definition,
                          const TRepairProgress& progress = {});

}  // namespace kbtool
