// The table's own creation and restructuring, from the definitions it keeps
// (table_creation.h); the data file does the work.
#include "kelmar_table.h"

#include "data_file.h"
#include "db_error.h"
#include "kelmar_session.h"
#include "messages.h"
#include "table_files.h"

namespace kelmar {

using namespace platform;

void TKELMARTable::CreateTableFromDefs() {
  CheckInactive();
  TFieldDefs& defs = FieldDefs();
  // Definitions taken from the persistent fields go again if creating fails.
  bool filledHere = false;
  if (defs.Empty()) {
    for (size_t i = 0; i < FieldCount(); ++i) {
      const TField& field = Fields(i);
      if (field.FieldKind() != TFieldKind::fkData) continue;
      defs.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
      filledHere = true;
    }
  }
  try {
    TTableDefinition definition;
    definition.FirstUserNumber = 1;
    definition.SecondUserNumber = 0;
    definition.BlobBlockSize = kDefaultBlobBlockSize;
    definition.RequirePrimaryIndexFields = true;
    for (size_t i = 0; i < defs.Count(); ++i)
      definition.Fields.push_back(MakeFieldDescriptor(defs[i].Name, defs[i].DataType, defs[i].Size, defs[i].Required,
                                                      static_cast<uint16_t>(i + 1)));
    const auto numberOf = [&defs](const std::string& name) {
      return static_cast<uint16_t>(defs.IndexOf(defs.FieldNamed(name).Name) + 1);
    };
    for (const TIndexDef& index : IndexDefs())
      definition.Indexes.push_back(MakeIndexDescriptor(index.Name, index.Fields, index.Options, 0, numberOf));

    TDatabaseUseScope use(*this, duFileMaintenance);
    TDataFile file(TableFileSession());
    ConfigureFile(file);
    file.SetReadOnly(false);
    file.SetExclusive(true);
    TKELMARSessionScope scope(TableSession());
    // A journal of the name describes the files about to be replaced. Rolled
    // back and gone first, it can never be taken for the new files' own,
    // and a creation that fails leaves the old table as an opener would.
    RecoverJournal(file.Context(), file.FileName(), file.InMemory());
    file.CreateTable(definition);
    // One written in between, before the old files were replaced, is stale.
    DropJournal(file.Context(), file.FileName(), file.InMemory());
  } catch (...) {
    if (filledHere) defs.Clear();
    throw;
  }
}

TRestructureResult TKELMARTable::RestructureTable(int16_t languageId, uint16_t sortId, uint16_t firstUserNumber,
                                                  int16_t secondUserNumber, bool encrypted, const std::string& password,
                                                  const std::string& description, uint16_t blobBlockSize,
                                                  bool noBackups) {
  CheckInactive();
  TRestructureDefinition definition;
  definition.LanguageId = languageId;
  definition.SortId = sortId;
  definition.FirstUserNumber = firstUserNumber;
  definition.SecondUserNumber = secondUserNumber;
  definition.Encrypted = encrypted;
  definition.Password = password;
  definition.Description = description.substr(0, kMaxTableDescriptionLength);
  definition.BlobBlockSize = blobBlockSize;
  definition.NoBackups = noBackups;
  const TRestructureFieldDefs& fields = restructureFieldDefs_;
  for (size_t i = 0; i < fields.DefinitionCount(); ++i) {
    const TRestructureFieldDef& def = fields[i];
    TFieldDescriptor field =
        MakeFieldDescriptor(def.Name, def.DataType, def.Size, def.Required, static_cast<uint16_t>(def.FieldNo));
    field.DefaultValue = def.DefaultValue.substr(0, kMaxValueTextLength);
    field.MinValue = def.MinValue.substr(0, kMaxValueTextLength);
    field.MaxValue = def.MaxValue.substr(0, kMaxValueTextLength);
    field.Description = def.Description.substr(0, kMaxFieldDescriptionLength);
    definition.Fields.push_back(field);
  }
  const auto numberOf = [&fields](const std::string& name) {
    return static_cast<uint16_t>(fields.FindDefinition(name).FieldNo);
  };
  for (size_t i = 0; i < restructureIndexDefs_.DefinitionCount(); ++i) {
    const TRestructureIndexDef& def = restructureIndexDefs_[i];
    definition.Indexes.push_back(MakeIndexDescriptor(def.Name, def.Fields, def.Options, def.KeyPacking, numberOf));
  }
  definition.OnProgress = [this](uint32_t current, uint16_t percent) {
    if (OnRestructureProgress) OnRestructureProgress(*this, static_cast<int32_t>(current), percent);
  };
  // The data file reads both answers back whether or not a handler is set.
  definition.OnDataLost = [this](TDataLossCause cause, const std::string& context, bool& carryOn, bool& stop) {
    if (OnDataLost) OnDataLost(*this, cause, context, carryOn, stop);
  };

  TDatabaseUseScope use(*this, duFileMaintenance);
  TKELMARSession* session = &TableSession();
  TDataFile file(TableFileSession());
  ConfigureFile(file);
  file.SetReadOnly(false);
  file.SetExclusive(true);
  file.SetPasswordEvent([session] { return session->RequestPassword(); });
  TKELMARSessionScope scope(*session);
  const TRestructureResult result = kelmar::RestructureTable(file, definition);
  // What was read from the files describes the old structure.
  PropertyChanged();
  return result;
}

}  // namespace kelmar
