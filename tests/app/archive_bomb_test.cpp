// A knowledge base whose only topic holds a content archive made to exhaust
// memory: a few hundred kilobytes that inflate to 400 MB, stating that size,
// stating 4 GB, or stating a few bytes. The browser (in a process of its own)
// and kbtool read it under a memory bound, end with the archive's message
// or their usual exit code, and never come near the bound.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "kelmar_table.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBombSize = 400ull << 20;
constexpr std::uint64_t kMemoryBound = 1ull << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v));
  Put16(b, static_cast<std::uint16_t>(v >> 16));
}

struct TDeflated {
  Bytes Data;
  std::uint32_t Crc = 0;
};

// Size zero bytes, raw-deflated a megabyte at a time: the test never holds them.
TDeflated DeflateZeros(std::uint64_t size) {
  TDeflated out;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::array<std::uint8_t, 1 << 16> buffer{};
  out.Crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  for (std::uint64_t left = size;;) {
    const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    out.Crc = static_cast<std::uint32_t>(crc32(out.Crc, zeros.data(), take));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, flush);
      out.Data.insert(out.Data.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// One deflated entry "Test.ddd" stating Stated bytes unpacked, in both headers.
Bytes ContentArchive(const TDeflated& data, std::uint32_t stated) {
  const std::string name = "Test.ddd";
  auto header = [&](Bytes& b) {
    Put16(b, 20);    // version needed
    Put16(b, 0);     // flags
    Put16(b, 8);     // deflated
    Put16(b, 0);     // time
    Put16(b, 0x21);  // date
    Put32(b, data.Crc);
    Put32(b, static_cast<std::uint32_t>(data.Data.size()));
    Put32(b, stated);
    Put16(b, static_cast<std::uint16_t>(name.size()));
    Put16(b, 0);  // extra field
  };
  Bytes b;
  Put32(b, 0x04034B50);
  header(b);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), data.Data.begin(), data.Data.end());
  const auto central = static_cast<std::uint32_t>(b.size());
  Put32(b, 0x02014B50);
  Put16(b, 20);  // version made by
  header(b);
  Put16(b, 0);  // comment
  Put16(b, 0);  // disk
  Put16(b, 0);  // internal attributes
  Put32(b, 0x20);
  Put32(b, 0);  // local header
  b.insert(b.end(), name.begin(), name.end());
  const auto centralSize = static_cast<std::uint32_t>(b.size() - central);
  Put32(b, 0x06054B50);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, centralSize);
  Put32(b, central);
  Put16(b, 0);
  return b;
}

void WriteKnowledgeBase(const std::string& folder, const Bytes& content) {
  namespace ds = kelmar::testing_dataset;
  ds::CreateTable(folder + "/Delphi-E.DAT", ds::TopicsDefinition());
  ds::CreateTable(folder + "/Bookmark.DAT", ds::BookmarkDefinition());
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder + "/");
  table.SetTableName("Delphi-E.DAT");
  table.Open();
  using platform::TVariant;
  table.AppendRecord({0, 1, 1, 1, "Bomb", TVariant(), TVariant(), TVariant(content), TVariant(), TVariant()});
  table.Close();
}

struct TRun {
  bool Exited = false;  // else a signal ended it
  int ExitCode = -1;
  std::string Output;         // standard output and error
  std::uint64_t PeakRss = 0;  // bytes
};

// Runs argv with input on its standard input, bounded in memory: an address
// space limit, or under the address sanitizer (which reserves terabytes of
// address space) the sanitizer's own resident limit. An alarm ends a hang.
TRun RunBounded(const std::vector<std::string>& argv, const std::string& input) {
  // Everything the child needs is made before the fork: it only calls what is
  // safe between fork and exec.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(entry);
  }
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  const char* asan = getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                        (kUnderAddressSanitizer ? ":hard_rss_limit_mb=" + std::to_string(kMemoryBound >> 20) : ""));
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<std::string> arguments = argv;
  const std::vector<char*> args = pointers(arguments);
  const std::vector<char*> envp = pointers(environment);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    if (!kUnderAddressSanitizer) {
      const rlimit limit{kMemoryBound, kMemoryBound};
      setrlimit(RLIMIT_AS, &limit);
    }
    alarm(240);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "input";
  close(in[1]);
  TRun run;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;) run.Output.append(buffer.data(), n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.Exited = WIFEXITED(status);
  run.ExitCode = run.Exited ? WEXITSTATUS(status) : -1;
  run.PeakRss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return run;
}

struct TBomb {
  const char* Name;
  std::uint32_t Stated;
  const char* Message;  // what the browser shows
};

TEST(ArchiveBombTest, BrowserAndKbtoolStayWithinTheMemoryBound) {
  const TDeflated zeros = DeflateZeros(kBombSize);
  const TBomb bombs[] = {
      {"stating 400 MB", static_cast<std::uint32_t>(kBombSize),
       "message The entry Test.ddd would unpack to 419430400 bytes, more than the 67108864 allowed, and is not "
       "unpacked"},
      {"stating 4 GB", 0xFFFFFFFF,
       "message The entry Test.ddd would unpack to 4294967295 bytes, more than the 67108864 allowed, and is not "
       "unpacked"},
      {"stating 1000 bytes", 1000,
       "message The entry Test.ddd holds more than its stated 1000 bytes and is not unpacked"},
  };
  for (const TBomb& bomb : bombs) {
    SCOPED_TRACE(bomb.Name);
    testing_support::TempDir dir;
    const Bytes archive = ContentArchive(zeros, bomb.Stated);
    ASSERT_LT(archive.size(), 1u << 20);
    WriteKnowledgeBase(dir.path(), archive);

    // The first topic is shown as the window opens.
    const TRun browser = RunBounded({QUILLON_WINDOW_PEER, dir.path() + "/"}, "state\nquit\n");
    EXPECT_TRUE(browser.Exited) << browser.Output;
    EXPECT_EQ(browser.ExitCode, 0) << browser.Output;
    EXPECT_NE(browser.Output.find(bomb.Message), std::string::npos) << browser.Output;
    EXPECT_NE(browser.Output.find("state browse"), std::string::npos) << "the window answers after it\n"
                                                                      << browser.Output;
    EXPECT_LT(browser.PeakRss, kMemoryBound / 2) << browser.Output;

    const TRun kbtool = RunBounded({QUILLON_KBTOOL, "dump", dir.path() + "/Delphi-E.DAT"}, "");
    EXPECT_TRUE(kbtool.Exited) << kbtool.Output;
    EXPECT_EQ(kbtool.ExitCode, 0) << kbtool.Output;
    EXPECT_NE(kbtool.Output.find("bytes, content archive>"), std::string::npos) << kbtool.Output;
    EXPECT_LT(kbtool.PeakRss, kMemoryBound / 2) << kbtool.Output;
    std::printf("%s: browser peak %llu MB, kbtool peak %llu MB\n", bomb.Name,
                static_cast<unsigned long long>(browser.PeakRss >> 20),
                static_cast<unsigned long long>(kbtool.PeakRss >> 20));
  }
}

}  // namespace
