// Record bitmaps: one bit per record slot of a data file.
//
// Record n (n >= 1) is bit (n - 1) mod 8, least significant first, of byte
// (n - 1) div 8. A bitmap for s slots has s div 8 + 1 bytes, so it always has
// at least one byte and a few spare bits past the last slot.
//
// The primitives work on raw bytes. Record numbers outside the bytes given
// read as clear and are never written: a record number taken from a damaged
// index cannot reach past the bitmap. Searches and counts stop at a limit
// (the slot count), so spare bits never show.
//
// TRecordBitmap owns its bytes and keeps every bit above its slot count clear,
// whatever operation ran; an inversion or a fill therefore never invents
// records that a later growth would expose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmar {

constexpr size_t BitmapBytesFor(uint32_t slots) { return size_t{slots} / 8 + 1; }

void SetBit(std::span<uint8_t> bitmap, uint32_t record);
void ClearBit(std::span<uint8_t> bitmap, uint32_t record);
bool TestBit(std::span<const uint8_t> bitmap, uint32_t record);

// target[i] op= source[i] for i < length; length must fit both (else
// std::invalid_argument).
void AndBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length);
void OrBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length);
// target[i] = ~source[i] for i < length; target and source may be the same bytes.
void InvertBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length);
void FillBitmap(std::span<uint8_t> bitmap, uint8_t value);

// The smallest record above record whose bit is set, if it is <= limit;
// else 0. NextSetBit(b, limit, 0) is the first set record.
uint32_t NextSetBit(std::span<const uint8_t> bitmap, uint32_t limit, uint32_t record);
// The largest record below record whose bit is set; 0 when none is. Pass
// slots + 1 for the last set record.
uint32_t PrevSetBit(std::span<const uint8_t> bitmap, uint32_t record);
// Set bits of records 1..limit.
uint32_t CountSetBits(std::span<const uint8_t> bitmap, uint32_t limit);
// Set bits of records 1..record, record capped at limit: the ordinal of a
// set record among the set records.
uint32_t OrdinalOf(uint32_t record, std::span<const uint8_t> bitmap, uint32_t limit);

class TRecordBitmap {
 public:
  TRecordBitmap() = default;
  // Bytes for slots, every record clear or, with set, every record set.
  explicit TRecordBitmap(uint32_t slots, bool set = false);

  // No bytes at all: the state of a bitmap that was freed or never sized.
  bool Allocated() const { return !bytes_.empty(); }
  uint32_t Slots() const { return slots_; }
  size_t SizeBytes() const { return bytes_.size(); }
  std::span<const uint8_t> Bytes() const { return bytes_; }

  // Keeps the bits of records 1..min(old, new) slots; added records are clear.
  void Resize(uint32_t slots);
  void Free();
  // Records 1..Slots() all set or all clear.
  void Fill(bool set);

  bool Test(uint32_t record) const { return record <= slots_ && TestBit(bytes_, record); }
  // Records 0 and above Slots() are ignored.
  void Set(uint32_t record);
  // Set for each record number; 0, negative ones and those above Slots()
  // are ignored.
  void SetEach(std::span<const int32_t> records);
  void Clear(uint32_t record);
  void Assign(uint32_t record, bool set) { set ? Set(record) : Clear(record); }

  uint32_t Count() const { return CountSetBits(bytes_, slots_); }
  uint32_t Next(uint32_t record) const { return NextSetBit(bytes_, slots_, record); }
  uint32_t Previous(uint32_t record) const { return PrevSetBit(bytes_, record); }
  uint32_t First() const { return Next(0); }
  uint32_t Last() const { return Previous(slots_ + 1); }
  uint32_t Ordinal(uint32_t record) const { return OrdinalOf(record, bytes_, slots_); }

  // Record-wise over this bitmap's slots; records other lacks count as clear.
  void And(const TRecordBitmap& other);
  void Or(const TRecordBitmap& other);
  void Invert();

  bool operator==(const TRecordBitmap&) const = default;

 private:
  void ClearSpareBits();

  uint32_t slots_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace kelmar
