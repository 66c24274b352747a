// kbtool's command line: the verbs, their help and their exit codes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kbtool {

// Exit codes. check answers 0 for a consistent table, 1 when it found
// problems and 2 when the table cannot be read; the other verbs 0 or 1.
// Usage errors give 2.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// args without the program name.
int RunKbtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kbtool
