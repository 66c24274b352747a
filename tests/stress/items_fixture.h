// The small shared table the fault tests change, made once per test
// program and copied afresh for each run: Key (a unique index), Grp and
// Name (the index ByGroup), Body (a memo in blocks of 64 bytes), with some
// rows deleted so that their slots and blocks are there to reuse.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data_file.h"
#include "kelmar_blob_stream.h"
#include "kelmar_session.h"
#include "kelmar_table.h"
#include "temp_dir.h"

namespace kelmar::testing_items {

struct TItemRow {
  std::string Name, Body;
  bool operator==(const TItemRow&) const = default;
};
using TItemRows = std::map<int, TItemRow>;

inline TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0,
                              uint8_t subType = estNone) {
  TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = name;
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

inline void ConfigureItems(TKELMARTable& table, const std::string& folder) {
  table.SetDatabaseName(folder + "/");
  table.SetTableName("Items.DAT");
  // A lock attempt that fails is tried again at once.
  table.SetLockWaitTime(1);
}

inline std::string ReadBody(TKELMARTable& table) {
  auto stream = table.OpenBlobStream(table.FieldNamed("Body"), platform::TBlobStreamMode::bmRead);
  auto bytes = stream->ReadAll();
  return std::string(bytes.begin(), bytes.end());
}

// Grp is key % groups.
inline void WriteItemRow(TKELMARTable& table, int key, int groups, const TItemRow& row) {
  table.FieldNamed("Key").SetAsInteger(key);
  table.FieldNamed("Grp").SetAsInteger(key % groups);
  table.FieldNamed("Name").SetAsString(row.Name);
  auto stream = table.OpenBlobStream(table.FieldNamed("Body"), platform::TBlobStreamMode::bmWrite);
  stream->WriteBuffer(row.Body.data(), row.Body.size());
}

inline TItemRows ReadItemRows(const std::string& folder) {
  TKELMARTable table;
  ConfigureItems(table, folder);
  table.Open();
  TItemRows rows;
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext())
    rows[table.FieldNamed("Key").AsInteger()] = {table.FieldNamed("Name").AsString(), ReadBody(table)};
  table.Close();
  return rows;
}

struct TItemsShape {
  int Rows = 0;                        // keys 1 to Rows
  int Groups = 1;                      // Grp is key % Groups
  bool CaseInsensitiveGroups = false;  // ByGroup compares names without regard to case
  std::vector<int> Deleted;            // keys deleted once all are in
  std::function<TItemRow(int key)> First;
};

class TItemsTemplate {
 public:
  explicit TItemsTemplate(const TItemsShape& shape) {
    DefaultSession().SetActive(true);
    TTableDefinition definition;
    definition.Fields = {Field(1, "Key", etInteger), Field(2, "Grp", etInteger), Field(3, "Name", etString, 20),
                         Field(4, "Body", etBlob, 0, estMemo)};
    TIndexDescriptor primary, byGroup;
    primary.Unique = true;
    primary.FieldNumbers[primary.FieldCount++] = 1;
    byGroup.Name = "ByGroup";
    byGroup.CaseInsensitive = shape.CaseInsensitiveGroups;
    byGroup.FieldNumbers[byGroup.FieldCount++] = 2;
    byGroup.FieldNumbers[byGroup.FieldCount++] = 3;
    definition.Indexes = {primary, byGroup};
    definition.BlobBlockSize = 64;
    {
      TDataFile file;
      file.SetFileName(dir_.File("Items.DAT"));
      file.SetExclusive(true);
      file.CreateTable(definition);
    }
    TKELMARTable table;
    ConfigureItems(table, dir_.path());
    table.Open();
    for (int key = 1; key <= shape.Rows; ++key) {
      table.BeginAppend();
      WriteItemRow(table, key, shape.Groups, shape.First(key));
      table.PostRecord();
    }
    for (int key : shape.Deleted) {
      table.LocateValues("Key", key, 0);
      table.DeleteRecord();
    }
    table.Close();
    rows_ = ReadItemRows(dir_.path());
  }

  void CopyTo(const std::string& folder) const {
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
      std::filesystem::copy_file(dir_.File(std::string("Items") + ext), folder + "/Items" + ext,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  const TItemRows& Rows() const { return rows_; }

 private:
  testing_support::TempDir dir_;
  TItemRows rows_;
};

}  // namespace kelmar::testing_items
