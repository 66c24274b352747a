/*
 * Builds the exact-count helpers of the stream interface on its virtual Read, Write and Seek, and
 * implements a stream over a growable byte vector. The helpers turn a short transfer into
 * EStreamError, so their callers need not check counts. The vector stream keeps its position apart
 * from its size: seeking past the end changes no data, and only a later write grows the vector.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace codec {

void TStream::SetPosition(std::uint64_t NewPosition) {
  // Seek takes a signed offset, so a larger value would arrive there as a negative one.
  if (NewPosition > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw EStreamError("Invalid stream position");
  Seek(static_cast<std::int64_t>(NewPosition), TSeekOrigin::soBeginning);
}

void TStream::ReadBuffer(void* Buffer, std::size_t Count) {
  auto* Dest = static_cast<std::uint8_t*>(Buffer);
  std::size_t Done = 0;
  // Read may return fewer bytes than asked, so it is repeated until it returns 0. On failure the
  // buffer already holds the bytes read so far.
  while (Done < Count) {
    std::size_t Got = Read(Dest + Done, Count - Done);
    if (Got == 0) throw EStreamError("Stream read error");
    Done += Got;
  }
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count) {
  if (Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

std::uint64_t TStream::CopyFrom(TStream& Source, std::uint64_t Count) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> Buffer(static_cast<std::size_t>(std::min<std::uint64_t>(Count, kChunk)));
  std::uint64_t Left = Count;
  while (Left > 0) {
    std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(Left, Buffer.size()));
    Source.ReadBuffer(Buffer.data(), N);
    WriteBuffer(Buffer.data(), N);
    Left -= N;
  }
  return Count;
}

std::uint64_t TStream::CopyFrom(TStream& Source) {
  // Source is left at its end, and its earlier position is not restored.
  Source.SetPosition(0);
  return CopyFrom(Source, Source.Size());
}

TMemoryStream::TMemoryStream(std::span<const std::uint8_t> Bytes) : FData(Bytes.begin(), Bytes.end()) {}

TMemoryStream::TMemoryStream(std::vector<std::uint8_t> Bytes) : FData(std::move(Bytes)) {}

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count) {
  if (FPosition >= FData.size() || Count == 0) return 0;
  std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(Count, FData.size() - FPosition));
  std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += N;
  return N;
}

std::size_t TMemoryStream::Write(const void* Buffer, std::size_t Count) {
  if (Count == 0) return 0;
  // Checked in two steps, because adding Count to a position far past the end could wrap around.
  if (FPosition > FData.max_size() || Count > FData.max_size() - FPosition) throw EStreamError("Stream write error");
  std::size_t End = static_cast<std::size_t>(FPosition) + Count;
  // With 10 bytes held and the position at 15, writing 5 resizes to 20 and leaves bytes 10 to 14
  // zero.
  if (End > FData.size()) FData.resize(End);
  std::memcpy(FData.data() + FPosition, Buffer, Count);
  FPosition = End;
  return Count;
}

std::uint64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t Base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: Base = 0; break;
    case TSeekOrigin::soCurrent: Base = static_cast<std::int64_t>(FPosition); break;
    case TSeekOrigin::soEnd: Base = static_cast<std::int64_t>(FData.size()); break;
  }
  // Base is not negative, so adding a negative offset cannot overflow; a positive one is compared
  // by subtraction for that reason. A refused seek leaves the position as it was.
  if ((Offset < 0 && Base + Offset < 0) || (Offset > 0 && Base > std::numeric_limits<std::int64_t>::max() - Offset))
    throw EStreamError("Invalid stream position");
  FPosition = static_cast<std::uint64_t>(Base + Offset);
  return FPosition;
}

void TMemoryStream::SetSize(std::uint64_t NewSize) {
  if (NewSize > FData.max_size()) throw EStreamError("Stream write error");
  FData.resize(static_cast<std::size_t>(NewSize));
  FPosition = std::min<std::uint64_t>(FPosition, NewSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromBytes(std::span<const std::uint8_t> Bytes) {
  FData.assign(Bytes.begin(), Bytes.end());
  FPosition = 0;
}

}  // namespace codec
