// TKELMARBlobStream: a stream over one BLOB field (memo, formatted memo,
// graphic, binary, typed binary) of a record buffer of a TKELMARDataSet.
//
// The buffer is the one the dataset's state gives when the stream is made;
// without one the stream stays closed (reads give 0 bytes, writes 0). The
// value is opened in the data file (the field holds its negated handle) and
// released when the stream goes, unless the stream or an earlier one wrote
// it during this edit: then it stays open until the record is posted or
// cancelled. A stream must not outlive the record it was made on.
#pragma once

#include <cstdint>

#include "fields.h"
#include "stream.h"

namespace kelmar {

class TKELMARDataSet;

class TKELMARBlobStream final : public platform::TStream {
 public:
  // Writable modes need a field that is not read-only ("Field '%s' cannot be
  // modified") and a dataset in edit or insert ("Dataset not in edit or
  // insert mode"); bmWrite empties the value first.
  TKELMARBlobStream(TKELMARDataSet& dataset, platform::TBlobField& field, platform::TBlobStreamMode mode);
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
  std::span<uint8_t> Record() const;

  TKELMARDataSet& dataset_;
  platform::TBlobField& field_;
  uint8_t* buffer_ = nullptr;
  uint16_t fieldNumber_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  std::uint64_t position_ = 0;
};

}  // namespace kelmar
