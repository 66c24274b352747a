// kbtool check: everything a consistent table satisfies, verified over a
// snapshot of its three files.
//
// The files are opened read-only and shared, read whole under the table's
// read locks (so that no other program is halfway through a change) and
// released again before anything is checked; nothing is ever written.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kbtool {

// The files could not be read at all: missing, held exclusively by another
// program, or a table kbtool does not read (encrypted).
class ECheckOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTableImages {
  std::string DataName, IndexName, BlobName;
  std::vector<uint8_t> Data;
  std::optional<std::vector<uint8_t>> Index;  // nothing when the file is missing
  std::optional<std::vector<uint8_t>> Blob;
};

// Raises ECheckOpenError when the data file cannot be read.
TTableImages ReadTableImages(const std::string& dataPath);

// One line per problem found, in the order the checks run; empty for a
// consistent table. Raises ECheckOpenError for an encrypted table.
std::vector<std::string> CheckTableImages(const TTableImages& images);

std::vector<std::string> CheckTable(const std::string& dataPath);

}  // namespace kbtool
