// Byte streams of the data-access base: the abstract stream that BLOB fields
// are read and written through, and an in-memory stream. The shape is the
// same as the codec's streams, so code above both can adapt one to the other
// with a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// How a BLOB stream is opened: reading, replacing the value (the stream
// starts empty), or reading and writing over the stored value.
enum class TBlobStreamMode { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

class TStream {
 public:
  virtual ~TStream() = default;

  // Up to Count bytes from the position, which advances; 0 at the end.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Count bytes at the position, which advances; returns the number written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // A position before the start raises EDatabaseError "Stream seek error".
  virtual std::uint64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::uint64_t Size() = 0;
  // Truncates or zero-extends; the position is clamped to the new size.
  virtual void SetSize(std::uint64_t newSize) = 0;

  std::uint64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::uint64_t position) { Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning); }

  // Exactly count bytes, or "Stream read error" / "Stream write error".
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);

  // Count bytes from source's position; count 0 copies the whole source
  // from its beginning. Returns the number copied.
  std::uint64_t CopyFrom(TStream& source, std::uint64_t count = 0);

  // The bytes from the position to the end.
  std::vector<std::uint8_t> ReadAll();
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}
  explicit TMemoryStream(std::string_view text) : data_(text.begin(), text.end()) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::uint64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::uint64_t Size() override { return data_.size(); }
  void SetSize(std::uint64_t newSize) override;

  std::span<const std::uint8_t> Bytes() const { return data_; }
  std::string ToString() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

}  // namespace platform
