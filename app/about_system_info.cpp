/*
 * Gathers memory, processor and version data from the running Linux system and turns it into the
 * strings a page shows. The Parse functions work only on text given to them, while the Read
 * functions fetch that text from /proc, uname and sysconf and hand it on. Both /proc parsers go
 * through one line splitter that calls back with key and value. The Text functions then map the
 * codes in the filled structs to names. Nothing is cached or shared, so calls may come in any
 * order and each Read looks at the machine afresh.
 */
#include "about_system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <iterator>

namespace app {

namespace {

// The result is a view into the caller's text, not a copy, so it is valid only as long as that
// text is.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Without this test a text of blanks only would reach substr with npos as its start, which
  // throws.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The leading decimal number of a text, after blanks.
std::optional<uint64_t> LeadingNumber(std::string_view text) {
  text = Trim(text);
  uint64_t value = 0;
  // Reading stops at the first character that is no digit, so "16318464 kB" gives 16318464. A
  // number too large for 64 bits sets the error and counts as absent.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Calls visit(key, value) for each "key : value" line of a /proc text.
template <class Visit>
void ForEachField(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline leaves an empty rest, which ends the loop. Adding 1 to npos
    // would wrap to 0 and read the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only the first colon splits, so a value may hold colons itself. Lines without one, such as
    // the blank lines between processor blocks, are passed over.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The visitor returns false to end the walk early.
    if (!visit(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)))) return;
  }
}

// Reads to the end of the stream instead of asking for a size, because /proc files report a size
// of 0. A file that cannot be opened gives an empty string, which the parsers take as having no
// fields.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TNamedCode {
  int Code;
  const char* Name;
};

// The first match wins. The table lives only during the call, but the result points to a string
// literal and stays valid.
const char* NameOf(std::initializer_list<TNamedCode> table, int code) {
  for (const TNamedCode& entry : table)
    if (entry.Code == code) return entry.Name;
  return nullptr;
}

std::string NameOrUnknown(const char* name) { return name ? name : kUnknownValueText; }

}  // namespace

std::optional<TMemoryStatus> ParseMemInfo(std::string_view text) {
  // Optionals keep a field that is missing apart from one that is present with the value 0.
  std::optional<uint64_t> total, available, free, buffers, cached;
  ForEachField(text, [&](std::string_view key, std::string_view value) {
    // Keys are compared whole, so "SwapCached" is not taken for "Cached".
    if (key == "MemTotal")
      total = LeadingNumber(value);
    else if (key == "MemAvailable")
      available = LeadingNumber(value);
    else if (key == "MemFree")
      free = LeadingNumber(value);
    else if (key == "Buffers")
      buffers = LeadingNumber(value);
    else if (key == "Cached")
      cached = LeadingNumber(value);
    return true;
  });
  if (!total) return std::nullopt;
  TMemoryStatus status;
  status.TotalPhysicalKB = *total;
  // Kernels before 3.14 give no MemAvailable; free, buffers and cache come close.
  status.AvailablePhysicalKB = available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  // The sum of free, buffers and cache is an estimate. If it passed the total, the unsigned
  // subtraction below would wrap to a huge number.
  if (status.AvailablePhysicalKB > status.TotalPhysicalKB) status.AvailablePhysicalKB = status.TotalPhysicalKB;
  if (status.TotalPhysicalKB > 0) {
    const uint64_t used = status.TotalPhysicalKB - status.AvailablePhysicalKB;
    // Half the total is added to round to the nearest per cent: 6000 used of 16000 gives (600000 +
    // 8000) / 16000 = 38 for 37.5 %.
    status.MemoryLoad = static_cast<unsigned>((used * 100 + status.TotalPhysicalKB / 2) / status.TotalPhysicalKB);
  }
  return status;
}

int ArchitectureOfMachine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return kArchitectureX86_64;
  // Must come before the "arm" prefix test, which would claim "arm64" for the 32-bit code.
  if (machine == "aarch64" || machine == "arm64") return kArchitectureArm64;
  // Matches i386, i486, i586 and i686: four characters, an 'i' first and "86" last.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return kArchitectureIntel;
  if (machine.starts_with("arm")) return kArchitectureArm;
  if (machine.starts_with("mips")) return kArchitectureMips;
  if (machine.starts_with("alpha")) return kArchitectureAlpha;
  if (machine.starts_with("ppc") || machine.starts_with("powerpc")) return kArchitecturePowerPC;
  return kArchitectureUnknown;
}

