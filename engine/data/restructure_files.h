// The file work of restructuring: temporary names beside the table, the
// exchange of old and new files with its undoing, putting backups back, and
// the temporary table that is erased on every exit but success.
//
// Every rename, erase and copy goes through Step() first, so that a test can
// make any one of them fail. A step that fails is undone where it can be;
// when undoing fails as well, ERestructureFilesError says where the data is,
// and nothing holding original data is erased.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data_file.h"

namespace kelmar {

std::string IndexFileName(const std::string& tableFile);

class TRestructureFiles {
 public:
  // For the files of table, in its session and the place (disk or memory) it is in now.
  TRestructureFiles(const TDataFile& table, std::function<void(const std::string&)> hook)
      : table_(table), inMemory_(table.InMemory()), hook_(std::move(hook)) {}

  void Step(const std::string& description) const;
  // A ".DAT" name no file has yet, in the table's own folder, so that the
  // renames of the exchange never cross file systems; in memory, the
  // session's temporary name.
  std::string TemporaryNameBeside(const std::string& tableFile) const;
  bool Exists(const std::string& name) const;
  void Rename(const std::string& from, const std::string& to) const;
  void Erase(const std::string& name) const;

  // copy takes original's place (original erased first). Raises
  // ERestructureFilesError when that fails.
  void PutBack(const std::string& copy, const std::string& original) const;
  // Each (copy, original) pair put back after failure; every pair is tried.
  // Raises ERestructureFilesError naming what could not be put back.
  void PutBackAll(const std::vector<std::pair<std::string, std::string>>& moves, const std::string& tableFile,
                  std::exception_ptr failure) const;
  // Erases what exists of names after a successful restructure; raises
  // ERestructureFilesError (RestructuredWithLeftovers) naming what remains.
  void EraseLeftovers(const std::vector<std::string>& names, const std::string& tableFile) const;

  // Moves oldFiles[i] to aside[i] (with keepBackups, an existing aside file
  // is erased first), then newFiles[i] to targets[i]; without keepBackups the
  // aside files are erased at the end. A failed step undoes the moves made,
  // newest first, and passes its failure on.
  void Exchange(const std::string& tableFile, const std::vector<std::string>& oldFiles,
                const std::vector<std::string>& aside, const std::vector<std::string>& newFiles,
                const std::vector<std::string>& targets, bool keepBackups) const;

  // What the handlers of the table's files work with.
  const TFileContext& Context() const { return table_.Context(); }

 private:
  const TDataFile& table_;
  bool inMemory_;
  std::function<void(const std::string&)> hook_;
};

// Byte ranges of open files, kept to be written back over a write that
// failed halfway.
class TSavedRegions {
 public:
  void Save(TFileHandler& file, uint32_t offset, uint32_t length);
  // Writes every saved range back through a handle of its own (the table
  // closed). Raises ERestructureFilesError when that fails.
  void PutBack(const TRestructureFiles& files, bool inMemory, std::exception_ptr failure) const;

 private:
  struct TRegion {
    std::string File;
    uint32_t Offset = 0;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TRegion> regions_;
};

// Erases a temporary table's files on destruction unless released.
class TTemporaryTable {
 public:
  TTemporaryTable(TDataFile& table, const TRestructureFiles& files) : table_(table), files_(files) {}
  ~TTemporaryTable();
  TTemporaryTable(const TTemporaryTable&) = delete;
  TTemporaryTable& operator=(const TTemporaryTable&) = delete;
  void Release() { released_ = true; }

 private:
  TDataFile& table_;
  const TRestructureFiles& files_;
  bool released_ = false;
};

}  // namespace kelmar
