// How the main window reaches its tables. The window works on the
// data-access base alone; a backend makes the table objects, points them at
// a folder and a table name, tells whether a table's file is there and
// creates the bookmark table. The engine's backend does this with its table
// class; tests use in-memory datasets.
#pragma once

#include <QString>

#include <memory>

#include "dataset.h"

namespace app {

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
  // Creates the empty bookmark table in folder unless it exists.
  virtual void CreateBookmarkTable(const QString& folder) = 0;
  // Creates the empty topics table tableName in folder, replacing a table
  // of that name.
  virtual void CreateTopicsTable(const QString& folder, const QString& tableName) = 0;
};

}  // namespace app
