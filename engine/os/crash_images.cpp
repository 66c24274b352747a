/*
 * Derives the file states a process kill or a power cut could leave behind from starting snapshots
 * and a recorded list of disk operations, and can write them to folders. A replay in issue order
 * yields the kill images; a second pass keeps a durable state per file, advanced by syncs, and
 * lays subsets of the unsynced operations over it for the power cuts. Both passes change their
 * states through Apply and hand results to one emitter that drops repeats by hash. The operations'
 * file numbers index the snapshot list, so its order must match.
 */
#include "crash_images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace kelmar {

namespace {

namespace fs = std::filesystem;
using TKind = TCrashImage::TKind;

// FNV-1a over every file's presence, size and bytes: images are told apart
// by it, a collision of 64 bits being out of reach for a test's few thousand.
uint64_t HashOf(const std::vector<std::optional<std::vector<uint8_t>>>& files) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&](const uint8_t* bytes, size_t length) {
    for (size_t n = 0; n < length; ++n) hash = (hash ^ bytes[n]) * 0x100000001b3ULL;
  };
  for (const auto& file : files) {
    // An absent file mixes in UINT64_MAX where an empty one mixes in 0, so the two differ. The
    // size ahead of the bytes also marks where a file ends: "ab" then "" does not feed the same
    // bytes as "a" then "b".
    const uint64_t size = file ? file->size() : UINT64_MAX;
    mix(reinterpret_cast<const uint8_t*>(&size), sizeof size);
    if (file) mix(file->data(), file->size());
  }
  return hash;
}

// "3 5 8", at most a score of numbers.
std::string ListOf(const std::vector<size_t>& numbers) {
  constexpr size_t kShown = 20;
  std::string text;
  for (size_t n = 0; n < numbers.size() && n < kShown; ++n) text += (n ? " " : "") + std::to_string(numbers[n]);
  if (numbers.size() > kShown) text += " ... (" + std::to_string(numbers.size()) + ")";
  return text.empty() ? "none" : text;
}

}  // namespace

TCrashImageBuilder::TCrashImageBuilder(std::vector<TFileSnapshot> files, std::vector<TDiskOperation> operations,
                                       TCrashImageOptions options)
    : files_(std::move(files)), operations_(std::move(operations)), options_(options) {
  // PieceCount and ApplyTorn divide by the sector size, so zero must not get through.
  if (options_.SectorSize == 0) options_.SectorSize = 512;
}

void TCrashImageBuilder::Apply(TState& state, const TDiskOperation& operation) const {
  if (operation.Kind == TDiskOperation::TKind::Sync) return;
  // A file number beyond the snapshots throws std::out_of_range here. A write or truncate to an
  // absent file creates it.
  auto& file = state.at(operation.File);
  if (!file) file.emplace();
  if (operation.Kind == TDiskOperation::TKind::Truncate) {
    file->resize(operation.Offset);
    return;
  }
  const size_t end = operation.Offset + operation.Bytes.size();
  // When an earlier write was left out of a subset, a later one can start past the end; the gap
  // reads as zeros. A write at 1024 to a 100-byte file leaves zeros in 100..1023.
  if (file->size() < end) file->resize(end);
  std::copy(operation.Bytes.begin(), operation.Bytes.end(), file->begin() + static_cast<ptrdiff_t>(operation.Offset));
}

uint32_t TCrashImageBuilder::PieceCount(const TDiskOperation& operation) const {
  if (operation.Kind != TDiskOperation::TKind::Write || operation.Bytes.empty()) return 1;
  const uint64_t sector = options_.SectorSize;
  const uint64_t end = operation.Offset + operation.Bytes.size();
  // Counts the sectors touched, not the length divided by the sector size. With 512-byte sectors,
  // 600 bytes at offset 500 end at 1100: 1611 / 512 - 500 / 512 = 3 - 0 = 3 pieces.
  return static_cast<uint32_t>((end + sector - 1) / sector - operation.Offset / sector);
}

