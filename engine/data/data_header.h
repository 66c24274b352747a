// TDataHeader: the cached header of a table's data file (the 127 bytes at
// offset 0), read and written through the data file's handle.
//
// Once the descriptors passed the layout check of opening (FixLayout), a
// header read whose layout (version, encryption, field count, record size,
// computed area, BLOB field count, language) differs from the cached one is
// refused with 8961 and the cached header stays: the buffers were sized from
// it, so such a header is damage, not a change to follow. The bytes last
// read or written are kept for the undo of a change that writes the header.
#pragma once

#include <array>
#include <cstdint>

#include "data_file_handler.h"
#include "table_header.h"

namespace kelmar {

class TDataHeader {
 public:
  explicit TDataHeader(TDataFileHandler& file) : file_(file) {}
  TDataHeader(const TDataHeader&) = delete;
  TDataHeader& operator=(const TDataHeader&) = delete;

  const TTableHeader& Get() const { return header_; }
  // The cached values to change; written once marked changed (or forced).
  TTableHeader& Edit() { return header_; }
  void MarkChanged() { changed_ = true; }
  bool IsChanged() const { return changed_; }
  uint32_t SlotCount() const {
    return header_.NextRecordNumber > 0 ? static_cast<uint32_t>(header_.NextRecordNumber - 1) : 0;
  }

  // 127 bytes at offset 0; clears the changed marker.
  void Read();
  // When forced or changed: counter + 1, last-write time, 127 bytes, marker cleared.
  void Write(bool force);
  // Compares the stored counter with the cached one; takes the stored header
  // and answers true when they differ.
  bool CheckChanged();

  void FixLayout() { layoutFixed_ = true; }
  // The header of a table being created, to be written: marked changed.
  void Assign(const TTableHeader& header) {
    header_ = header;
    changed_ = true;
  }
  // No header: the state of a closed table.
  void Reset() {
    header_ = TTableHeader{};
    changed_ = false;
    layoutFixed_ = false;
  }

 private:
  // Takes a header image read from the file.
  void Adopt(const uint8_t* image);

  TDataFileHandler& file_;
  TTableHeader header_;
  bool changed_ = false;
  // The header's bytes in the file as last read or written, for the undo.
  std::array<uint8_t, kTableHeaderSize> stored_{};
  bool storedKnown_ = false;
  bool layoutFixed_ = false;
};

}  // namespace kelmar
