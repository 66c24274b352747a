// Small builders for table definitions and raw file access in the data tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data_file.h"
#include "engine_error_code.h"
#include "errors.h"
#include "restructure.h"

namespace kelmar::testing_data {

using ::kelmar::CodeOf;

// Only the engine's own exception is caught, so any other type escapes and fails the calling test.
// An empty result normally means the action finished without an engine error.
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
  // FieldCount serves as the write position, so it has to start at zero: {2, 5} stores 2 at
  // position 0 and 5 at position 1, and leaves the count at 2.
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
  // Binary mode and the unformatted iterator keep every byte, whitespace included. A file that
  // cannot be opened gives an empty vector, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters when a shorter snapshot replaces a longer file, since leftover bytes at the
  // end would break byte-for-byte comparisons.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// How a test opens a table object.
struct TTableOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Strict = false;
  bool ForceBufferFlush = false;
  uint8_t LockRetryCount = 15;
  uint16_t LockWaitTime = 100;
};

// All settings are applied before OpenFile so that they govern the opening itself. If it throws,
// the unique_ptr destroys the table and the exception reaches the caller.
inline std::unique_ptr<TDataFile> OpenTable(const std::string& path, const TTableOptions& options = {}) {
  auto table = std::make_unique<TDataFile>();
  table->SetFileName(path);
  table->SetExclusive(options.Exclusive);
  table->SetReadOnly(options.ReadOnly);
  table->SetStrictChangeDetection(options.Strict);
  table->SetForceBufferFlush(options.ForceBufferFlush);
  table->SetLockRetryCount(options.LockRetryCount);
  table->SetLockWaitTime(options.LockWaitTime);
  table->OpenFile();
  return table;
}

// The local table object is gone when this returns, so callers open the new file again by its
// path.
inline void CreateTableFile(const std::string& path, const TTableDefinition& definition) {
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(definition);
}

// The restructure definition that keeps a table as it is defined.
inline TRestructureDefinition SameAs(const TTableDefinition& table) {
  TRestructureDefinition d;
  d.Fields = table.Fields;
  d.Indexes = table.Indexes;
  d.BlobBlockSize = table.BlobBlockSize;
  d.RequirePrimaryIndexFields = table.RequirePrimaryIndexFields;
  return d;
}

// Lines of a trace file that begin with prefix.
inline size_t CountTraceLines(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  size_t n = 0;
  // Searching backwards from position 0 can match only at the start of the line, and the
  // comparison adds 0 or 1. With prefix "ab", "abc" counts and "cab" does not; a file that cannot
  // be opened counts 0.
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace kelmar::testing_data
