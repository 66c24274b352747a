// Process-wide engine state: the current engine session, the engine lock,
// engine start-up and shutdown, and temporary table names.
//
// Only the dataset layer switches or asks for the current session; the file
// and data layers work with the session (or its file context) they were made
// for.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "errors.h"
#include "file_context.h"
#include "memory_file.h"
#include "passwords.h"

namespace kelmar {

// One per dataset-layer session; InitializeEngine creates the default one.
class TFileSession {
 public:
  std::string PrivateDirectory;  // empty = current directory
  TMemoryFileList MemoryFiles;
  TPasswordList Passwords;

  // For the handlers of this session's files: its memory files, the engine
  // lock and the process-wide fault switch.
  TFileContext FileContext();
};

void InitializeEngine();  // no effect when already initialised
void ShutdownEngine();    // no effect when not initialised
bool EngineInitialized();

// 10758 when the engine is not initialised.
TFileSession& GetCurrentSession();
// Replaces the current session without checks (the dataset layer switches sessions).
void SetCurrentSession(TFileSession* session);
// The one InitializeEngine made, whichever is current; 10758 when not initialised.
TFileSession& DefaultFileSession();
// The context of handlers made without one: the memory files of the default
// session of the moment (10758 when the engine is not initialised, as the
// handler uses them), the engine lock and the process-wide fault switch.
const TFileContext& DefaultFileContext();

TFileSession* CreateFileSession();
void FreeFileSession(TFileSession* session);  // nothing for nullptr

// On the current session; 10758 when not initialised.
void SetPrivateDirectory(std::string_view directory);
std::string GetPrivateDirectory();

// Guards every memory-file operation and temporary-name generation.
std::recursive_mutex& EngineLock();

// Holds a table's password in its session for the time of an operation that
// opens the table inside (creating, restructuring, cloning), when the session
// lacks it; an empty password does nothing.
class TSessionPasswordScope {
 public:
  TSessionPasswordScope(TFileSession& session, std::string password);
  ~TSessionPasswordScope();
  TSessionPasswordScope(const TSessionPasswordScope&) = delete;
  TSessionPasswordScope& operator=(const TSessionPasswordScope&) = delete;

 private:
  TFileSession& session_;
  std::string password_;
  bool added_ = false;
};

// The first directory + stem + n + ".DAT" that does not exist yet (as a disk
// file, or as a memory file of the session when inMemory); the directory is
// the session's private one.
std::string MakeTemporaryTableName(TFileSession& session, bool inMemory);
// The same in folder instead (empty: the current directory for a disk file).
std::string MakeTemporaryTableName(TFileSession& session, bool inMemory, std::string_view folder);
// The same in the current session; 10758 when not initialised.
std::string MakeTemporaryTableName(bool inMemory);

}  // namespace kelmar
