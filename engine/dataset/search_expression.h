// The condition of a search on fields that no index serves, compiled as a
// filter: each field equal to its value.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset.h"
#include "fields.h"
#include "filter_expr.h"
#include "variant.h"

namespace kelmar {

// The options a search's comparisons are compiled with: case-insensitive from
// platform::loCaseInsensitive, never a trailing '*' as a wildcard.
TExprOptions SearchFilterOptions(platform::TLocateOptions options);

// values is one value for one field, otherwise an array with one element per
// field; with platform::loPartialKey the last comparison compares a text
// value as a prefix. "List index out of bounds (%d)" when values has too few
// elements; "Incorrectly formed filter expression" for no fields.
std::vector<uint8_t> CompileSearchExpression(const platform::TDataSet& dataset,
                                             const std::vector<platform::TField*>& fields,
                                             const platform::TVariant& values, platform::TLocateOptions options);

}  // namespace kelmar
