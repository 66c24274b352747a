// Small builders for table definitions and raw file access in the data tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "data_file.h"
#include "errors.h"

namespace kelmar::testing_data {

inline uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKELMAREngineError& e) {
    return e.ErrorCode();
  }
  return errNone;
}

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKELMAREngineError& e) {
    return e.what();
  }
  return {};
}

inline TFieldDescriptor MakeField(uint16_t number, std::string name, uint8_t type, uint8_t size = 0,
                                  uint8_t subType = estNone) {
  TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = std::move(name);
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

inline TIndexDescriptor MakeIndex(std::string name, std::initializer_list<uint16_t> fields, bool unique = false) {
  TIndexDescriptor index;
  index.Name = std::move(name);
  index.Unique = unique;
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

// Fields 1..n of d, the primary index on field 1.
inline TTableDefinition MakeDefinition(std::vector<TFieldDescriptor> fields) {
  TTableDefinition d;
  d.Fields = std::move(fields);
  d.Indexes = {MakeIndex("", {1})};
  return d;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kelmar::testing_data
