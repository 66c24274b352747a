#include "restructure_files.h"

#include "errors.h"
#include "restructure_error.h"
#include "session.h"
#include "table_files.h"

namespace kelmar {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string Describe(std::exception_ptr failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Returns errNone for null and also for exceptions without an engine code, so errNone here does
// not prove success. ERestructureFilesError is caught too, so its code survives being wrapped
// again.
uint16_t CodeOf(std::exception_ptr failure) {
  if (!failure) return errNone;
  try {
    std::rethrow_exception(failure);
  } catch (const EKELMAREngineError& e) {
    return e.ErrorCode();
  } catch (const ERestructureFilesError& e) {
    return e.ErrorCode();
  } catch (...) {
    return errNone;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

std::string IndexFileName(const std::string& tableFile) { return ForceFileExtension(tableFile, ".IDX"); }

void TRestructureFiles::Step(const std::string& description) const {
  if (hook_) hook_(description);
}

std::string TRestructureFiles::TemporaryNameBeside(const std::string& tableFile) const {
  TFileSession& session = table_.Session();
  if (inMemory_) return MakeTemporaryTableName(session, true);
  return MakeTemporaryTableName(session, false, FolderOf(tableFile));
}

bool TRestructureFiles::Exists(const std::string& name) const {
  TFileHandler file(Context());
  file.SetInMemory(inMemory_);
  file.SetFileName(name);
  return file.FileExists();
}

void TRestructureFiles::Rename(const std::string& from, const std::string& to) const {
  Step("rename " + from + " to " + to);
  TFileHandler file(Context());
  file.SetInMemory(inMemory_);
  file.SetFileName(from);
  file.RenameFile(to);
}

void TRestructureFiles::Erase(const std::string& name) const {
  Step("erase " + name);
  TFileHandler file(Context());
  file.SetInMemory(inMemory_);
  file.SetFileName(name);
  file.EraseFile();
}

// The original must be erased before the copy can take its name. Whichever step fails, the content
// is still in the copy, which the exception names.
void TRestructureFiles::PutBack(const std::string& copy, const std::string& original) const {
  try {
    if (Exists(original)) Erase(original);
    Rename(copy, original);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    throw ERestructureFilesError(ERestructureFilesError::TState::OriginalInOtherFiles, CodeOf(failure),
                                 "The file " + original + " could not be restored (" + Describe(failure) +
                                     "); its original content is in " + copy);
  }
}

// Each pair is {copy, original}. A pair that fails is noted and the loop goes on, so one stuck
// file does not keep the others from being restored. A normal return means everything is back, and
// reporting the failure is left to the caller. The exception carries that failure's code; the
// first restore error appears in the text alone.
void TRestructureFiles::PutBackAll(const std::vector<std::pair<std::string, std::string>>& moves,
                                   const std::string& tableFile, std::exception_ptr failure) const {
  std::vector<std::string> unrestored;
  std::exception_ptr first;
  for (const auto& [copy, original] : moves) {
    try {
      if (Exists(original)) Erase(original);
      Rename(copy, original);
    } catch (...) {
      if (!first) first = std::current_exception();
      unrestored.push_back("the original " + original + " is in " + copy);
    }
  }
  if (unrestored.empty()) return;
  throw ERestructureFilesError(ERestructureFilesError::TState::OriginalInOtherFiles, CodeOf(failure),
                               "Restructuring " + tableFile + " failed (" + Describe(failure) +
                                   ") and its files could not all be restored (" + Describe(first) +
                                   "): " + JoinLines(unrestored));
}

void TRestructureFiles::EraseLeftovers(const std::vector<std::string>& names, const std::string& tableFile) const {
  std::vector<std::string> remaining;
  std::exception_ptr first;
  for (const std::string& name : names) {
    try {
      if (Exists(name)) Erase(name);
    } catch (...) {
      if (!first) first = std::current_exception();
      remaining.push_back(name);
    }
  }
  if (remaining.empty()) return;
  throw ERestructureFilesError(ERestructureFilesError::TState::RestructuredWithLeftovers, CodeOf(first),
                               tableFile +
                                   " was restructured, but these files of its old state could not be "
                                   "erased (" +
                                   Describe(first) + "): " + JoinLines(remaining));
}

// oldFiles pairs with aside, and newFiles with targets, by position, so the paired lists need
// matching lengths. All old files move away before a new one moves in, because a target may be a
// name just vacated.
void TRestructureFiles::Exchange(const std::string& tableFile, const std::vector<std::string>& oldFiles,
                                 const std::vector<std::string>& aside, const std::vector<std::string>& newFiles,
                                 const std::vector<std::string>& targets, bool keepBackups) const {
  if (keepBackups) {
    // The backups of an earlier restructure give way to this one's.
    for (const std::string& name : aside)
      if (Exists(name)) Erase(name);
  }
  struct TMove {
    std::string From, To;
  };
  std::vector<TMove> done;
  try {
    for (size_t i = 0; i < oldFiles.size(); ++i) {
      Rename(oldFiles[i], aside[i]);
      // Recorded after the rename succeeded, so the undo never reverses a move that did not
      // happen.
      done.push_back({oldFiles[i], aside[i]});
    }
    for (size_t i = 0; i < newFiles.size(); ++i) {
      Rename(newFiles[i], targets[i]);
      done.push_back({newFiles[i], targets[i]});
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    std::vector<std::string> misplaced;
    std::exception_ptr undoFailure;
    // Undone last to first, since new files must leave the target names before old ones return.
    // After T.DAT to T.DBK and N.DAT to T.DAT, T.DAT first goes back to N.DAT, then T.DBK to
    // T.DAT.
    while (!done.empty()) {
      const TMove move = done.back();
      done.pop_back();
      try {
        Rename(move.To, move.From);
      } catch (...) {
        if (!undoFailure) undoFailure = std::current_exception();
        misplaced.push_back(move.From + " is in " + move.To);
      }
    }
    // Everything is back in place, so the first exception goes on with its own type.
    if (misplaced.empty()) std::rethrow_exception(failure);
    throw ERestructureFilesError(ERestructureFilesError::TState::OriginalInOtherFiles, CodeOf(failure),
                                 "Restructuring " + tableFile + " failed while its files were exchanged (" +
                                     Describe(failure) + ") and they could not all be put back (" +
                                     Describe(undoFailure) + "): " + JoinLines(misplaced));
  }
  // Outside the try block, so a failed erase does not undo a completed exchange.
  if (!keepBackups) EraseLeftovers(aside, tableFile);
}

// --- Saved regions ---------------------------------------------------------------

void TSavedRegions::Save(TFileHandler& file, uint32_t offset, uint32_t length) {
  TRegion region;
  region.File = file.FileName();
  region.Offset = offset;
  region.Bytes.resize(length);
  file.SeekFile(static_cast<int32_t>(offset), 0);
  const uint32_t read = file.ReadBytes(region.Bytes.data(), length, true);
  // A short read keeps just the bytes obtained: 100 requested and 60 read leave a region of 60,
  // and PutBack writes no padding.
  region.Bytes.resize(read);
  regions_.push_back(std::move(region));
}

void TSavedRegions::PutBack(const TRestructureFiles& files, bool inMemory, std::exception_ptr failure) const {
  std::vector<std::string> unrestored;
  std::exception_ptr first;
  for (const TRegion& region : regions_) {
    if (region.Bytes.empty()) continue;
    try {
      files.Step("write back " + region.File);
      TFileHandler file(files.Context());
      file.SetInMemory(inMemory);
      file.SetFileName(region.File);
      file.SetExclusive(true);
      file.OpenFile();
      struct Closer {
        TFileHandler& file;
        ~Closer() {
          try {
            file.CloseFile();
          } catch (...) {
          }
        }
      } closer{file};
      file.SeekFile(static_cast<int32_t>(region.Offset), 0);
      file.WriteBytes(region.Bytes.data(), static_cast<uint32_t>(region.Bytes.size()));
    } catch (...) {
      if (!first) first = std::current_exception();
      unrestored.push_back(region.File);
    }
  }
  if (unrestored.empty()) return;
  throw ERestructureFilesError(ERestructureFilesError::TState::OriginalInOtherFiles, CodeOf(failure),
                               "Writing the new descriptors failed (" + Describe(failure) +
                                   ") and the old ones could not be written back (" + Describe(first) +
                                   "): " + JoinLines(unrestored));
}

// --- Temporary table ----------------------------------------------------------------

TTemporaryTable::~TTemporaryTable() {
  if (released_) return;
  try {
    table_.CloseFile();
  } catch (...) {
    // It is erased below; what it could not write does not matter.
  }
  const std::string name = table_.FileName();
  if (name.empty()) return;
  for (const std::string& file : TableFileNames(name)) {
    try {
      if (files_.Exists(file)) files_.Erase(file);
    } catch (...) {
      // A temporary file that cannot be erased holds nothing of the table.
    }
  }
}

}  // namespace kelmar
