// TFileContext: what a file handler reaches beyond its own file — the memory
// files of the engine session it works for, the lock that guards them, and
// the switch of injected I/O faults.
//
// A handler is given its context when it is made and keeps a copy; the
// dataset layer builds it from the engine session a table belongs to
// (TFileSession::FileContext), so that the file layer never asks which
// session is current. Whatever a context refers to outlives the handlers
// made with it.
#pragma once

#include <mutex>

#include "io_faults.h"
#include "memory_file.h"

namespace kelmar {

class TFileContext {
 public:
  // Finds the memory files when a handler needs them, for a context that
  // outlasts the sessions behind it (the engine's default session comes and
  // goes with InitializeEngine and ShutdownEngine); raises when there are none.
  using TMemoryFileFinder = TMemoryFileList& (*)();

  TFileContext(TMemoryFileList& memoryFiles, std::recursive_mutex& lock, TIoFaultSwitch& faults)
      : memoryFiles_(&memoryFiles), lock_(&lock), faults_(&faults) {}
  TFileContext(TMemoryFileFinder findMemoryFiles, std::recursive_mutex& lock, TIoFaultSwitch& faults)
      : findMemoryFiles_(findMemoryFiles), lock_(&lock), faults_(&faults) {}

  // Used only under Lock().
  TMemoryFileList& MemoryFiles() const { return memoryFiles_ ? *memoryFiles_ : findMemoryFiles_(); }
  std::recursive_mutex& Lock() const { return *lock_; }
  TIoFaultSwitch& Faults() const { return *faults_; }

 private:
  TMemoryFileList* memoryFiles_ = nullptr;
  TMemoryFileFinder findMemoryFiles_ = nullptr;
  std::recursive_mutex* lock_;
  TIoFaultSwitch* faults_;
};

}  // namespace kelmar
