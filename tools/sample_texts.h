// The sample knowledge base's source texts (tools/sample/*.txt), built into
// the program.
#pragma once

#include <string_view>
#include <vector>

namespace kbtool {

struct TSampleText {
  const char* Name;  // file name, for messages
  std::string_view Text;
};

const std::vector<TSampleText>& SampleTexts();

}  // namespace kbtool
