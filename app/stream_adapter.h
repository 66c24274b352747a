// The codec reads and writes codec::TStream; BLOB fields give
// platform::TStream. TCodecStreamOver lets the codec work on a field's
// stream directly (it does not own the stream it wraps).
#pragma once

#include <vector>

#include "memory_stream.h"
#include "stream.h"

namespace platform {
class TField;
}

namespace app {

class TCodecStreamOver final : public codec::TStream {
 public:
  explicit TCodecStreamOver(platform::TStream& inner) : inner_(inner) {}

  std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override { return inner_.Write(buffer, count); }
  std::uint64_t Seek(std::int64_t offset, codec::TSeekOrigin origin) override;
  std::uint64_t Size() const override { return inner_.Size(); }
  void SetSize(std::uint64_t newSize) override { inner_.SetSize(newSize); }

 private:
  platform::TStream& inner_;
};

// The whole value of a BLOB field, read through the dataset's BLOB stream,
// appended to dest at its position.
void CopyBlobToStream(platform::TField& field, codec::TStream& dest);

}  // namespace app
