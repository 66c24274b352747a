// TDataFileHandler: the handle of a table's ".DAT" file, held by TDataFile.
//
// A plain file handler but for the name, which always takes the ".DAT"
// extension, and for two of the handler's own services that the table's
// parts use on it: raising with the file's name, and forgetting the size
// once another program may have changed it.
#pragma once

#include <string>
#include <string_view>

#include "file_handler.h"
#include "index_file.h"

namespace kelmar {

class TDataFileHandler final : public TFileHandler {
 public:
  using TFileHandler::TFileHandler;
  // name trimmed, its extension (after the last "/") replaced by ".DAT".
  std::string NormalizeFileName(std::string_view requested) override { return ForceFileExtension(requested, ".DAT"); }
  using TFileHandler::Fail;
  using TFileHandler::ForgetFileSize;
};

}  // namespace kelmar
