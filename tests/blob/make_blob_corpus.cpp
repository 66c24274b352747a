// Writes the seed corpus of the BLOB file fuzz target (fuzz/corpus/blob/):
// small BLOB files made by TBlobFile itself, then given the selector bytes the
// target reads (byte 4 block size, byte 5 encryption and sharing) and, in the
// first four bytes, a reference for it to try. Not part of the test build; run
// once by hand:
//
//   make_blob_corpus fuzz/corpus/blob
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blob_file.h"
#include "byte_order.h"
#include "session.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

uint32_t Store(kelmar::TBlobFile& file, uint32_t owner, const Bytes& value, uint32_t reference = 0) {
  kelmar::TBlobHandle handle = 0;
  file.OpenBlob(reference, 1, owner, kelmar::kBlobOpenStrict, handle);
  file.TruncateBlob(handle, static_cast<uint32_t>(value.size()));
  if (!value.empty()) file.WriteBlob(handle, 0, static_cast<uint32_t>(value.size()), value.data());
  file.SetBlobOwner(owner);
  file.SaveModifiedBlobs();
  uint32_t first = 0;
  file.CloseBlob(handle, first);
  return first;
}

struct Seed {
  const char* name;
  uint16_t blockSize;
  uint8_t sizeSelector;  // index into the target's block sizes
  bool encrypted;
  void (*fill)(kelmar::TBlobFile&);
  // Raw 32-bit patches after writing: offset, value.
  std::vector<std::pair<size_t, uint32_t>> patches;
};

void Finish(const std::string& path, const Seed& seed) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  bytes[4] = seed.sizeSelector;
  bytes[5] = seed.encrypted ? 1 : 0;
  for (const auto& [at, value] : seed.patches) kelmar::PutU32(&bytes[at], value);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_blob_corpus folder\n");
    return 1;
  }
  const std::string folder = argv[1];
  kelmar::InitializeEngine();
  const Seed seeds[] = {
      {"empty.blb", 512, 0, false, [](kelmar::TBlobFile&) {}, {}},
      {"values_and_free_list.blb",
       512,
       0,
       false,
       [](kelmar::TBlobFile& f) {
         uint32_t a = Store(f, 1, Pattern(600, 1));
         Store(f, 2, Pattern(100, 2));
         Store(f, 3, Pattern(1200, 3));
         Store(f, 1, Pattern(40, 4), a);  // frees a block
       },
       {{0, 512}}},
      {"encrypted.blb", 512, 0, true, [](kelmar::TBlobFile& f) { Store(f, 7, Pattern(700, 5)); }, {{0, 512}}},
      {"small_blocks.blb",
       64,
       1,
       false,
       [](kelmar::TBlobFile& f) {
         uint32_t a = Store(f, 1, Pattern(150, 6));
         Store(f, 2, Pattern(60, 7));
         uint32_t gone = a;
         f.FreeBlobChain(gone, 1);
       },
       {{0, 512 + 4 * 64}}},
      // A three-block chain whose last block points back at the first, with a
      // length that outlasts it.
      {"looped_chain.blb",
       512,
       0,
       false,
       [](kelmar::TBlobFile& f) { Store(f, 4, Pattern(3 * 494, 8)); },
       {{0, 512}, {512 + 2 * 512 + 4, 512}, {512 + 14, 6 * 494}}},
  };
  for (const Seed& seed : seeds) {
    const std::string path = folder + "/" + seed.name;
    {
      kelmar::TBlobFile file;
      file.SetFileName(path);
      file.SetExclusive(true);
      file.SetBlockSize(seed.blockSize);
      file.SetEncrypted(seed.encrypted);
      file.CreateNewFile();
      seed.fill(file);
      file.CloseFile();
    }
    // NormalizeFileName gave it the ".BLB" extension.
    const std::string written = path.substr(0, path.size() - 4) + ".BLB";
    std::rename(written.c_str(), path.c_str());
    Finish(path, seed);
  }
  kelmar::ShutdownEngine();
  return 0;
}
