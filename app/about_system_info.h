// The machine data of the About box's System page: memory, processors and
// the operating system, read from /proc/meminfo, /proc/cpuinfo, sysconf and
// uname, and the texts the page shows for them. Plain C++, no Qt.
//
// The codes of the name tables are those the page has always known (x86 is
// architecture 0, a Pentium is processor type 586, ...). This platform adds
// codes of its own: the architectures ARM, x86-64 and ARM64, the processor
// type x86-64, whose text is the processor's name as the kernel reports it,
// and the platform Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum TProcessorArchitecture : int {
  kArchitectureIntel = 0,
  kArchitectureMips = 1,
  kArchitectureAlpha = 2,
  kArchitecturePowerPC = 3,
  kArchitectureArm = 5,
  kArchitectureX86_64 = 9,
  kArchitectureArm64 = 12,
  kArchitectureUnknown = 0xFFFF,
};

enum TProcessorType : int {
  kProcessorUnknown = 0,
  kProcessorIntel386 = 386,
  kProcessorIntel486 = 486,
  kProcessorIntelPentium = 586,
  kProcessorMipsR4000 = 4000,
  kProcessorAlpha21064 = 21064,
  kProcessorX86_64 = 8664,
};

enum TPlatformId : int {
  kPlatformWin32s = 0,
  kPlatformWindows95 = 1,
  kPlatformWindowsNT = 2,
  kPlatformLinux = 100,
  kPlatformUnknown = -1,
};

struct TMemoryStatus {
  uint64_t TotalPhysicalKB = 0;
  uint64_t AvailablePhysicalKB = 0;
  // Per cent of the physical memory in use, 0 to 100.
  unsigned MemoryLoad = 0;
};

struct TSystemInfo {
  int ProcessorArchitecture = kArchitectureUnknown;
  int ProcessorType = kProcessorUnknown;
  std::string ProcessorName;  // "model name" of /proc/cpuinfo; may be empty
  long NumberOfProcessors = 0;
};

struct TVersionInfo {
  int PlatformId = kPlatformUnknown;
  long MajorVersion = 0;
  long MinorVersion = 0;
};

// ---- Reading (each part is readable from a given text, for the tests) ----

// From the text of /proc/meminfo; nothing when it has no MemTotal.
std::optional<TMemoryStatus> ParseMemInfo(std::string_view text);
// The architecture code of a uname machine name ("x86_64", "i686", ...).
int ArchitectureOfMachine(std::string_view machine);
// The processor's name and type from the text of /proc/cpuinfo on a machine
// of the given architecture code.
void ParseCpuInfo(std::string_view text, int architecture, TSystemInfo& info);
// The platform and version from uname's system name and release
// ("Linux", "6.1.0-18-amd64").
TVersionInfo ParseVersion(std::string_view systemName, std::string_view release);

// From this machine; a value that cannot be read stays at its default.
TMemoryStatus ReadMemoryStatus();
TSystemInfo ReadSystemInfo();
TVersionInfo ReadVersionInfo();

// ---- The page's texts ("0" where a table has no name for a code) ----

inline constexpr char kUnknownValueText[] = "0";

// "16,318,464 KB" (pattern #,### with the literal " KB").
std::string MemoryText(uint64_t kilobytes, std::string_view thousandsSeparator);
// "37 %".
std::string MemoryLoadText(unsigned load);
std::string ArchitectureText(int architecture);
std::string ProcessorTypeText(int type, const std::string& processorName);
std::string PlatformText(int platformId);

}  // namespace app
