// How the main window reaches its tables. The window works on the
// data-access base alone; a backend makes the table objects, points them at
// a folder and a table name, tells whether a table's file is there, creates
// the bookmark table, and tells damaged tables apart and repairs them. The
// engine's backend does this with its table class; tests use in-memory
// datasets.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

#include "dataset.h"

namespace app {

// What the repair of a damaged table did.
struct TTableRepairReport {
  enum class TOutcome {
    roRepaired,     // the table is consistent again
    roDamageLeft,   // mended, but the check afterwards still finds problems
    roNothingDone,  // nothing to repair: the table was consistent
    roRefused,      // not attempted, nothing changed (Reason says why)
    roStopped,      // stopped once the copies were made (Reason says why)
  };
  TOutcome Outcome = TOutcome::roRefused;
  QString Reason;
  QStringList Copies;         // the copies kept of the files as they were, file names
  QStringList ProblemsFound;  // the check before, one line each
  QStringList Changes;        // what was changed, one line each
  QStringList ProblemsLeft;   // the check afterwards
};

class TTableBackend {
 public:
  virtual ~TTableBackend() = default;

  // Closed table objects with their persistent fields.
  virtual std::unique_ptr<platform::TDataSet> MakeTopicsTable() = 0;
  virtual std::unique_ptr<platform::TDataSet> MakeBookmarkTable() = 0;
  // A closed table object whose fields come from the file it opens: the
  // source of an import.
  virtual std::unique_ptr<platform::TDataSet> MakeSourceTable() = 0;
  // Sets DatabaseName (folder, with its trailing '/') and TableName of a
  // closed table object.
  virtual void SetLocation(platform::TDataSet& table, const QString& folder, const QString& tableName) = 0;
  virtual bool TableExists(const QString& folder, const QString& tableName) = 0;
  // Whether a post that returned must survive a power cut, not only a crash
  // (each then waits for the disk, about a millisecond or two). The tables
  // are made durable; an import, posting row after row, lifts it meanwhile.
  virtual void SetDurable(platform::TDataSet& table, bool durable) = 0;
  // Creates the empty bookmark table in folder unless it exists.
  virtual void CreateBookmarkTable(const QString& folder) = 0;
  // Creates the empty topics table tableName in folder, replacing a table
  // of that name.
  virtual void CreateTopicsTable(const QString& folder, const QString& tableName) = 0;
  // Whether the open of a closed table object failed because its files are
  // damaged in a way a repair mends: not because they are missing, in use,
  // locked or barred, and not for damage no repair can undo (or a file that
  // is no table at all).
  virtual bool IsRepairableDamage(platform::TDataSet& table, const std::exception& openFailure) = 0;
  // Repairs the files of a closed table object after keeping copies of them;
  // progress is called with the percent done. The table must be open
  // nowhere else, or the repair is refused.
  virtual TTableRepairReport RepairTable(platform::TDataSet& table,
                                         const std::function<void(int percent)>& progress) = 0;
};

}  // namespace app
