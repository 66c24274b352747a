// The System page's data: reading the /proc texts and uname's answers, and
// the names the page shows for them.
#include <gtest/gtest.h>

#include "about_system_info.h"

namespace {

using namespace app;

TEST(SystemInfoTest, MemoryStatusFromMeminfo) {
  const auto status = ParseMemInfo(
      "MemTotal:       16318464 kB\nMemFree:         1000000 kB\nMemAvailable:    4079616 kB\nBuffers: 1 kB\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->TotalPhysicalKB, 16318464u);
  EXPECT_EQ(status->AvailablePhysicalKB, 4079616u);
  // In use are 16318464 - 4079616 = 12238848 kB, exactly 75 per cent of the total.
  EXPECT_EQ(status->MemoryLoad, 75u);

  // Older kernels have no MemAvailable: free memory, buffers and the cache.
  const auto old = ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB\n");
  ASSERT_TRUE(old);
  // 100 free + 50 buffers + 100 cached = 250, which leaves 750 of 1000 in use.
  EXPECT_EQ(old->AvailablePhysicalKB, 250u);
  EXPECT_EQ(old->MemoryLoad, 75u);
}

TEST(SystemInfoTest, DamagedMeminfoGivesNoStatusOrASaneOne) {
  EXPECT_FALSE(ParseMemInfo(""));
  // Without a readable total there is nothing to measure against, so the result is empty, whatever
  // other lines are present.
  EXPECT_FALSE(ParseMemInfo("MemFree: 12 kB\n"));
  EXPECT_FALSE(ParseMemInfo("MemTotal: lots\n"));
  const auto zero = ParseMemInfo("MemTotal: 0 kB\nMemAvailable: 0 kB");
  // A total of zero is still a valid status; the load must be 0 without dividing by the total. The
  // text also lacks a final line feed, so the last line has to be read without one.
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->MemoryLoad, 0u);
  // More available than there is: none in use rather than a wrapped count.
  const auto odd = ParseMemInfo("MemTotal: 100 kB\nMemAvailable: 200 kB");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->MemoryLoad, 0u);
}

TEST(SystemInfoTest, MemoryTextsUseThousandsSeparatorsAndAPerCentSign) {
  const struct {
    uint64_t KB;
    const char* Text;
  } cases[] = {{0, "0 KB"},
               {999, "999 KB"},
               {1000, "1,000 KB"},
               {16318464, "16,318,464 KB"},
               {123456789012, "123,456,789,012 KB"}};
  // The separator is passed in, so these results do not depend on the locale. The last case
  // exceeds 32 bits, and 999 and 1000 lie on either side of the first separator.
  for (const auto& c : cases) EXPECT_EQ(MemoryText(c.KB, ","), c.Text) << c.KB;
  EXPECT_EQ(MemoryText(1234567, "."), "1.234.567 KB");
  EXPECT_EQ(MemoryLoadText(37), "37 %");
}

TEST(SystemInfoTest, NameTablesWithThisPlatformsValues) {
  // Four processors of architecture 0 and type 586.
  EXPECT_EQ(ArchitectureText(0), "Intel");
  EXPECT_EQ(ProcessorTypeText(586, ""), "Intel Pentium");
  const struct {
    int Code;
    const char* Text;
  } architectures[] = {{1, "MIPS"}, {2, "Alpha"}, {3, "Power PC"}, {9, "x86-64"}, {12, "ARM64"}, {4, "0"}, {-7, "0"}};
  // Codes without a name, negative ones included, give the text "0" and not an empty one.
  for (const auto& c : architectures) EXPECT_EQ(ArchitectureText(c.Code), c.Text) << c.Code;
  const struct {
    int Code;
    const char* Text;
  } types[] = {{386, "Intel 386"},     {486, "Intel 486"}, {4000, "MIPS R4000"},
               {21064, "Alpha 21064"}, {587, "0"},         {0, "0"}};
  // The processor name passed here must not show up: a type from the table keeps its fixed text,
  // and an unknown one stays "0". Only kProcessorX86_64 takes the name, as the next two checks
  // show, with "x86-64" in place of an empty name.
  for (const auto& c : types) EXPECT_EQ(ProcessorTypeText(c.Code, "Some CPU"), c.Text) << c.Code;
  EXPECT_EQ(ProcessorTypeText(kProcessorX86_64, "AMD EPYC 7B13"), "AMD EPYC 7B13");
  EXPECT_EQ(ProcessorTypeText(kProcessorX86_64, ""), "x86-64");
  const struct {
    int Code;
    const char* Text;
  } platforms[] = {{0, "Win32s on Windows 3.1"}, {1, "Windows95"}, {2, "Windows NT"},
                   {kPlatformLinux, "Linux"},    {3, "0"},         {kPlatformUnknown, "0"}};
  for (const auto& c : platforms) EXPECT_EQ(PlatformText(c.Code), c.Text) << c.Code;
}

