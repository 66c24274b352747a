// TKELMARBlobStream: a stream over one BLOB field (memo, formatted memo,
// graphic, binary, typed binary) of a record buffer of a dataset, which it
// sees as a TKELMARBlobRecord (TKELMARDataSet is one).
//
// The buffer is the one the dataset's state gives when the stream is made;
// without one the stream stays closed (reads give 0 bytes, writes 0). The
// value is opened in the data file (the field holds its negated handle) and
// released when the stream goes, unless the stream or an earlier one wrote
// it during this edit: then it stays open until the record is posted or
// cancelled. A stream must not outlive the record it was made on.
#pragma once

#include <cstdint>
#include <span>

#include "fields.h"
#include "stream.h"

namespace kelmar {

class TDataFile;

// What a BLOB stream needs of the dataset whose record it streams.
class TKELMARBlobRecord {
 public:
  // The record image of the buffer the dataset's state gives; no data when
  // the state gives none.
  virtual std::span<uint8_t> BlobRecord() const = 0;
  // The open data file, nullptr while closed.
  virtual TDataFile* BlobFile() const = 0;
  // In edit or insert.
  virtual bool BlobEditing() const = 0;
  // A stream wrote the field.
  virtual void BlobChanged(platform::TField& field) = 0;

 protected:
  ~TKELMARBlobRecord() = default;
};

class TKELMARBlobStream final : public platform::TStream {
 public:
  // Writable modes need a field that is not read-only ("Field '%s' cannot be
  // modified") and a dataset in edit or insert ("Dataset not in edit or
  // insert mode"); bmWrite empties the value first.
  TKELMARBlobStream(TKELMARBlobRecord& dataset, platform::TBlobField& field, platform::TBlobStreamMode mode);
  ~TKELMARBlobStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::uint64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  std::uint64_t Size() override;
  // Truncates (or zero-extends) the value to newSize.
  void SetSize(std::uint64_t newSize) override;
  // Cuts the value at the current position.
  void Truncate() { SetSize(position_); }

  bool IsOpen() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  TKELMARBlobRecord& dataset_;
  platform::TBlobField& field_;
  // The record the stream was made on, fixed for its lifetime.
  std::span<uint8_t> record_;
  uint16_t fieldNumber_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  std::uint64_t position_ = 0;
};

}  // namespace kelmar
