/*
 * Builds exact-count transfers and whole-stream copies on the virtual Read, Write and Seek, and
 * implements those for a growable byte vector. The memory stream has one position shared by
 * reading and writing, so text just written must be rewound before it can be read back.
 */
#include "stream.h"

#include <algorithm>
#include <cstring>

#include "db_error.h"

namespace platform {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // One short Read is already an error; there is no retry, and the bytes it did deliver stay
  // consumed.
  if (count != 0 && Read(buffer, count) != count) DatabaseError(SStreamReadError);
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) DatabaseError(SStreamWriteError);
}

std::uint64_t TStream::CopyFrom(TStream& source, std::uint64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::uint8_t chunk[8192];
  std::uint64_t done = 0;
  while (done < count) {
    // A count of 20000 moves as 8192, 8192 and 3616 bytes.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, count - done));
    // A source that ends early raises here, with earlier chunks already written.
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

std::vector<std::uint8_t> TStream::ReadAll() {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[8192];
  for (;;) {
    std::size_t n = Read(chunk, sizeof chunk);
    // Short reads are fine here; only a zero ends the loop.
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // Seek can leave the position past the end; returning here also keeps the subtraction below from
  // wrapping.
  if (position_ >= data_.size()) return 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, data_.size() - position_));
  if (n) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // Writing 2 bytes at position 5 of a 3-byte stream makes it 7 long, with the gap zeroed.
  if (position_ + count > data_.size()) data_.resize(static_cast<std::size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

std::uint64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(position_)
                                                         : static_cast<std::int64_t>(data_.size());
  std::int64_t target = base + offset;
  // Checked before the position is assigned, so a failed seek doesn't move it.
  if (target < 0) DatabaseError(SSeekError);
  position_ = static_cast<std::uint64_t>(target);
  return position_;
}

void TMemoryStream::SetSize(std::uint64_t newSize) {
  data_.resize(static_cast<std::size_t>(newSize));
  position_ = std::min<std::uint64_t>(position_, newSize);
}

}  // namespace platform
