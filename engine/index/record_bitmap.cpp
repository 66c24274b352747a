/*
 * Turns record numbers into bit positions and sets, tests, combines, searches and counts those
 * bits in raw bytes; the owning class at the end builds on these free functions. Single-bit calls
 * go through one range check, and the bulk calls check their length before a shared word loop.
 * Searches and counts take eight bytes at a time where they can and finish byte by byte. The class
 * adds the slot count, which the raw functions know only as a limit, and clears the bits above it
 * after operations that could set them.
 */
#include "record_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "byte_order.h"

namespace kelmar {

namespace {

constexpr size_t kWordBytes = 8;

// The bit index of record within a bitmap of size bytes, or false when the
// record has no bit there.
bool BitIndexOf(size_t size, uint32_t record, uint64_t& bit) {
  // Record 0 must go first: the subtraction below would wrap. The 64-bit product keeps size * 8
  // from overflowing where size_t is narrower.
  if (record == 0) return false;
  bit = uint64_t{record} - 1;
  return bit < uint64_t{size} * 8;
}

void RequireLength(size_t length, size_t a, size_t b, const char* what) {
  if (length > a || length > b) throw std::invalid_argument(std::string(what) + ": length beyond the bitmap");
}

// target[i] = op(target[i], source[i]) for i < length, a word at a time.
// Each word is read whole before it is written, so target may be source.
template <class TOp>
void CombineBytes(uint8_t* target, const uint8_t* source, size_t length, TOp op) {
  // The operators work on each bit alone, so the byte order of the loaded words does not matter,
  // and memcpy allows any alignment.
  size_t i = 0;
  for (; i + kWordBytes <= length; i += kWordBytes) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, target + i, kWordBytes);
    std::memcpy(&b, source + i, kWordBytes);
    a = op(a, b);
    std::memcpy(target + i, &a, kWordBytes);
  }
  // Tail bytes are widened for op and cut back to eight bits, which drops the high ones that ~b
  // produces.
  for (; i < length; ++i) target[i] = static_cast<uint8_t>(op(uint64_t{target[i]}, uint64_t{source[i]}));
}

}  // namespace

