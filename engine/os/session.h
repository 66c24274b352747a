// Process-wide engine state: the current engine session, the engine lock,
// engine start-up and shutdown, and temporary table names.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "errors.h"
#include "memory_file.h"
#include "passwords.h"

namespace kelmar {

// One per dataset-layer session; InitializeEngine creates the default one.
class TFileSession {
 public:
  std::string PrivateDirectory;  // empty = current directory
  TMemoryFileList MemoryFiles;
  TPasswordList Passwords;
};

void InitializeEngine();  // no effect when already initialised
void ShutdownEngine();    // no effect when not initialised
bool EngineInitialized();

// 10758 when the engine is not initialised.
TFileSession& GetCurrentSession();
// Replaces the current session without checks (the dataset layer switches sessions).
void SetCurrentSession(TFileSession* session);

TFileSession* CreateFileSession();
void FreeFileSession(TFileSession* session);  // nothing for nullptr

// On the current session; 10758 when not initialised.
void SetPrivateDirectory(std::string_view directory);
std::string GetPrivateDirectory();

// Guards every memory-file operation and temporary-name generation.
std::recursive_mutex& EngineLock();

// Holds a table's password in the current session for the time of an
// operation that opens the table inside (creating, restructuring, cloning),
// when the session lacks it; an empty password does nothing.
class TSessionPasswordScope {
 public:
  explicit TSessionPasswordScope(std::string password);
  ~TSessionPasswordScope();
  TSessionPasswordScope(const TSessionPasswordScope&) = delete;
  TSessionPasswordScope& operator=(const TSessionPasswordScope&) = delete;

 private:
  std::string password_;
  bool added_ = false;
};

// The first directory + stem + n + ".DAT" that does not exist yet (as a disk
// file, or as a memory file of the current session when inMemory).
std::string MakeTemporaryTableName(bool inMemory);

}  // namespace kelmar
