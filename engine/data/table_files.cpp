#include "table_files.h"

#include <memory>

#include "errors.h"
#include "file_handler.h"
#include "index_file.h"
#include "undo_journal.h"

namespace kelmar {

namespace {

enum : size_t { kData, kIndex, kBlob, kJournal };

std::unique_ptr<TFileHandler> Handler(const TFileContext& context, const std::string& name, bool inMemory) {
  auto file = std::make_unique<TFileHandler>(context);
  file->SetInMemory(inMemory);
  file->SetFileName(name);
  return file;
}

// Opens file exclusively when it exists; false when it does not.
bool Hold(TFileHandler& file) {
  if (!file.FileExists()) return false;
  file.SetExclusive(true);
  file.OpenFile();
  return true;
}

}  // namespace

std::array<std::string, 4> TableFileNames(std::string_view table) {
  return {ForceFileExtension(table, ".DAT"), ForceFileExtension(table, ".IDX"), ForceFileExtension(table, ".BLB"),
          TUndoJournal::FileNameFor(table)};
}

bool RecoverJournal(const TFileContext& context, std::string_view table, bool inMemory) {
  const std::array<std::string, 4> names = TableFileNames(table);
  TUndoJournal journal(context, names[kJournal], inMemory);
  if (!journal.Exists()) return false;
  std::array<std::unique_ptr<TFileHandler>, TUndoJournal::kFileCount> files;
  TUndoJournal::TFiles handlers{};
  for (size_t i = 0; i < files.size(); ++i) {
    files[i] = Handler(context, names[i], inMemory);
    if (Hold(*files[i])) handlers[i] = files[i].get();
    // Without its data file the journal is nobody's to roll back.
    if (i == kData && !handlers[i]) return false;
  }
  journal.SetDurable(true);
  const bool rolledBack = journal.RollBack(handlers);
  if (rolledBack) {
    for (TFileHandler* file : handlers)
      if (file) file->FlushFile();
    journal.Invalidate();
  }
  journal.Erase();
  return rolledBack;
}

bool DropJournal(const TFileContext& context, std::string_view table, bool inMemory) {
  const std::array<std::string, 4> names = TableFileNames(table);
  TUndoJournal journal(context, names[kJournal], inMemory);
  if (!journal.Exists()) return false;
  std::unique_ptr<TFileHandler> data = Handler(context, names[kData], inMemory);
  try {
    Hold(*data);
  } catch (const EKELMAREngineError& e) {
    if (e.ErrorCode() == errAccessDenied) return false;
    throw;
  }
  return journal.Erase();
}

void EraseTableFiles(const TFileContext& context, std::string_view table, bool inMemory) {
  for (const std::string& name : TableFileNames(table)) {
    std::unique_ptr<TFileHandler> file = Handler(context, name, inMemory);
    if (file->FileExists()) file->EraseFile();
  }
}

}  // namespace kelmar
