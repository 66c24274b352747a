// TChangeUndo: the undo of one change of a shared table across its three
// files. A change stands whole or not at all: Begin keeps what the change's
// writes replace in each file and notes where the change found the cursor
// and the open BLOB values; RollBackFiles, after a failure, puts the files
// back as they were, so that the table can read every cache afresh and the
// same change can simply be tried again. An exclusive table keeps no undo:
// its caches are the only copy of its earlier changes.
#pragma once

#include <vector>

#include "blob_file.h"
#include "data_file_handler.h"
#include "index_file.h"
#include "table_position.h"

namespace kelmar {

// What the rollback of a failed change returns to.
struct TChangeStart {
  int Index = 0;
  TIndexBookmark Position;
  std::vector<TBlobFile::TOpenBlobState> OpenBlobs;
};

class TChangeUndo {
 public:
  TChangeUndo(TDataFileHandler& file, TIndexFile& index, TBlobFile& blob)
      : file_(file), index_(index), blob_(blob) {}
  TChangeUndo(const TChangeUndo&) = delete;
  TChangeUndo& operator=(const TChangeUndo&) = delete;

  // Nothing on an exclusive table. withBlobs: the BLOB file takes part.
  TChangeStart Begin(const TTablePosition& position, bool withBlobs);
  void End();
  // Restores what the change's writes replaced, BLOB file, index file, data
  // file; the open BLOB values are put back by the caller once the BLOB
  // file's header is read again.
  void RollBackFiles();

 private:
  TDataFileHandler& file_;
  TIndexFile& index_;
  TBlobFile& blob_;
};

}  // namespace kelmar