// Expects an info whose ProcessorName is still empty. A name set beforehand would end the walk at
// the first "processor" line, before the family is read.
void ParseCpuInfo(std::string_view text, int architecture, TSystemInfo& info) {
  std::optional<uint64_t> family;
  ForEachField(text, [&](std::string_view key, std::string_view value) {
    // The first processor's block answers for all.
    if (key == "processor" && (family || !info.ProcessorName.empty())) return false;
    if (info.ProcessorName.empty() && (key == "model name" || key == "cpu model" || key == "cpu"))
      info.ProcessorName = std::string(value);
    else if (key == "cpu family")
      family = LeadingNumber(value);
    return true;
  });
  if (architecture == kArchitectureX86_64) {
    info.ProcessorType = kProcessorX86_64;
  } else if (architecture == kArchitectureIntel && family) {
    // Family 3 is a 386, 4 a 486, and 5 or above, such as 6, counts as a Pentium. With no family
    // found the type stays unknown.
    info.ProcessorType = *family <= 3 ? kProcessorIntel386 : *family == 4 ? kProcessorIntel486 : kProcessorIntelPentium;
  } else {
    info.ProcessorType = kProcessorUnknown;
  }
}

TVersionInfo ParseVersion(std::string_view systemName, std::string_view release) {
  TVersionInfo version;
  // Set before the release is parsed, so the platform is known even when the version numbers are
  // not.
  if (systemName == "Linux") version.PlatformId = kPlatformLinux;
  // "6.1.0-18-amd64": major 6, minor 1.
  const char* p = release.data();
  const char* end = p + release.size();
  long major = 0, minor = 0;
  auto [afterMajor, majorError] = std::from_chars(p, end, major);
  if (majorError != std::errc()) return version;
  version.MajorVersion = major;
  // The test against end comes first because a string_view need not end in a null character. A
  // release such as "6-rc1" keeps minor 0.
  if (afterMajor != end && *afterMajor == '.' && std::from_chars(afterMajor + 1, end, minor).ec == std::errc())
    version.MinorVersion = minor;
  return version;
}

TMemoryStatus ReadMemoryStatus() { return ParseMemInfo(ReadWholeFile("/proc/meminfo")).value_or(TMemoryStatus{}); }

TSystemInfo ReadSystemInfo() {
  TSystemInfo info;
  utsname names{};
  // The architecture has to be known before ParseCpuInfo, which picks the processor type by it. If
  // uname fails, both stay unknown.
  if (uname(&names) == 0) info.ProcessorArchitecture = ArchitectureOfMachine(names.machine);
  ParseCpuInfo(ReadWholeFile("/proc/cpuinfo"), info.ProcessorArchitecture, info);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, shown as 0.
  info.NumberOfProcessors = online > 0 ? online : 0;
  return info;
}

TVersionInfo ReadVersionInfo() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return ParseVersion(names.sysname, names.release);
}

std::string MemoryText(uint64_t kilobytes, std::string_view thousandsSeparator) {
  const std::string digits = std::to_string(kilobytes);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: 16318464 has eight, so
    // before index 2 (six left) and index 5 (three left), giving 16,318,464. The test for i > 0
    // keeps one from leading a number such as 318464.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += thousandsSeparator;
    text += digits[i];
  }
  return text + " KB";
}

std::string MemoryLoadText(unsigned load) { return std::to_string(load) + " %"; }

std::string ArchitectureText(int architecture) {
  return NameOrUnknown(NameOf({{kArchitectureIntel, "Intel"},
                               {kArchitectureMips, "MIPS"},
                               {kArchitectureAlpha, "Alpha"},
                               {kArchitecturePowerPC, "Power PC"},
                               {kArchitectureArm, "ARM"},
                               {kArchitectureX86_64, "x86-64"},
                               {kArchitectureArm64, "ARM64"}},
                              architecture));
}

std::string ProcessorTypeText(int type, const std::string& processorName) {
  // The x86-64 processors are too many to name in a table; the kernel names them.
  if (type == kProcessorX86_64) return processorName.empty() ? "x86-64" : processorName;
  return NameOrUnknown(NameOf({{kProcessorIntel386, "Intel 386"},
                               {kProcessorIntel486, "Intel 486"},
                               {kProcessorIntelPentium, "Intel Pentium"},
                               {kProcessorMipsR4000, "MIPS R4000"},
                               {kProcessorAlpha21064, "Alpha 21064"}},
                              type));
}

std::string PlatformText(int platformId) {
  return NameOrUnknown(NameOf({{kPlatformWin32s, "Win32s on Windows 3.1"},
                               {kPlatformWindows95, "Windows95"},
                               {kPlatformWindowsNT, "Windows NT"},
                               {kPlatformLinux, "Linux"}},
                              platformId));
}

}  // namespace app