TEST(SystemInfoTest, ArchitectureOfUnameMachine) {
  const struct {
    const char* Machine;
    int Code;
  } cases[] = {{"x86_64", kArchitectureX86_64}, {"i686", kArchitectureIntel},      {"i386", kArchitectureIntel},
               {"aarch64", kArchitectureArm64}, {"armv7l", kArchitectureArm},      {"mips64", kArchitectureMips},
               {"alpha", kArchitectureAlpha},   {"ppc64le", kArchitecturePowerPC}, {"riscv64", kArchitectureUnknown},
               {"", kArchitectureUnknown},      {"i6860", kArchitectureUnknown}};
  // Endings are accepted for some families, as in armv7l, mips64 and ppc64le, but the Intel names
  // must match in full: i6860 begins with i686 and is still unknown.
  for (const auto& c : cases) EXPECT_EQ(ArchitectureOfMachine(c.Machine), c.Code) << c.Machine;
}

TEST(SystemInfoTest, ProcessorFromCpuinfo) {
  const char* x86 =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel name\t: AMD EPYC 7B13 64-Core Processor\n"
      "cpu MHz\t\t: 2450.000\n\nprocessor\t: 1\nmodel name\t: Another\n";
  TSystemInfo info;
  ParseCpuInfo(x86, kArchitectureX86_64, info);
  // Two processors are listed with different names, and the first one counts. The tabs around the
  // colon must not end up in the name.
  EXPECT_EQ(info.ProcessorName, "AMD EPYC 7B13 64-Core Processor");
  EXPECT_EQ(info.ProcessorType, kProcessorX86_64);

  // A 32-bit x86 kernel: the family gives the type, as it always has.
  const struct {
    const char* Family;
    int Type;
  } families[] = {{"3", 386}, {"4", 486}, {"5", 586}, {"6", 586}, {"15", 586}};
  for (const auto& c : families) {
    // A fresh object for each family, so that a type left from the round before cannot make a
    // check pass. Families 3 and 4 give 386 and 486; 5 and the higher ones tried here all give
    // 586.
    TSystemInfo old;
    ParseCpuInfo(std::string("processor: 0\ncpu family: ") + c.Family + "\n", kArchitectureIntel, old);
    EXPECT_EQ(old.ProcessorType, c.Type) << c.Family;
  }

  TSystemInfo arm;
  ParseCpuInfo("processor : 0\nBogoMIPS : 50.00\nCPU implementer : 0x41\n", kArchitectureArm64, arm);
  // This text has neither a model name nor a family, so type and name keep their unknown and empty
  // values.
  EXPECT_EQ(arm.ProcessorType, kProcessorUnknown);
  EXPECT_EQ(arm.ProcessorName, "");

  const char damagedText[] = "\0\0garbage\nmodel name\n: :\ncpu family: x\n";
  TSystemInfo damaged;
  // The length is given explicitly because the text begins with zero bytes: built from the pointer
  // alone, the string would be empty and the damaged lines would never be parsed. The 1 taken off
  // is the literal's own terminating zero.
  ParseCpuInfo(std::string(damagedText, sizeof damagedText - 1), kArchitectureIntel, damaged);
  EXPECT_EQ(damaged.ProcessorType, kProcessorUnknown);
}

TEST(SystemInfoTest, VersionFromUname) {
  const struct {
    const char* System;
    const char* Release;
    int Platform;
    long Major, Minor;
  } cases[] = {{"Linux", "6.1.0-18-amd64", kPlatformLinux, 6, 1},
               {"Linux", "4.19", kPlatformLinux, 4, 19},
               {"Linux", "5", kPlatformLinux, 5, 0},
               {"Linux", "", kPlatformLinux, 0, 0},
               {"Linux", "x.y", kPlatformLinux, 0, 0},
               {"FreeBSD", "14.0-RELEASE", kPlatformUnknown, 14, 0}};
  for (const auto& c : cases) {
    // The system name alone decides the platform; the numbers are read even for an unknown one, as
    // FreeBSD's 14 and 0 show. Reading stops at the first character that is no digit, so 0-RELEASE
    // gives 0, and a missing or unreadable part counts as 0: "5" becomes 5 and 0.
    const TVersionInfo v = ParseVersion(c.System, c.Release);
    EXPECT_EQ(v.PlatformId, c.Platform) << c.Release;
    EXPECT_EQ(v.MajorVersion, c.Major) << c.Release;
    EXPECT_EQ(v.MinorVersion, c.Minor) << c.Release;
  }
}

}  // namespace
