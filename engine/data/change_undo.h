// TChangeUndo: the undo of one change of a shared table across its three
// files. A change stands whole or not at all: Begin keeps what the change's
// writes replace in each file and notes where the change found the cursor
// and the open BLOB values; RollBack, after a failure, puts the files back,
// makes the open BLOB values unsaved again and reads every cache afresh, so
// that the same change can simply be tried again. An exclusive table keeps
// no undo: its caches are the only copy of its earlier changes.
#pragma once

#include <vector>

#include "blob_file.h"
#include "data_file_handler.h"
#include "data_header.h"
#include "index_file.h"
#include "record_store.h"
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
  TChangeUndo(TDataFileHandler& file, TIndexFile& index, TBlobFile& blob, TDataHeader& header, TRecordStore& records,
              TTablePosition& position)
      : file_(file), index_(index), blob_(blob), header_(header), records_(records), position_(position) {}
  TChangeUndo(const TChangeUndo&) = delete;
  TChangeUndo& operator=(const TChangeUndo&) = delete;

  // Nothing on an exclusive table. withBlobs: the BLOB file takes part.
  TChangeStart Begin(bool withBlobs);
  void End();
  // Nothing on an exclusive table. withBlobs as for Begin.
  void RollBack(const TChangeStart& start, bool withBlobs);

 private:
  TDataFileHandler& file_;
  TIndexFile& index_;
  TBlobFile& blob_;
  TDataHeader& header_;
  TRecordStore& records_;
  TTablePosition& position_;
};

}  // namespace kelmar
