/*
 * Lets the codec read a BLOB field: CopyBlobToStream opens the field's stream, wraps it in the
 * adapter and has the destination copy from it, while Seek translates origins and errors between
 * the two stream interfaces.
 */
#include "stream_adapter.h"

#include "db_error.h"
#include "fields.h"

namespace app {

std::uint64_t TCodecStreamOver::Seek(std::int64_t offset, codec::TSeekOrigin origin) {
  platform::TSeekOrigin o = platform::TSeekOrigin::soBeginning;
  switch (origin) {
    case codec::TSeekOrigin::soBeginning: o = platform::TSeekOrigin::soBeginning; break;
    case codec::TSeekOrigin::soCurrent: o = platform::TSeekOrigin::soCurrent; break;
    case codec::TSeekOrigin::soEnd: o = platform::TSeekOrigin::soEnd; break;
  }
  try {
    return inner_.Seek(offset, o);
  } catch (const platform::EDatabaseError& e) {
    // The codec expects its own stream error for a bad position.
    throw codec::EStreamError(e.what());
  }
}

void CopyBlobToStream(platform::TField& field, codec::TStream& dest) {
  auto* blob = dynamic_cast<platform::TBlobField*>(&field);
  if (!blob) platform::DatabaseError("Field '" + field.FieldName() + "' is not a BLOB field");
  std::unique_ptr<platform::TStream> source = blob->OpenStream(platform::TBlobStreamMode::bmRead);
  // source is declared before adapter and so outlives it; the adapter holds just a reference.
  TCodecStreamOver adapter(*source);
  dest.CopyFrom(adapter);
}

}  // namespace app
