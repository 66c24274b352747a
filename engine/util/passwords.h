// Table passwords a session's user has entered. Equality is case-sensitive;
// empty texts are never stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

class TPasswordList {
 public:
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  bool HasPassword(std::string_view password) const;
  size_t Count() const { return passwords_.size(); }

 private:
  std::vector<std::string> passwords_;
};

}  // namespace kelmar