bool TCrashImageBuilder::ApplyTorn(TState& state, const TDiskOperation& operation, uint32_t sectors) const {
  // Ensures the part is a real, shorter prefix; otherwise the resize below could grow the bytes
  // with zeros. Truncates and syncs count as one piece, so they are never torn.
  if (sectors == 0 || sectors >= PieceCount(operation)) return false;
  const uint64_t sector = options_.SectorSize;
  // The cut falls on a sector boundary of the file, not of the buffer. For 600 bytes at offset
  // 500, one sector stops at 512 and keeps 12 bytes; two stop at 1024 and keep 524.
  const uint64_t stop = (operation.Offset / sector + sectors) * sector;
  TDiskOperation part = operation;
  part.Bytes.resize(stop - operation.Offset);
  Apply(state, part);
  return true;
}

size_t TCrashImageBuilder::ForEachImage(const std::function<void(const TCrashImage&)>& visit) const {
  std::unordered_set<uint64_t> seen;
  size_t count = 0;
  TCrashImage image;
  auto emit = [&](TKind kind, size_t issued, std::string description, const TState& state) {
    // A state reached twice keeps the kind and description of its first appearance, so kills take
    // precedence over equal power cuts. The image passed to visit is reused; a visitor that wants
    // to keep it must copy it.
    if (!seen.insert(HashOf(state)).second) return;
    image.Kind = kind;
    image.Issued = issued;
    image.Description = std::move(description);
    image.Files = state;
    ++count;
    visit(image);
  };

  TState start;
  for (const TFileSnapshot& file : files_) start.push_back(file.Content);

  // Kills, between any two calls and inside a write at its sector boundaries.
  TState state = start;
  // A kill loses no issued operation, synced or not, so these states simply accumulate.
  emit(TKind::Kill, 0, "kill after 0", state);
  for (size_t k = 0; k < operations_.size(); ++k) {
    const TDiskOperation& operation = operations_[k];
    const uint32_t pieces = PieceCount(operation);
    for (uint32_t j = 1; j < pieces; ++j) {
      TState torn = state;
      ApplyTorn(torn, operation, j);
      emit(TKind::TornKill, k,
           "kill inside " + std::to_string(k) + " after " + std::to_string(j) + " of " + std::to_string(pieces) +
               " sectors",
           torn);
    }
    Apply(state, operation);
    emit(TKind::Kill, k + 1, "kill after " + std::to_string(k + 1), state);
  }

  // Power cuts. Per file, what its syncs made durable is a prefix of its own
  // operations, grown as the cuts move on.
  std::mt19937_64 generator(options_.Seed);
  TState durable = start;
  std::vector<size_t> durableTo(files_.size(), 0);  // index of the file's last sync so far
  std::vector<size_t> pending;
  size_t synced = 0;  // operations up to here had their syncs taken in
  auto takeSyncsBefore = [&](size_t cut) {
    for (; synced < cut; ++synced) {
      const TDiskOperation& sync = operations_[synced];
      if (sync.Kind != TDiskOperation::TKind::Sync) continue;
      // Only the synced file's operations since its previous sync become durable; other files'
      // writes stay pending.
      for (size_t i = durableTo[sync.File]; i < synced; ++i)
        if (operations_[i].File == sync.File) Apply(durable, operations_[i]);
      durableTo[sync.File] = synced;
    }
  };
  for (size_t cut = 0; cut <= operations_.size(); ++cut) {
    // Cuts fall just before each sync and at the end, where the most operations are pending. For
    // write, sync, write on one file they are 1 and 3: at 1 operation 0 is pending, at 3 it is
    // durable and only operation 2 is pending.
    if (cut < operations_.size() && operations_[cut].Kind != TDiskOperation::TKind::Sync) continue;
    takeSyncsBefore(cut);
    pending.clear();
    for (size_t i = 0; i < cut; ++i)
      if (operations_[i].Kind != TDiskOperation::TKind::Sync && i >= durableTo[operations_[i].File])
        pending.push_back(i);
    const std::string at = "power cut at " + std::to_string(cut) + ": ";

    auto subset = [&](const std::vector<bool>& applied) {
      TState cutState = durable;
      std::vector<size_t> names;
      for (size_t n = 0; n < pending.size(); ++n) {
        if (!applied[n]) continue;
        // Chosen operations are applied in issue order, so where two overlap the later one wins.
        Apply(cutState, operations_[pending[n]]);
        names.push_back(pending[n]);
      }
      emit(TKind::PowerCut, cut, at + "pending " + ListOf(pending) + ", applied " + ListOf(names), cutState);
    };
    const size_t m = pending.size();
    if (m <= options_.AllSubsetsUpTo) {
      // Bit n of mask selects pending operation n: for m = 2 the masks 0..3 give none, the first,
      // the second, both. Each further pending operation doubles the work, hence the threshold.
      for (uint64_t mask = 0; mask < (uint64_t{1} << m); ++mask) {
        std::vector<bool> applied(m);
        for (size_t n = 0; n < m; ++n) applied[n] = (mask >> n) & 1;
        subset(applied);
      }
    } else {
      subset(std::vector<bool>(m, false));
      subset(std::vector<bool>(m, true));
      for (uint32_t r = 0; r < options_.RandomSubsets; ++r) {
        std::vector<bool> applied(m);
        // The generator is seeded once per call, so the same operations and options give the same
        // subsets.
        for (size_t n = 0; n < m; ++n) applied[n] = generator() & 1;
        subset(applied);
      }
    }

    // Each file's last pending write torn, with the rest all there or none.
    for (uint32_t file = 0; file < files_.size(); ++file) {
      // Searching backwards finds the latest write even if a truncate of the same file follows it;
      // that truncate counts among the others.
      auto last = std::find_if(pending.rbegin(), pending.rend(), [&](size_t i) {
        return operations_[i].File == file && operations_[i].Kind == TDiskOperation::TKind::Write;
      });
      if (last == pending.rend()) continue;
      const TDiskOperation& write = operations_[*last];
      const uint32_t pieces = PieceCount(write);
      for (uint32_t j = 1; j < pieces; ++j) {
        for (bool others : {true, false}) {
          TState cutState = durable;
          for (size_t i : pending) {
            if (i == *last)
              ApplyTorn(cutState, write, j);
            else if (others)
              Apply(cutState, operations_[i]);
          }
          emit(TKind::TornPowerCut, cut,
               at + "pending " + ListOf(pending) + ", applied " + (others ? "all" : "none") + " but " +
                   std::to_string(*last) + " torn after " + std::to_string(j) + " of " + std::to_string(pieces) +
                   " sectors",
               cutState);
        }
      }
    }
  }
  return count;
}

