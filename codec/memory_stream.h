// Byte streams for the codec and the layers above it: an abstract stream with a
// position, and a growable in-memory stream. The archive component reads and
// writes only through TStream, so a caller may hand it any stream, and the
// browser hands it the bytes of a Content field in a TMemoryStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace codec {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to Count bytes at the position and advances it; returns the
  // number read, 0 at or past the end.
  virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
  // Writes Count bytes at the position (a gap past the end is zero-filled) and
  // advances it; returns the number written.
  virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
  // Moves the position; a position before the start raises EStreamError, one
  // past the end is allowed. Returns the new position.
  virtual std::uint64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual std::uint64_t Size() const = 0;
  // Truncates or zero-extends; the position is kept but clamped to the size.
  virtual void SetSize(std::uint64_t NewSize) = 0;

  std::uint64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::uint64_t NewPosition);

  // Exactly Count bytes or EStreamError.
  void ReadBuffer(void* Buffer, std::size_t Count);
  void WriteBuffer(const void* Buffer, std::size_t Count);
  void WriteBytes(std::span<const std::uint8_t> Bytes) { WriteBuffer(Bytes.data(), Bytes.size()); }

  // Copies Count bytes from Source's position into this stream's position;
  // a source that ends early raises EStreamError.
  std::uint64_t CopyFrom(TStream& Source, std::uint64_t Count);
  // Copies the whole of Source, from its beginning.
  std::uint64_t CopyFrom(TStream& Source);
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::span<const std::uint8_t> Bytes);
  explicit TMemoryStream(std::vector<std::uint8_t> Bytes);

  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::uint64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::uint64_t Size() const override { return FData.size(); }
  void SetSize(std::uint64_t NewSize) override;

  // The whole content, independent of the position. Invalidated by any write.
  std::span<const std::uint8_t> Bytes() const { return FData; }
  const std::uint8_t* Memory() const { return FData.data(); }
  std::vector<std::uint8_t> ToVector() const { return FData; }
  std::string ToString() const { return std::string(FData.begin(), FData.end()); }

  void Clear();
  // Replaces the content and rewinds.
  void LoadFromBytes(std::span<const std::uint8_t> Bytes);

 private:
  std::vector<std::uint8_t> FData;
  std::uint64_t FPosition = 0;
};

}  // namespace codec
