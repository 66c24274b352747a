#include "change_undo.h"

namespace kelmar {

TChangeStart TChangeUndo::Begin(const TTablePosition& position, bool withBlobs) {
  TChangeStart start;
  if (file_.Exclusive()) return start;
  start.Index = index_.CurrentIndex();
  start.Position = position.RememberPosition();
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

void TChangeUndo::RollBackFiles() {
  blob_.RollBackWrites();
  index_.RollBackWrites();
  file_.RollBackWrites();
}

}  // namespace kelmar
