// Opens arbitrary bytes as a BLOB file (an in-memory file of the engine
// session) and works through everything reachable from them: the free list,
// the value at the reference held in the first four bytes, the values starting
// at the first blocks of the file, a rewrite, a free and a reopen. Engine
// errors are expected results; anything else (a crash, a sanitizer report, a
// hang, a value longer than the file could hold) is a finding.
//
// Two unused header bytes choose how the file is taken: byte 4 the block size,
// byte 5 bit 0 encryption and bit 1 sharing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "blob_file.h"
#include "byte_order.h"
#include "errors.h"
#include "file_handler.h"
#include "session.h"

namespace {

using kelmar::EKELMAREngineError;
using kelmar::TBlobFile;
using kelmar::TBlobHandle;
using kelmar::TBlock;

const char* const kFileName = "fuzz/blob_file_fuzz.BLB";
constexpr uint16_t kBlockSizes[] = {512, 64, 100, 1024};
constexpr uint32_t kMaxValuesTried = 16;

bool PutInMemory(const uint8_t* data, size_t size) {
  try {
    kelmar::TFileHandler raw;
    raw.SetInMemory(true);
    raw.SetExclusive(true);
    raw.SetFileName(kFileName);
    raw.CreateNewFile();
    if (size > 0) raw.WriteBytes(data, static_cast<uint32_t>(size));
    raw.CloseFile();
    return true;
  } catch (const EKELMAREngineError&) {
    return false;
  }
}

uint32_t BlockCount(const TBlobFile& file) {
  return (file.EndOfFileOffset() - kelmar::kBlobHeaderSize) / file.BlockSize();
}

// The owner the block claims, so that loading gets past its first check.
uint32_t OwnerOf(TBlobFile& file, uint32_t offset) {
  if (offset == 0 || offset >= file.EndOfFileOffset()) return 0;  // GetBlock would append there
  bool ok = true;
  TBlock* block = file.GetBlock(offset, false, 1, ok);
  if (!block) return 0;
  uint32_t owner = block->OwnerRecord;
  file.ReleaseBlock(block);
  return owner;
}

void WalkFreeList(TBlobFile& file) {
  std::unordered_set<uint32_t> seen;
  uint32_t offset = file.FreeListHead();
  const uint32_t limit = BlockCount(file);
  for (uint32_t steps = 0; offset != 0 && steps <= limit && seen.insert(offset).second; ++steps) {
    if (offset >= file.EndOfFileOffset()) return;  // GetBlock would append there
    bool ok = true;
    TBlock* block = file.GetBlock(offset, true, 4, ok);
    if (!block) return;
    offset = block->Next;
    file.ReleaseBlock(block);
  }
}

void ReadValue(TBlobFile& file, uint32_t reference, uint32_t owner, uint8_t mode) {
  TBlobHandle handle = 0;
  if (file.OpenBlob(reference, 1, owner, mode, handle) != kelmar::errNone) return;
  uint32_t length = 0;
  file.GetBlobSize(handle, length);
  // A chain never visits a block twice, so no value outgrows the file.
  if (uint64_t{length} > uint64_t{BlockCount(file) + 1} * file.BlockDataSize()) std::abort();
  std::vector<uint8_t> bytes(length + 1u);
  uint32_t read = 0;
  uint16_t code = file.ReadBlob(handle, 0, length + 1u, bytes.data(), read);
  if (code != kelmar::errEndOfBlob || read != length) std::abort();
  uint32_t first = 0;
  if (file.CloseBlob(handle, first) != kelmar::errNone || first != reference) std::abort();
}

template <typename Step>
void Try(Step step) {
  try {
    step();
  } catch (const EKELMAREngineError&) {
    // one of the engine's answers to a damaged file
  }
}

std::vector<uint32_t> References(const TBlobFile& file, const uint8_t* data, size_t size) {
  std::vector<uint32_t> references;
  if (size >= 4) references.push_back(kelmar::GetU32(data));
  if (file.FreeListHead() != 0) references.push_back(file.FreeListHead());
  for (uint32_t k = 0; k < kMaxValuesTried && k < BlockCount(file); ++k)
    references.push_back(kelmar::kBlobHeaderSize + k * file.BlockSize());
  return references;
}

void Exercise(TBlobFile& file, const uint8_t* data, size_t size) {
  Try([&] { WalkFreeList(file); });
  const std::vector<uint32_t> references = References(file, data, size);
  for (uint32_t reference : references) {
    Try([&] { ReadValue(file, reference, OwnerOf(file, reference), kelmar::kBlobOpenStrict); });
    Try([&] { ReadValue(file, reference, OwnerOf(file, reference) + 1, kelmar::kBlobOpenToEmpty); });
    file.UnpinBlocks();
  }
  if (references.empty()) return;

  // Rewrite the first value with the input itself, then free another chain.
  Try([&] {
    const uint32_t reference = references.front();
    const uint32_t owner = OwnerOf(file, reference);
    TBlobHandle handle = 0;
    if (file.OpenBlob(reference, 2, owner, kelmar::kBlobOpenStrict, handle) != kelmar::errNone) return;
    file.TruncateBlob(handle, 0);
    file.WriteBlob(handle, 0, static_cast<uint32_t>(size), data);
    file.SetBlobOwner(owner);
    file.SaveModifiedBlobs();
    file.CloseAllBlobs();
  });
  file.CloseAllBlobs();
  file.UnpinBlocks();
  Try([&] {
    uint32_t chain = references.back();
    file.FreeBlobChain(chain, OwnerOf(file, chain));
  });
  file.UnpinBlocks();
  Try([&] {
    file.FlushBlocks();
    file.WriteHeader(true);
    file.CheckForChanges();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (kelmar::InitializeEngine(), true);
  (void)started;
  if (!PutInMemory(data, size)) return 0;

  const uint8_t sizeChoice = size > 4 ? data[4] : 0;
  const uint8_t flags = size > 5 ? data[5] : 0;
  TBlobFile file;
  file.SetInMemory(true);
  file.SetExclusive((flags & 2) == 0);
  file.SetBlockSize(kBlockSizes[sizeChoice % 4]);
  file.SetEncrypted((flags & 1) != 0);
  file.SetFileName(kFileName);
  try {
    file.OpenFile();
  } catch (const EKELMAREngineError&) {
    return 0;
  }
  Exercise(file, data, size);
  Try([&] { file.CloseFile(); });

  // What was written must open again and read within the same bounds.
  Try([&] {
    file.OpenFile();
    for (uint32_t reference : References(file, data, size)) {
      Try([&] { ReadValue(file, reference, OwnerOf(file, reference), kelmar::kBlobOpenStrict); });
      file.UnpinBlocks();
    }
    file.CloseFile();
  });
  return 0;
}
