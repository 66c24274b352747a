/*
 * Builds the whole archive in memory in one pass. The text is deflated first, because the local
 * header that precedes the data already carries the method, checksum and both sizes. The smaller
 * of the packed and raw forms is then written between the local header and the central directory,
 * which repeats the same values, and the end record closes the archive by pointing back at the
 * directory.
 */
#include "content_archive_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <new>

#include "codec_bytes.h"
#include "content_zip.h"

namespace codec {

namespace {

constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint32_t kArchiveAttribute = 0x00000020;
// The array's size counts the terminating NUL, which must not reach the archive: 9 - 1 = 8.
constexpr std::uint16_t kNameLength = sizeof(kContentEntryName) - 1;

struct TPacked {
  std::vector<std::uint8_t> Data;
  bool Text = false;
};

TPacked DeflateLevel6(std::span<const std::uint8_t> Input) {
  z_stream Z{};
  // zlib's standard level 6: window 2^15, memLevel 8, default strategy; raw.
  if (deflateInit2(&Z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // Declared only once initialisation has succeeded, so zlib's state is released on return and on
  // a throw alike.
  struct TEnd {
    z_stream& S;
    ~TEnd() { deflateEnd(&S); }
  } End{Z};
  TPacked Out;
  // The bound lets a single Z_FINISH call complete the stream; any result but Z_STREAM_END is
  // therefore an error. The excess is cut off afterwards.
  Out.Data.resize(deflateBound(&Z, static_cast<uLong>(Input.size())));
  Z.next_in = const_cast<Bytef*>(Input.data());
  Z.avail_in = static_cast<uInt>(Input.size());
  Z.next_out = Out.Data.data();
  Z.avail_out = static_cast<uInt>(Out.Data.size());
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END) throw EContentZipError("Deflating the text failed");
  Out.Data.resize(Z.total_out);
  Out.Text = Z.data_type == Z_TEXT;
  return Out;
}

}  // namespace

// Uses the process's time zone. 13:45:31 on 5 March 2024 gives Time 28079 and Date 22629.
TDosDateTime DosDateTimeOf(std::chrono::system_clock::time_point Moment) {
  std::time_t T = std::chrono::system_clock::to_time_t(Moment);
  std::tm L{};
  localtime_r(&T, &L);
  int Year = L.tm_year + 1900;
  if (Year < 1980) return {0, static_cast<std::uint16_t>((1 << 5) | 1)};
  // The last stamp that fits: 31 December 2107, 23:59:58.
  if (Year > 2107)
    return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  TDosDateTime D;
  // Seconds are capped at 59 so that a leap second still yields 29 at most.
  D.Time = static_cast<std::uint16_t>(L.tm_hour * 2048 + L.tm_min * 32 + std::min(L.tm_sec, 59) / 2);
  D.Date = static_cast<std::uint16_t>((Year - 1980) * 512 + (L.tm_mon + 1) * 32 + L.tm_mday);
  return D;
}

std::vector<std::uint8_t> MakeContentArchive(std::span<const std::uint8_t> RichText) {
  return MakeContentArchive(RichText, DosDateTimeOf(std::chrono::system_clock::now()));
}

std::vector<std::uint8_t> MakeContentArchive(std::span<const std::uint8_t> RichText, TDosDateTime Stamp) {
  // Sizes and offsets are 32-bit fields; the central directory must start below 4 GiB.
  if (RichText.size() > std::numeric_limits<std::uint32_t>::max() - kContentArchiveOverhead)
    throw EContentZipError("The text is too large for a content archive");

  TPacked Packed = DeflateLevel6(RichText);
  std::uint16_t Method = kMethodDeflated;
  std::uint16_t Internal = Packed.Text ? 1 : 0;
  // A view, not a copy: Packed and RichText must stay alive and unchanged until the data is
  // written.
  std::span<const std::uint8_t> Data = Packed.Data;
  // Equal size also means stored. Empty text ends up here, as even an empty deflate stream takes
  // bytes. C thus never exceeds U, so the size check above covers both.
  if (Packed.Data.size() >= RichText.size()) {
    Method = kMethodStored;
    Internal = 0;
    Data = RichText;
  }
  const auto U = static_cast<std::uint32_t>(RichText.size());
  const auto C = static_cast<std::uint32_t>(Data.size());
  const auto CRC = static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), RichText.data(), RichText.size()));
  // Offset of the central directory, after the 38-byte local header and the data: C = 100 gives
  // 138, and 214 bytes in all.
  const std::uint32_t D = 38 + C;

  std::vector<std::uint8_t> Out;
  Out.reserve(C + kContentArchiveOverhead);
  auto PutName = [&Out] { Out.insert(Out.end(), kContentEntryName, kContentEntryName + kNameLength); };

  PutLE32(Out, kLocalHeaderSignature);
  PutLE16(Out, kVersion20);
  PutLE16(Out, 0);  // flags
  PutLE16(Out, Method);
  PutLE16(Out, Stamp.Time);
  PutLE16(Out, Stamp.Date);
  PutLE32(Out, CRC);
  PutLE32(Out, C);
  PutLE32(Out, U);
  PutLE16(Out, kNameLength);
  PutLE16(Out, 0);  // extra field
  PutName();
  Out.insert(Out.end(), Data.begin(), Data.end());

  PutLE32(Out, kCentralHeaderSignature);
  PutLE16(Out, kVersion20);  // made by: host 0, version 2.0
  PutLE16(Out, kVersion20);
  PutLE16(Out, 0);
  PutLE16(Out, Method);
  PutLE16(Out, Stamp.Time);
  PutLE16(Out, Stamp.Date);
  PutLE32(Out, CRC);
  PutLE32(Out, C);
  PutLE32(Out, U);
  PutLE16(Out, kNameLength);
  PutLE16(Out, 0);  // extra field
  PutLE16(Out, 0);  // comment
  PutLE16(Out, 0);  // disk number start
  PutLE16(Out, Internal);
  PutLE32(Out, kArchiveAttribute);
  PutLE32(Out, 0);  // local header offset
  PutName();

  PutLE32(Out, kEndCentralSignature);
  PutLE16(Out, 0);
  PutLE16(Out, 0);
  PutLE16(Out, 1);
  PutLE16(Out, 1);
  // Directory size, 46 + 8 for the name; it must change with the name's length, as must the 38 in
  // D.
  PutLE32(Out, 54);
  PutLE32(Out, D);
  PutLE16(Out, 0);
  return Out;
}

}  // namespace codec
