// TCrashImageBuilder: from the files as recording began and the operations
// recorded since (crash_recorder.h), the files as a crash could have left
// them — each distinct state once.
//
// A kill (the process dies, the system lives on) stops between two system
// calls: the images after the first k operations, for every k, writes whole.
// A write across several 512-byte sectors may also be cut by a kill at a
// sector boundary: images with only a prefix of its sectors.
//
// A power cut loses whatever the disk had not made durable: at each sync and
// at the end, an operation is durable when a later sync of its own file came
// before the cut; the rest (writes and truncations alike, "pending") may each
// have reached the disk or not. Images: every subset of the pending
// operations when there are few, otherwise the none, the all and a fixed
// number of seeded random subsets; and for each file, its last pending write
// torn at each sector boundary, with the other pending operations all
// applied or none. The cut at a sync comes before that sync returns.
//
// Operations applied out of order still keep their order within what is
// applied. A write past the end fills the gap with zeros, as the system
// does; a file missing at the start exists from its first operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crash_recorder.h"

namespace kelmar {

struct TCrashImage {
  enum class TKind : uint8_t { Kill, TornKill, PowerCut, TornPowerCut };
  TKind Kind = TKind::Kill;
  // Operations issued before the crash: a kill after Issued operations (a
  // torn one inside operation Issued), a power cut before operation Issued
  // returned (Issued = the count at the end).
  size_t Issued = 0;
  // Which operations it holds, for messages: "kill after 12",
  // "power cut at 40: pending 31 33 applied, 35 torn after 1 of 3 sectors".
  std::string Description;
  // One for each of the builder's files, in its order; nothing: missing.
  std::vector<std::optional<std::vector<uint8_t>>> Files;
};

struct TCrashImageOptions {
  uint32_t SectorSize = 512;
  // Up to this many pending operations at a cut, every subset is an image.
  uint32_t AllSubsetsUpTo = 6;
  // Beyond it, this many random subsets (besides none and all).
  uint32_t RandomSubsets = 16;
  uint64_t Seed = 1;
};

class TCrashImageBuilder {
 public:
  TCrashImageBuilder(std::vector<TFileSnapshot> files, std::vector<TDiskOperation> operations,
                     TCrashImageOptions options = {});

  const std::vector<TFileSnapshot>& Files() const { return files_; }
  const std::vector<TDiskOperation>& Operations() const { return operations_; }

  // Calls visit with each distinct image: the kill images by operation, then
  // the power cuts by cut; returns how many.
  size_t ForEachImage(const std::function<void(const TCrashImage&)>& visit) const;
  // Lays the image's files into folder under their own file names; a file
  // the image lacks is removed from it. Raises std::runtime_error on failure.
  void WriteImage(const TCrashImage& image, const std::string& folder) const;
  // Each image into a folder of its own under folder (00000, 00001, ...)
  // with its description in CRASH.TXT; returns how many.
  size_t WriteImages(const std::string& folder) const;

 private:
  using TState = std::vector<std::optional<std::vector<uint8_t>>>;
  void Apply(TState& state, const TDiskOperation& operation) const;
  // operation's first sectors of its sector pieces; false when it has one only.
  bool ApplyTorn(TState& state, const TDiskOperation& operation, uint32_t sectors) const;
  uint32_t PieceCount(const TDiskOperation& operation) const;

  std::vector<TFileSnapshot> files_;
  std::vector<TDiskOperation> operations_;
  TCrashImageOptions options_;
};

}  // namespace kelmar
