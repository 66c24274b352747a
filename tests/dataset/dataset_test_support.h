// Table files for the dataset tests, made with the data file itself: the
// browser's topics and bookmark tables and small variations of them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "data_file.h"
#include "engine_error_code.h"
#include "errors.h"
#include "kelmar_session.h"

namespace kelmar::testing_dataset {

inline TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t size = 0,
                              uint8_t subType = estNone) {
  TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = std::move(name);
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

inline TIndexDescriptor Index(std::string name, std::initializer_list<uint16_t> fields, bool unique = false,
                              bool caseInsensitive = false) {
  TIndexDescriptor index;
  index.Name = std::move(name);
  index.Unique = unique;
  index.CaseInsensitive = caseInsensitive;
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

// Parent, ID, Sequence, Status, Topic, Notes, Modified, Content, Example, Code;
// primary index on ID, "ParentTopic" on Parent and Sequence.
inline TTableDefinition TopicsDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "Parent", etInteger),
              Field(2, "ID", etInteger),
              Field(3, "Sequence", etInteger),
              Field(4, "Status", etInteger),
              Field(5, "Topic", etString, 250),
              Field(6, "Notes", etBlob, 0, estMemo),
              Field(7, "Modified", etDate),
              Field(8, "Content", etBlob, 0, estMemo),
              Field(9, "Example", etBlob, 0, estMemo),
              Field(10, "Code", etBlob, 0, estMemo)};
  d.Indexes = {Index("", {2}, true), Index("ParentTopic", {1, 3}, false, true)};
  return d;
}

// ID (auto-increment), TopicID (word), Topic, Note; primary index on ID.
inline TTableDefinition BookmarkDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "ID", etInteger, 0, estAutoInc), Field(2, "TopicID", etWord), Field(3, "Topic", etString, 100),
              Field(4, "Note", etString, 100)};
  d.Indexes = {Index("", {1}, true)};
  return d;
}

// The fixture makes files before any table opens, so it starts the engine itself.
inline void CreateTable(const std::string& path, const TTableDefinition& definition) {
  DefaultSession().SetActive(true);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(definition);
}

using ::kelmar::CodeOf;

inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace kelmar::testing_dataset
