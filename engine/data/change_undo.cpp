#include "change_undo.h"

namespace kelmar {

TChangeStart TChangeUndo::Begin(bool withBlobs) {
  TChangeStart start;
  if (file_.Exclusive()) return start;
  start.Index = index_.CurrentIndex();
  start.Position = position_.RememberPosition();
  file_.BeginUndo();
  index_.BeginUndo();
  if (withBlobs) {
    blob_.BeginUndo();
    start.OpenBlobs = blob_.OpenBlobStates();
  }
  return start;
}

void TChangeUndo::End() {
  file_.EndUndo();
  index_.EndUndo();
  blob_.EndUndo();
}

void TChangeUndo::RollBack(const TChangeStart& start, bool withBlobs) {
  // An exclusive table wrote nothing yet; its caches are the only copy of
  // its earlier changes and must stay.
  if (file_.Exclusive()) return;
  blob_.RollBackWrites();
  index_.RollBackWrites();
  file_.RollBackWrites();
  // Everything is read again as the files now are, and the cursor goes back
  // to where the change found it: its own position may be half way through
  // the change's key updates.
  records_.UnpinAll();
  header_.Read();
  if (index_.IsOpen()) index_.ReadHeader();
  if (withBlobs) {
    blob_.RestoreOpenBlobs(start.OpenBlobs);
    blob_.InvalidateBlocks();
    blob_.ReadHeader();
  }
  index_.SelectIndex(start.Index);
  position_.RefreshAfterChanges(&start.Position);
  if (withBlobs) blob_.CheckForChanges();
  position_.LoadCurrentRecord();
}

}  // namespace kelmar
