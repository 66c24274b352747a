// ERestructureFilesError: the failure of restructuring that leaves the
// table's files in no clean state, saying where the data is.
#pragma once

#include <cstdint>
#include <string>

#include "database_error.h"

namespace kelmar {

// The table's files could not be brought to a clean state: a failure while
// the old and new files were being exchanged, or while the index file was
// being restored, that could not be undone, or old files that could not be
// erased after a successful exchange. Nothing was erased that holds the
// original data; what() names the files and where the data is.
class ERestructureFilesError : public quillon::EDatabaseError {
 public:
  enum class TState : uint8_t {
    // The new table is in place; old files remain under the names given.
    RestructuredWithLeftovers,
    // Neither the old nor the new table is complete under the table's name;
    // the original data is in the files named.
    OriginalInOtherFiles,
  };
  ERestructureFilesError(TState state, uint16_t code, const std::string& message)
      : EDatabaseError(message), state_(state), code_(code) {}
  TState State() const { return state_; }
  // The engine code of the first failure.
  uint16_t ErrorCode() const { return code_; }

 private:
  TState state_;
  uint16_t code_;
};

}  // namespace kelmar
