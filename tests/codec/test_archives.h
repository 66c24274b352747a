// Small builders for the archives the codec tests feed the component.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content_zip.h"
#include "memory_stream.h"

namespace codec::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& S) { return Bytes(S.begin(), S.end()); }
inline std::string ToString(const Bytes& B) { return std::string(B.begin(), B.end()); }

inline Bytes ReadDataFile(const std::string& Name) {
  std::ifstream In(std::string(QUILLON_CODEC_TEST_DATA) + "/" + Name, std::ios::binary);
  // A stream that failed to open would read as an empty file, and the test would then fail with a
  // misleading comparison.
  if (!In) throw std::runtime_error("missing test data " + Name);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline std::uint32_t Crc(const Bytes& B) {
  // An empty vector may have a null data pointer; zlib then returns its initial value 0, which is
  // also the CRC of no data.
  return static_cast<std::uint32_t>(crc32(0L, B.data(), static_cast<uInt>(B.size())));
}

inline Bytes RawDeflate(const Bytes& In, int Level = 6) {
  z_stream Z{};
  // Negative window bits select raw deflate without the zlib header and checksum, the form in
  // which zip entries are stored. Level 0 gives stored blocks, which the premature-end test relies
  // on.
  deflateInit2(&Z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With deflateBound bytes of room, one call with Z_FINISH can complete the stream, so no output
  // loop is needed. The bound depends on the settings above and has to come after the init.
  Bytes Out(deflateBound(&Z, In.size()));
  Z.next_in = const_cast<Bytef*>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// A rich text of roughly Size bytes that deflates well but not trivially.
inline Bytes SampleRichText(std::size_t Size) {
  std::string S = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
  // The unsigned products wrap around, so the text is the same on every run. N = 1 gives topic
  // 35761 with a link to topic 446.
  for (unsigned N = 1; S.size() < Size; ++N)
    S += "\\par Topic " + std::to_string(N * 2654435761u % 100000) + " links to topic " +
         std::to_string(N * 40503u % 977) + ". ";
  // The loop overshoots, or the opening alone is longer than a small Size, so the text is cut to
  // exactly Size bytes. An empty string has no last character to replace, hence the check below.
  S.resize(Size);
  if (Size > 0) S.back() = '}';
  return ToBytes(S);
}

inline Bytes PseudoRandomBytes(std::size_t Size, std::uint32_t Seed = 12345) {
  Bytes B(Size);
  for (auto& X : B) {
    Seed = Seed * 1103515245u + 12345u;
    // Takes bits 23 to 30, because the low bits of such a generator repeat after short periods and
    // would make the data compressible.
    X = static_cast<std::uint8_t>(Seed >> 23);
  }
  return B;
}

// BuildArchive writes these fields as they stand and checks nothing, so a test can make sizes, CRC
// and Data contradict each other on purpose.
struct TTestEntry {
  std::string Name = "Test.ddd";
  Bytes Data;  // exactly as stored
  std::uint16_t Method = 8;
  std::uint16_t Flag = 0;
  std::uint16_t VersionNeeded = 20;
  std::uint16_t Time = 0x5000;
  std::uint16_t Date = 0x58B1;
  std::uint32_t CRC = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  // False leaves out the local header, data and trailer. The central header is still written,
  // which allows two entries to share the same bytes.
  bool WriteLocal = true;
  std::optional<std::uint32_t> LocalOffset;  // central header points here instead
  Bytes Trailer;                             // written after the data, e.g. a data descriptor
};

inline TTestEntry DeflatedEntry(const std::string& Name, const Bytes& Text, int Level = 6) {
  TTestEntry E;
  E.Name = Name;
  E.Data = RawDeflate(Text, Level);
  E.CRC = Crc(Text);
  E.CompressedSize = static_cast<std::uint32_t>(E.Data.size());
  E.UncompressedSize = static_cast<std::uint32_t>(Text.size());
  return E;
}

inline TTestEntry StoredEntry(const std::string& Name, const Bytes& Text) {
  // Name, CRC and uncompressed size do not depend on the method, so they are taken over and only
  // the packed side is replaced.
  TTestEntry E = DeflatedEntry(Name, Text);
  E.Method = 0;
  E.Data = Text;
  E.CompressedSize = E.UncompressedSize;
  return E;
}

// Zip fields are little-endian: 0x1234 is appended as 34 12.
inline void Put16(Bytes& B, std::uint16_t V) {
  B.push_back(static_cast<std::uint8_t>(V));
  B.push_back(static_cast<std::uint8_t>(V >> 8));
}
inline void Put32(Bytes& B, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}
inline void Set16(Bytes& B, std::size_t At, std::uint16_t V) {
  // A wrong offset makes at() throw, so it cannot write outside the archive.
  B.at(At) = static_cast<std::uint8_t>(V);
  B.at(At + 1) = static_cast<std::uint8_t>(V >> 8);
}
inline void Set32(Bytes& B, std::size_t At, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) B.at(At + I) = static_cast<std::uint8_t>(V >> (8 * I));
}
inline std::uint32_t Get32(const Bytes& B, std::size_t At) {
  // The top byte is converted before the shift, because promoted to a signed int it would not fit
  // when its highest bit is set.
  return B.at(At) | (B.at(At + 1) << 8) | (B.at(At + 2) << 16) | (std::uint32_t(B.at(At + 3)) << 24);
}

struct TBuildOptions {
  bool WriteCentral = true;
  std::optional<std::uint16_t> TotalEntries;  // as written in the end record
  std::string Comment;
};

// Local headers and data, then the central directory, then the end record.
inline Bytes BuildArchive(const std::vector<TTestEntry>& Entries, const TBuildOptions& Options = {}) {
  Bytes B;
  std::vector<std::uint32_t> Offsets;
  for (const auto& E : Entries) {
    // Recorded before the skip below, so that Offsets keeps one item per entry and the central
    // loop can use the same index.
    Offsets.push_back(static_cast<std::uint32_t>(B.size()));
    if (!E.WriteLocal) continue;
    Put32(B, 0x04034B50);
    Put16(B, E.VersionNeeded);
    Put16(B, E.Flag);
    Put16(B, E.Method);
    Put16(B, E.Time);
    Put16(B, E.Date);
    Put32(B, E.CRC);
    Put32(B, E.CompressedSize);
    Put32(B, E.UncompressedSize);
    Put16(B, static_cast<std::uint16_t>(E.Name.size()));
    // The extra field is empty, so the name follows the 30 fixed bytes and the data follows the
    // name.
    Put16(B, 0);
    B.insert(B.end(), E.Name.begin(), E.Name.end());
    B.insert(B.end(), E.Data.begin(), E.Data.end());
    B.insert(B.end(), E.Trailer.begin(), E.Trailer.end());
  }
  const auto CentralOffset = static_cast<std::uint32_t>(B.size());
  if (Options.WriteCentral) {
    for (std::size_t I = 0; I < Entries.size(); ++I) {
      const auto& E = Entries[I];
      // The fixed part is 46 bytes. Tests patch it by offset: CRC at 16, compressed size at 20,
      // uncompressed size at 24, name length at 28 and local header offset at 42.
      Put32(B, 0x02014B50);
      Put16(B, 20);
      Put16(B, E.VersionNeeded);
      Put16(B, E.Flag);
      Put16(B, E.Method);
      Put16(B, E.Time);
      Put16(B, E.Date);
      Put32(B, E.CRC);
      Put32(B, E.CompressedSize);
      Put32(B, E.UncompressedSize);
      Put16(B, static_cast<std::uint16_t>(E.Name.size()));
      Put16(B, 0);
      Put16(B, 0);
      Put16(B, 0);
      Put16(B, 0);
      Put32(B, 0x20);
      // An explicit LocalOffset wins over the recorded position, which lets an entry point into
      // another one or outside the archive.
      Put32(B, E.LocalOffset.value_or(Offsets[I]));
      B.insert(B.end(), E.Name.begin(), E.Name.end());
    }
  }
  const auto CentralSize = static_cast<std::uint32_t>(B.size() - CentralOffset);
  const auto Count = Options.TotalEntries.value_or(static_cast<std::uint16_t>(Entries.size()));
  Put32(B, 0x06054B50);
  Put16(B, 0);
  Put16(B, 0);
  // The count goes into both fields, entries on this disk and in total, so an overridden count
  // stays consistent within the record.
  Put16(B, Count);
  Put16(B, Count);
  Put32(B, CentralSize);
  Put32(B, CentralOffset);
  Put16(B, static_cast<std::uint16_t>(Options.Comment.size()));
  B.insert(B.end(), Options.Comment.begin(), Options.Comment.end());
  return B;
}

struct TExtractResult {
  int Count = 0;
  std::string Output;
};

// Attaches Archive, extracts Name into a fresh stream, keeps the component attached.
inline TExtractResult Extract(TContentUnZip& Zip, const Bytes& Archive, const std::string& Name = "Test.ddd") {
  // A previously attached archive is released here, so one component can serve several calls.
  Zip.AttachArchiveStream(std::make_unique<TMemoryStream>(Archive));
  TMemoryStream Out;
  TExtractResult R;
  // Errors from the component pass straight through to the caller, which is what ErrorOf needs.
  R.Count = Zip.ExtractEntryToStream(Out, Name);
  R.Output = Out.ToString();
  return R;
}

}  // namespace codec::test
