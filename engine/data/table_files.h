// A table's files as one set: the data, index and BLOB files and the undo
// journal beside them (undo_journal.h).
//
// A journal describes the bytes of exactly these files: beside any others it
// would, when valid, roll bytes of another table into them. So whatever
// replaces, rebuilds or erases the files of a table settles its journal too:
//   RecoverJournal   before the files are replaced or rebuilt: a valid
//                    journal is rolled back, as the next opener would, and
//                    the journal file goes
//   DropJournal      after the files a journal may describe were replaced:
//                    it goes without being rolled back
//   EraseTableFiles  all four go
// The journal steps hold the table's data file exclusively meanwhile, so
// that no other program is in a change that writes the journal.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "file_context.h"

namespace kelmar {

// The names of table (with or without an extension): .DAT, .IDX, .BLB, .JNL.
std::array<std::string, 4> TableFileNames(std::string_view table);

// Rolls a valid journal of the table back over its files, syncs them, marks
// the journal invalid and erases it; a journal in any other state is erased
// as it is. Raises errAccessDenied (with the data file's name) when another
// user has the table open. Nothing when there is no journal or no data file.
// Returns whether a change was rolled back.
bool RecoverJournal(const TFileContext& context, std::string_view table, bool inMemory);

// Erases the table's journal without rolling it back. Leaves it when another
// user has the table open: the journal is then that user's. Returns whether a
// journal was erased.
bool DropJournal(const TFileContext& context, std::string_view table, bool inMemory);

// Erases each file of the table that exists, the data file first: a failure
// half way leaves no table rather than one without its journal.
void EraseTableFiles(const TFileContext& context, std::string_view table, bool inMemory);

}  // namespace kelmar
