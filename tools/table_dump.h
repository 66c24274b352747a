// kbtool dump: a table's structure and its active records, as text or as
// one JSON object.
#pragma once

#include <ostream>
#include <string>

namespace kbtool {

// Opens the table read-only and shared; engine failures pass through.
void DumpTable(const std::string& dataPath, std::ostream& out, bool json);

}  // namespace kbtool