void SetBit(std::span<uint8_t> bitmap, uint32_t record) {
  uint64_t bit;
  if (BitIndexOf(bitmap.size(), record, bit)) bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

void ClearBit(std::span<uint8_t> bitmap, uint32_t record) {
  uint64_t bit;
  if (BitIndexOf(bitmap.size(), record, bit)) bitmap[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

bool TestBit(std::span<const uint8_t> bitmap, uint32_t record) {
  uint64_t bit;
  return BitIndexOf(bitmap.size(), record, bit) && ((bitmap[bit / 8] >> (bit % 8)) & 1u) != 0;
}

void AndBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length) {
  RequireLength(length, target.size(), source.size(), "AndBitmap");
  CombineBytes(target.data(), source.data(), length, [](uint64_t a, uint64_t b) { return a & b; });
}

void OrBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length) {
  RequireLength(length, target.size(), source.size(), "OrBitmap");
  CombineBytes(target.data(), source.data(), length, [](uint64_t a, uint64_t b) { return a | b; });
}

void InvertBitmap(std::span<uint8_t> target, std::span<const uint8_t> source, size_t length) {
  RequireLength(length, target.size(), source.size(), "InvertBitmap");
  CombineBytes(target.data(), source.data(), length, [](uint64_t, uint64_t b) { return ~b; });
}

void FillBitmap(std::span<uint8_t> bitmap, uint8_t value) { std::fill(bitmap.begin(), bitmap.end(), value); }

uint32_t NextSetBit(std::span<const uint8_t> bitmap, uint32_t limit, uint32_t record) {
  const uint64_t bits = std::min<uint64_t>(limit, uint64_t{bitmap.size()} * 8);
  uint64_t bit = record;  // the bit of record + 1
  if (bit >= bits) return 0;
  const size_t end = static_cast<size_t>((bits + 7) / 8);
  size_t byte = static_cast<size_t>(bit / 8);
  uint64_t found = bits;
  // Masks off the records up to and including record. For record 10, bit is 10, byte is 1 and the
  // mask 0xFC keeps records 11 to 16.
  const uint8_t head = static_cast<uint8_t>(bitmap[byte] & (0xFFu << (bit % 8)));
  if (head != 0) {
    found = uint64_t{byte} * 8 + static_cast<unsigned>(std::countr_zero(head));
  } else {
    ++byte;
    while (byte < end) {
      // Single bytes are stepped until the index is a multiple of eight; the second test keeps the
      // word read inside the bitmap.
      if (byte % kWordBytes == 0 && byte + kWordBytes <= end) {
        const uint64_t word = GetU64(&bitmap[byte]);
        if (word == 0) {
          byte += kWordBytes;
          continue;
        }
        // Counting trailing zeros finds the lowest record only if GetU64 puts the first byte in
        // the lowest bits.
        found = uint64_t{byte} * 8 + static_cast<unsigned>(std::countr_zero(word));
        break;
      }
      if (bitmap[byte] != 0) {
        found = uint64_t{byte} * 8 + static_cast<unsigned>(std::countr_zero(bitmap[byte]));
        break;
      }
      ++byte;
    }
  }
  // The last byte may hold set bits at or past the limit, so a hit there counts as none; found
  // also still equals bits when nothing was set.
  return found < bits ? static_cast<uint32_t>(found + 1) : 0;
}

uint32_t PrevSetBit(std::span<const uint8_t> bitmap, uint32_t record) {
  if (record <= 1) return 0;
  // Candidates are records 1..top, bits 0..top - 1.
  const uint64_t top = std::min<uint64_t>(uint64_t{record} - 1, uint64_t{bitmap.size()} * 8);
  if (top == 0) return 0;
  const uint64_t bit = top - 1;
  size_t byte = static_cast<size_t>(bit / 8);
  // Keeps the candidates in the top byte. For record 12, top is 11, bit is 10 and the mask 0x07
  // leaves records 9 to 11; a head of 0x05 has five leading zeros, giving 8 + 8 - 5 = 11.
  const uint8_t head = static_cast<uint8_t>(bitmap[byte] & (0xFFu >> (7 - bit % 8)));
  if (head != 0) return static_cast<uint32_t>(uint64_t{byte} * 8 + 8 - std::countl_zero(head));
  while (byte > 0) {
    --byte;
    // byte is the last of an aligned word: test the whole word at once.
    if ((byte + 1) % kWordBytes == 0) {
      const size_t first = byte + 1 - kWordBytes;
      const uint64_t word = GetU64(&bitmap[first]);
      if (word == 0) {
        // The decrement at the loop's start then lands on the last byte of the word before, so the
        // search stays on whole words.
        byte = first;
        continue;
      }
      return static_cast<uint32_t>(uint64_t{first} * 8 + 64 - std::countl_zero(word));
    }
    if (bitmap[byte] != 0) {
      return static_cast<uint32_t>(uint64_t{byte} * 8 + 8 - std::countl_zero(bitmap[byte]));
    }
  }
  return 0;
}

uint32_t CountSetBits(std::span<const uint8_t> bitmap, uint32_t limit) {
  const uint64_t bits = std::min<uint64_t>(limit, uint64_t{bitmap.size()} * 8);
  const size_t whole = static_cast<size_t>(bits / 8);
  uint64_t count = 0;
  size_t byte = 0;
  for (; byte + kWordBytes <= whole; byte += kWordBytes) count += std::popcount(GetU64(&bitmap[byte]));
  for (; byte < whole; ++byte) count += std::popcount(bitmap[byte]);
  // Limit 20 gives two whole bytes and a rest of 4, so the mask 0x0F counts records 17 to 20. A
  // nonzero rest means the limit ends inside the bitmap, so bitmap[whole] exists.
  if (const unsigned rest = static_cast<unsigned>(bits % 8); rest != 0) {
    count += std::popcount(static_cast<uint8_t>(bitmap[whole] & ((1u << rest) - 1)));
  }
  return static_cast<uint32_t>(count);
}

uint32_t OrdinalOf(uint32_t record, std::span<const uint8_t> bitmap, uint32_t limit) {
  return CountSetBits(bitmap, std::min(record, limit));
}

TRecordBitmap::TRecordBitmap(uint32_t slots, bool set) : slots_(slots), bytes_(BitmapBytesFor(slots), 0) {
  if (set) Fill(true);
}

void TRecordBitmap::Resize(uint32_t slots) {
  if (slots < slots_) {
    // Must be set before ClearSpareBits, which reads it. Shrinking from 20 slots to 10 leaves two
    // bytes, the second still holding records 11 to 16 until they are cleared.
    slots_ = slots;
    bytes_.resize(BitmapBytesFor(slots));
    ClearSpareBits();
  } else {
    // Bits above the old slot count are clear by the invariant.
    slots_ = slots;
    bytes_.resize(BitmapBytesFor(slots), 0);
  }
}

void TRecordBitmap::Free() {
  slots_ = 0;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

void TRecordBitmap::Fill(bool set) {
  FillBitmap(bytes_, set ? 0xFF : 0x00);
  ClearSpareBits();
}

void TRecordBitmap::Set(uint32_t record) {
  // SetBit checks only against the bytes: with 10 slots there are 16 bits, and record 12 would
  // land in a spare one. Record 0 passes here and is refused there.
  if (record <= slots_) SetBit(bytes_, record);
}

void TRecordBitmap::SetEach(std::span<const int32_t> records) {
  // Locals: a byte store could otherwise alias the members, which would be
  // read again for every record.
  uint8_t* const bytes = bytes_.data();
  const uint32_t slots = slots_;
  for (const int32_t r : records) {
    // Zero wraps to 0xFFFFFFFF and negative numbers to 0x7FFFFFFF or more, so for slot counts up
    // to 0x7FFFFFFF the one comparison below rejects them along with records that are too high.
    const uint32_t bit = static_cast<uint32_t>(r) - 1;
    if (bit < slots) bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// Needs no slot check, since clearing a spare bit changes nothing.
void TRecordBitmap::Clear(uint32_t record) { ClearBit(bytes_, record); }

void TRecordBitmap::And(const TRecordBitmap& other) {
  const size_t common = std::min(bytes_.size(), other.bytes_.size());
  AndBitmap(bytes_, other.bytes_, common);
  // Bits past other's slots are clear in other, so the common bytes need
  // nothing more; our bytes past other's end have no partner at all.
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(common), bytes_.end(), uint8_t{0});
}

void TRecordBitmap::Or(const TRecordBitmap& other) {
  const size_t common = std::min(bytes_.size(), other.bytes_.size());
  OrBitmap(bytes_, other.bytes_, common);
  // The other bitmap may have more slots in the same bytes: with 10 slots here and 14 there, its
  // records 11 to 14 would otherwise get in.
  ClearSpareBits();
}

void TRecordBitmap::Invert() {
  InvertBitmap(bytes_, bytes_, bytes_.size());
  ClearSpareBits();
}

// Restores the invariant that Previous and the comparison rely on, as neither looks at a slot
// limit within the bytes. For 10 slots the mask 0x03 keeps records 9 and 10 of byte 1; for 16 the
// mask is 0 and the extra third byte is cleared whole.
void TRecordBitmap::ClearSpareBits() {
  if (bytes_.empty()) return;
  const size_t last = slots_ / 8;  // the byte holding bit slots_, i.e. record slots_ + 1
  bytes_[last] &= static_cast<uint8_t>((1u << (slots_ % 8)) - 1);
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(last) + 1, bytes_.end(), uint8_t{0});
}

}  // namespace kelmar