void TCrashImageBuilder::WriteImage(const TCrashImage& image, const std::string& folder) const {
  for (size_t n = 0; n < files_.size(); ++n) {
    // Only the file name is kept, so names must be distinct across the snapshots.
    const fs::path target = fs::path(folder) / fs::path(files_[n].Path).filename();
    std::error_code error;
    if (n >= image.Files.size() || !image.Files[n]) {
      // Removes what an earlier image may have left in the folder; a target that does not exist is
      // no error.
      fs::remove(target, error);
      if (error) throw std::runtime_error("crash image: cannot remove " + target.string() + ": " + error.message());
      continue;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    const auto& bytes = *image.Files[n];
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, so this one check covers both as well as
    // the flush.
    if (!out.flush()) throw std::runtime_error("crash image: cannot write " + target.string());
  }
}

size_t TCrashImageBuilder::WriteImages(const std::string& folder) const {
  size_t number = 0;
  return ForEachImage([&](const TCrashImage& image) {
    char name[16];
    // Repeats never reach the visitor, so folders run 00000, 00001 and so on without gaps. Folders
    // already there are reused.
    snprintf(name, sizeof name, "%05zu", number++);
    const fs::path sub = fs::path(folder) / name;
    std::error_code error;
    fs::create_directories(sub, error);
    if (error) throw std::runtime_error("crash image: cannot create " + sub.string() + ": " + error.message());
    WriteImage(image, sub.string());
    std::ofstream(sub / "CRASH.TXT") << image.Description << "\n";
  });
}

}  // namespace kelmar
