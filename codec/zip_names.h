// Entry names of content archives: code-page conversion, case folding and the
// selection patterns of the archive component.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// Converts a stored name from the OEM code page (437) to the Windows character
// set (1252); characters 1252 lacks become their nearest look-alike.
std::string OemToAnsiName(std::string_view Oem);

// Lower-cases Windows-1252 text.
std::string AnsiLowerCase(std::string_view Text);

struct TZipNameParts {
  std::string Folder;  // with its trailing "\", empty for a name without folder
  std::string File;
};

// A stored name as the component holds it: converted to Windows-1252, every
// "/" turned into "\", then split after the last "\".
TZipNameParts SplitZipName(std::string_view StoredName);

// Does Name match Pattern? Both are compared as given (callers lower-case
// them). "*" matches any run of characters, "?" any one character, and
// "<...>" one character of a set: single characters and ranges "a-z", negated
// by a leading "^" or "!". A "<" without a closing ">" is an ordinary
// character. Runs in time proportional to the product of the lengths.
bool MatchZipPattern(std::string_view Pattern, std::string_view Name);

}  // namespace codec
