/*
 * Unpacks chosen entries of a ZIP archive held in a seekable stream. Attaching only stores the
 * stream; the first extraction reads the directory, and later ones reuse it until a reset. The
 * directory comes from the central headers or, when the end record does not lead to one, from a
 * walk over the local headers. Matching entries are then decoded block by block into the caller's
 * stream, with a CRC-32 computed along the way and compared with the directory's. An archive whose
 * directory cannot be read is released before the exception leaves, so it has to be attached
 * again.
 */
#include "content_zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "codec_bytes.h"
#include "zip_names.h"

namespace codec {

namespace {

constexpr std::size_t kEndSearchWindow = 65528;  // 22-byte record + longest readable comment
constexpr std::size_t kInputChunk = 16000;
constexpr std::size_t kOutputBlock = 32768;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Reads exactly Count bytes at Offset; false when the stream holds fewer.
bool ReadAt(TStream& S, std::uint64_t Offset, void* Buffer, std::size_t Count) {
  // The second test is written as a subtraction because Offset + Count could wrap around; the
  // first test keeps the subtraction from going below zero.
  std::uint64_t Size = S.Size();
  if (Offset > Size || Count > Size - Offset) return false;
  S.SetPosition(Offset);
  S.ReadBuffer(Buffer, Count);
  return true;
}

bool ReadStringAt(TStream& S, std::uint64_t Offset, std::size_t Count, std::string& Out) {
  Out.assign(Count, '\0');
  return Count == 0 || ReadAt(S, Offset, Out.data(), Count);
}

// Packed as 5 bits of hour, 6 of minute and 5 of two-second units, so the bits can hold values no
// clock shows. 0xFFFF reads as 31, 63 and 31 and becomes 23, 59 and 29, that is 23:59:58 or
// 0xBF7D.
std::uint16_t ClampDosTime(std::uint16_t T) {
  unsigned Hour = std::min(T >> 11, 23);
  unsigned Minute = std::min((T >> 5) & 63, 59);
  unsigned Half = std::min(T & 31, 29);
  return static_cast<std::uint16_t>((Hour << 11) | (Minute << 5) | Half);
}

// The month is clamped before the day because the last valid day depends on it. A date of 0 has
// month 0 and day 0 and becomes 1 January 1980 (0x0021); 31 February 1981 becomes 28 February.
std::uint16_t ClampDosDate(std::uint16_t D) {
  static constexpr std::array<unsigned, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned Year = D >> 9;  // every value 0..127 is a valid year
  unsigned Month = std::clamp((D >> 5) & 15, 1, 12);
  unsigned Last = kDays[Month - 1];
  if (Month == 2) {
    unsigned Y = 1980 + Year;
    bool Leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
    if (!Leap) Last = 28;
  }
  unsigned Day = std::clamp(D & 31u, 1u, Last);
  return static_cast<std::uint16_t>((Year << 9) | (Month << 5) | Day);
}

// The raw inflate state, ended on every path out of a decode.
class TInflater {
 public:
  TInflater() {
    // Negative window bits select raw deflate data, without the zlib header and trailer, which is
    // how ZIP stores it. If this throws, the destructor does not run, so inflateEnd is not called
    // on a state that was never set up.
    if (inflateInit2(&FStream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  z_stream* operator->() { return &FStream; }
  z_stream* Get() { return &FStream; }

 private:
  z_stream FStream{};
};

}  // namespace

int ZipPercentDone(std::uint64_t Done, std::uint64_t Total) {
  if (Total == 0) return 0;
  // Past this test Done is below Total, which is what bounds Done * 200 in the overflow check.
  // Adding Total before dividing by 2 * Total rounds halves up: 1 of 3 gives 203 / 6 = 33, and 1
  // of 200 gives 400 / 400 = 1.
  if (Done >= Total) return 100;
  // Exact integer rounding while Done * 200 + Total cannot overflow.
  if (Total <= std::numeric_limits<std::uint64_t>::max() / 201)
    return static_cast<int>((Done * 200 + Total) / (2 * Total));
  return static_cast<int>(static_cast<long double>(Done) * 100 / Total + 0.5L);
}

// Marks the component busy for one public operation; refuses to nest.
class TContentUnZip::TOperation {
 public:
  explicit TOperation(TContentUnZip& Zip) : FZip(Zip) {
    // Throwing before the flag is set matters: the destructor of a guard that was never
    // constructed does not run, so a refused nested call leaves the outer operation's flag
    // standing.
    if (Zip.FBusy) throw EContentZipError(kOperationInProgress);
    Zip.FBusy = true;
  }
  ~TOperation() { FZip.FBusy = false; }
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;

 private:
  TContentUnZip& FZip;
};

// CRC covers the bytes written to the output, not everything the data expands to. It can therefore
// equal the stored value even when a flag is set, and the flags must be tested as well.
struct TContentUnZip::TDecodeResult {
  std::uint32_t CRC = 0;
  bool Damaged = false;  // the deflate data is invalid
  bool TooLong = false;  // the data unpacks past the entry's stated size
};

void TContentUnZip::AttachArchiveStream(std::unique_ptr<TStream> Stream) {
  TOperation Op(*this);
  // Runs while FStreamMode still has its old value, so a zip name survives when one stream
  // replaces another but is cleared when the component was not in stream mode.
  DoReset();
  if (Stream) {
    FArchiveStream = std::move(Stream);
    FStreamMode = true;
    FKeepZipOpen = true;
  } else {
    FStreamMode = false;
  }
}

void TContentUnZip::ResetArchive() {
  TOperation Op(*this);
  DoReset();
}

void TContentUnZip::SetZipName(const std::string& Name) {
  TOperation Op(*this);
  FZipName = Name;
}

// Holding the operation guard keeps an event handler from changing the limit halfway through an
// extraction.
void TContentUnZip::SetMaxUnpackedSize(std::uint64_t Bytes) {
  TOperation Op(*this);
  FMaxUnpackedSize = Bytes;
}

// Takes no guard of its own, because its callers already hold the busy flag and a second guard
// would throw. It destroys the stream and the directory entries, so references to either are dead
// afterwards; the mode, the size limit and the hooks stay.
void TContentUnZip::DoReset() {
  FArchiveStream.reset();
  FDirectory.clear();
  FDirectory.shrink_to_fit();
  FEndCentral = TEndCentral{};
  FFilesList.clear();
  FDirectoryRead = false;
  if (!FStreamMode) FZipName.clear();
}

void TContentUnZip::ShowMessage(const std::string& Text) {
  if (ShowMessageHook) ShowMessageHook(Text);
}

// Matches are written one after another. A CRC mismatch shows only after the bytes have gone out,
// so Output can hold data of entries that the returned count leaves out.
int TContentUnZip::ExtractEntryToStream(TStream& Output, const std::string& Name) {
  TOperation Op(*this);
  if (!FArchiveStream) throw EContentZipError(kNoArchiveAttached);
  if (&Output == FArchiveStream.get()) throw EContentZipError(kOutputIsArchive);
  if (!FDirectoryRead) ReadDirectory();

  FFilesList.assign(1, Name);
  const std::string Wanted = AnsiLowerCase(Name);
  // Byte ranges of the entries decoded by this call, start -> end. Entries
  // that share bytes would let a small archive expand without bound.
  std::map<std::uint64_t, std::uint64_t> Decoded;
  int Count = 0;
  for (std::size_t I = 0; I < FDirectory.size(); ++I) {
    const TZipHeaderInfo& Entry = FDirectory[I];
    if (!MatchZipPattern(Wanted, AnsiLowerCase(Entry.FilePath + Entry.FileName))) continue;
    const std::string Shown = Entry.FilePath + Entry.FileName;
    // This and the next two checks pass over an entry before any of its data is read: it is not
    // counted, raises no CRC event, and the loop goes on with the next match.
    if (Entry.Flag & kFlagEncrypted) {
      ShowMessage("The entry " + Shown + " is encrypted and cannot be unpacked");
      continue;
    }
    if (Entry.CompressionMethod != kMethodStored && Entry.CompressionMethod != kMethodDeflated) {
      ShowMessage("The entry " + Shown + " uses compression method " + std::to_string(Entry.CompressionMethod) +
                  ", which cannot be unpacked");
      continue;
    }
    if (Entry.UncompressedSize > FMaxUnpackedSize) {
      ShowMessage("The entry " + Shown + " would unpack to " + std::to_string(Entry.UncompressedSize) +
                  " bytes, more than the " + std::to_string(FMaxUnpackedSize) + " allowed, and is not unpacked");
      continue;
    }

    TStream& Archive = *FArchiveStream;
    std::array<std::uint8_t, kLocalHeaderSize> Local{};
    if (!ReadAt(Archive, Entry.RelativeOffset, Local.data(), Local.size())) throw EContentZipError(kPrematureEndOfFile);
    const std::uint64_t Start = Entry.RelativeOffset;
    // The name and extra lengths are taken from the local header, since its extra field may differ
    // in length from the central one. For a header at 0 with an 8-byte name and no extra field,
    // the data starts at 30 + 8 = 38.
    const std::uint64_t DataStart = Start + kLocalHeaderSize + GetLE16(&Local[26]) + GetLE16(&Local[28]);
    const std::uint64_t End = DataStart + Entry.CompressedSize;
    // The ranges in the map never overlap each other, so only the two neighbours of Start need
    // checking. With 0 to 100 recorded, an entry at 60 to 150 is refused because its predecessor
    // ends after 60, while one at 100 to 180 passes.
    auto Next = Decoded.lower_bound(Start);
    bool Overlaps =
        (Next != Decoded.end() && Next->first < End) || (Next != Decoded.begin() && std::prev(Next)->second > Start);
    if (Overlaps) {
      // Entry and Archive refer to objects this call destroys, so nothing but the throw may
      // follow.
      DoReset();
      throw EContentZipError(kNotAValidZipFile);
    }
    // Recorded before decoding, so an entry that turns out damaged still blocks later ones that
    // share its bytes.
    Decoded.emplace(Start, End);

    Archive.SetPosition(DataStart);
    TDecodeResult Result = DecodeEntry(Entry, Output);
    const int Index = static_cast<int>(I);
    if (Result.TooLong)
      ShowMessage("The entry " + Shown + " holds more than its stated " + std::to_string(Entry.UncompressedSize) +
                  " bytes and is not unpacked");
    if (!Result.Damaged && !Result.TooLong && Result.CRC == Entry.CRC32) {
      ++Count;
      // The name passed is empty; a handler finds the entry through its index in Directory().
      if (OnEndUnZip) OnEndUnZip(*this, Index, std::string());
    } else if (OnCRCError) {
      // Also raised for damaged or overlong data, so the two CRC values may be equal.
      OnCRCError(*this, Result.CRC, Entry.CRC32, Index);
    }
  }
  return Count;
}

// Expects the archive to be positioned at the entry's first data byte, and treats each method
// other than stored as deflate. Bad data comes back as flags in the result, while an archive that
// ends too early throws.
TContentUnZip::TDecodeResult TContentUnZip::DecodeEntry(const TZipHeaderInfo& Entry, TStream& Output) {
  TStream& Archive = *FArchiveStream;
  TDecodeResult Result;
  std::uint32_t CRC = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  const std::uint64_t Total = Entry.UncompressedSize;
  std::uint64_t Done = 0;
  std::uint64_t InputLeft = Entry.CompressedSize;

  // Writes as much of a decoded block as the entry's size allows; a block
  // past it ends the decode, so the output never exceeds the stated size
  // (itself within the limit) whatever the data expands to.
  auto Emit = [&](const std::uint8_t* Block, std::size_t Length) {
    // With 100 bytes stated, 90 done and a block of 25, the entry is marked too long and 10 bytes
    // are written. Done never passes Total, so the subtraction cannot wrap.
    if (Length > Total - Done) Result.TooLong = true;
    std::size_t Take = static_cast<std::size_t>(std::min<std::uint64_t>(Length, Total - Done));
    if (Take == 0) return;
    Output.WriteBuffer(Block, Take);
    CRC = static_cast<std::uint32_t>(crc32(CRC, Block, static_cast<uInt>(Take)));
    Done += Take;
    if (OnFilePercentDone) OnFilePercentDone(*this, ZipPercentDone(Done, Total));
  };
  std::vector<std::uint8_t> In(kInputChunk);
  auto ReadChunk = [&]() -> std::size_t {
    std::size_t Want = static_cast<std::size_t>(std::min<std::uint64_t>(InputLeft, kInputChunk));
    // A short read is fine, since the caller asks again while InputLeft remains. Both callers make
    // sure InputLeft is above 0, so a result of 0 can only mean that the archive has ended.
    std::size_t Got = Archive.Read(In.data(), Want);
    if (Got == 0) throw EContentZipError(kPrematureEndOfFile);
    InputLeft -= Got;
    return Got;
  };

  // Stored data goes through Emit too, so it is held to the stated size in the same way; when it
  // is shorter than stated, the CRC comparison decides.
  if (Entry.CompressionMethod == kMethodStored) {
    while (InputLeft > 0 && !Result.TooLong) Emit(In.data(), ReadChunk());
    Result.CRC = CRC;
    return Result;
  }

  // Decodes until the stream ends, the data runs out, or the output passes
  // the stated size: only then is an entry that claims less than it holds
  // told from one that ends exactly there.
  TInflater Inflater;
  std::vector<std::uint8_t> Out(kOutputBlock);
  while (!Result.TooLong) {
    if (Inflater->avail_in == 0) {
      if (InputLeft == 0) break;  // the entry's data is used up; the CRC tells whether it was whole
      Inflater->next_in = In.data();
      Inflater->avail_in = static_cast<uInt>(ReadChunk());
    }
    // The whole output block is offered again each round because Emit has already consumed the
    // previous one. The input buffer, in contrast, must stay untouched until avail_in is 0, as
    // next_in points into it.
    Inflater->next_out = Out.data();
    Inflater->avail_out = static_cast<uInt>(Out.size());
    const uInt InBefore = Inflater->avail_in;
    int Status = inflate(Inflater.Get(), Z_NO_FLUSH);
    std::size_t Produced = Out.size() - Inflater->avail_out;
    // Done before the status is examined, because inflate can deliver the last bytes in the same
    // call that reports the end of the stream.
    Emit(Out.data(), Produced);
    if (Status == Z_STREAM_END) break;
    if (Status != Z_OK && Status != Z_BUF_ERROR) {
      Result.Damaged = true;
      break;
    }
    // New input is read only when avail_in is 0, so input that inflate refuses to take would
    // otherwise keep this loop running forever.
    if (Produced == 0 && Inflater->avail_in == InBefore && Inflater->avail_in != 0) {
      Result.Damaged = true;  // no progress with input and room to spare
      break;
    }
  }
  Result.CRC = CRC;
  return Result;
}

// An end record is required even for a rebuild. The rebuild runs only when no central header
// stands at the recorded offset; a directory that starts correctly and breaks later throws
// instead. The flag is set last, so a failure never marks the directory as read.
void TContentUnZip::ReadDirectory() {
  if (!FindEndCentral()) {
    DoReset();
    throw EContentZipError(kIncompleteZipFile);
  }
  if (!ReadCentralDirectory()) RebuildFromLocalHeaders();
  FDirectoryRead = true;
}

bool TContentUnZip::FindEndCentral() {
  TStream& Archive = *FArchiveStream;
  const std::uint64_t Size = Archive.Size();
  if (Size < kEndCentralSize) return false;
  const std::size_t Window = static_cast<std::size_t>(std::min<std::uint64_t>(Size, kEndSearchWindow));
  std::vector<std::uint8_t> Tail(Window);
  if (!ReadAt(Archive, Size - Window, Tail.data(), Window)) return false;
  for (std::size_t I = Window - kEndCentralSize + 1; I-- > 0;) {
    const std::uint8_t* P = &Tail[I];
    if (GetLE32(P) != kEndCentralSignature) continue;
    FEndCentral.Signature = kEndCentralSignature;
    FEndCentral.ThisDisk = GetLE16(P + 4);
    FEndCentral.CentralDisk = GetLE16(P + 6);
    FEndCentral.EntriesOnDisk = GetLE16(P + 8);
    FEndCentral.TotalEntries = GetLE16(P + 10);
    FEndCentral.CentralSize = GetLE32(P + 12);
    FEndCentral.CentralOffset = GetLE32(P + 16);
    FEndCentral.CommentLength = GetLE16(P + 20);
    // The stated comment length may exceed what is left: with 50 stated and 10 bytes remaining, 10
    // are kept.
    std::size_t Available = Window - I - kEndCentralSize;
    FEndCentral.Comment.assign(reinterpret_cast<const char*>(P + kEndCentralSize),
                               std::min<std::size_t>(Available, FEndCentral.CommentLength));
    return true;
  }
  return false;
}

bool TContentUnZip::ReadCentralDirectory() {
  TStream& Archive = *FArchiveStream;
  std::uint64_t Pos = FEndCentral.CentralOffset;
  std::array<std::uint8_t, kCentralHeaderSize> H{};
  // The only way to return false, and nothing has been changed yet, so the caller can still fall
  // back to the local headers.
  if (!ReadAt(Archive, Pos, H.data(), 4) || GetLE32(H.data()) != kCentralHeaderSignature) return false;

  // Resetting destroys the stream behind Archive, so each use throws the returned exception at
  // once.
  auto Invalid = [this]() {
    DoReset();
    return EContentZipError(kNotAValidZipFile);
  };
  std::vector<TZipHeaderInfo> Entries;
  for (unsigned K = 0; K < FEndCentral.TotalEntries; ++K) {
    if (!ReadAt(Archive, Pos, H.data(), H.size()) || GetLE32(H.data()) != kCentralHeaderSignature) throw Invalid();
    TZipHeaderInfo E;
    E.VersionMadeBy = GetLE16(&H[4]);
    E.VersionNeeded = GetLE16(&H[6]);
    E.Flag = GetLE16(&H[8]);
    E.CompressionMethod = GetLE16(&H[10]);
    E.LastModFileTime = ClampDosTime(GetLE16(&H[12]));
    E.LastModFileDate = ClampDosDate(GetLE16(&H[14]));
    E.CRC32 = GetLE32(&H[16]);
    E.CompressedSize = GetLE32(&H[20]);
    E.UncompressedSize = GetLE32(&H[24]);
    E.FileNameLength = GetLE16(&H[28]);
    E.ExtraFieldLength = GetLE16(&H[30]);
    E.FileCommentLength = GetLE16(&H[32]);
    E.DiskNumberStart = GetLE16(&H[34]);
    E.InternalFileAttributes = GetLE16(&H[36]);
    E.ExternalFileAttributes = GetLE32(&H[38]);
    E.RelativeOffset = GetLE32(&H[42]);
    E.HeaderOffset = Pos;
    std::string Stored;
    const std::uint64_t NamePos = Pos + kCentralHeaderSize;
    // The extra field is skipped unread. For a header at 100 with an 8-byte name, 4 extra bytes
    // and no comment, the name is at 146, and both the comment position and the next header are at
    // 158.
    const std::uint64_t CommentPos = NamePos + E.FileNameLength + E.ExtraFieldLength;
    if (!ReadStringAt(Archive, NamePos, E.FileNameLength, Stored) ||
        !ReadStringAt(Archive, CommentPos, E.FileCommentLength, E.FileComment))
      throw Invalid();
    TZipNameParts Parts = SplitZipName(Stored);
    E.FilePath = std::move(Parts.Folder);
    E.FileName = std::move(Parts.File);
    Entries.push_back(std::move(E));
    // The length is read from the stored entry because E has just been moved from.
    Pos = CommentPos + Entries.back().FileCommentLength;
  }
  FDirectory = std::move(Entries);
  return true;
}

// Starts at the first local header and uses the sizes in each one to reach the next, ending at the
// first place without a local signature, which is normally where the central directory begins.
void TContentUnZip::RebuildFromLocalHeaders() {
  struct TBusyCursor {
    const std::function<void(bool)>& Hook;
    explicit TBusyCursor(const std::function<void(bool)>& H) : Hook(H) {
      if (Hook) Hook(true);
    }
    ~TBusyCursor() {
      if (Hook) Hook(false);
    }
  } Busy(BusyCursorHook);

  TStream& Archive = *FArchiveStream;
  const std::uint64_t Size = Archive.Size();

  // The first local signature anywhere in the stream.
  std::uint64_t Found = Size;
  {
    std::vector<std::uint8_t> Buf(64 * 1024);
    std::uint64_t Base = 0;
    // Found equal to Size means nothing found yet, as no signature can start there.
    while (Base + 4 <= Size && Found == Size) {
      std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(Buf.size(), Size - Base));
      if (!ReadAt(Archive, Base, Buf.data(), N)) break;
      for (std::size_t I = 0; I + 4 <= N; ++I)
        if (GetLE32(&Buf[I]) == kLocalHeaderSignature) {
          Found = Base + I;
          break;
        }
      if (N < 4) break;
      // After a full read of 65536 bytes the next one starts at 65533, the first offset that had
      // too few bytes behind it to be tested.
      Base += N - 3;  // a signature may straddle two reads
    }
  }
  if (Found == Size) {
    DoReset();
    throw EContentZipError(kNotAValidZipFile);
  }

  std::vector<TZipHeaderInfo> Entries;
  std::uint64_t Pos = Found;
  std::array<std::uint8_t, kLocalHeaderSize> H{};
  // RelativeOffset has 32 bits, so the walk stops at a header beyond that range instead of storing
  // a truncated offset.
  while (Pos <= std::numeric_limits<std::uint32_t>::max() && ReadAt(Archive, Pos, H.data(), H.size()) &&
         GetLE32(H.data()) == kLocalHeaderSignature) {
    TZipHeaderInfo E;
    E.VersionNeeded = GetLE16(&H[4]);
    E.Flag = GetLE16(&H[6]);
    E.CompressionMethod = GetLE16(&H[8]);
    E.LastModFileTime = ClampDosTime(GetLE16(&H[10]));
    E.LastModFileDate = ClampDosDate(GetLE16(&H[12]));
    E.CRC32 = GetLE32(&H[14]);
    E.CompressedSize = GetLE32(&H[18]);
    E.UncompressedSize = GetLE32(&H[22]);
    E.FileNameLength = GetLE16(&H[26]);
    E.ExtraFieldLength = GetLE16(&H[28]);
    E.RelativeOffset = static_cast<std::uint32_t>(Pos);
    E.HeaderOffset = Pos;
    std::string Stored;
    // A name cut off by the end of the stream ends the walk but keeps the entries gathered so far.
    if (!ReadStringAt(Archive, Pos + kLocalHeaderSize, E.FileNameLength, Stored)) break;
    TZipNameParts Parts = SplitZipName(Stored);
    E.FilePath = std::move(Parts.Folder);
    E.FileName = std::move(Parts.File);
    // A data descriptor with its signature takes 16 bytes after the data. A header at 0 with an
    // 8-byte name, no extra field, 100 data bytes and the flag set puts the next one at 30 + 8 +
    // 100 + 16 = 154.
    Pos += kLocalHeaderSize + E.FileNameLength + E.ExtraFieldLength + E.CompressedSize +
           ((E.Flag & kFlagDataDescriptor) ? 16 : 0);
    Entries.push_back(std::move(E));
  }
  // Reached when the first signature has too few bytes after it for a whole header and name.
  if (Entries.empty()) {
    DoReset();
    throw EContentZipError(kNotAValidZipFile);
  }
  FDirectory = std::move(Entries);
}

}  // namespace codec
