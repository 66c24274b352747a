// kbtool info: a table's header values, counts, sizes (with the state of its
// undo journal) and the figures its caches are sized by.
#pragma once

#include <ostream>
#include <string>

namespace kbtool {

// Opens the table read-only and shared; engine failures pass through.
void PrintTableInfo(const std::string& dataPath, std::ostream& out);

}  // namespace kbtool
