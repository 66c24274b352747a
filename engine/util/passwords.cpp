#include "passwords.h"

#include <algorithm>

namespace kelmar {

namespace {

// Passwords are kept as texts of at most 255 characters. A longer one is not
// cut to fit: the cut text would be a different password, and would make two
// long passwords with the same beginning one. Table passwords are far shorter,
// so a longer text can never open a table anyway.
constexpr size_t kMaxPasswordLength = 255;

bool Storable(std::string_view password) { return !password.empty() && password.size() <= kMaxPasswordLength; }

}  // namespace

void TPasswordList::AddPassword(std::string_view password) {
  if (!Storable(password) || HasPassword(password)) return;
  passwords_.emplace_back(password);
}

void TPasswordList::RemovePassword(std::string_view password) {
  auto it = std::find(passwords_.begin(), passwords_.end(), password);
  if (it != passwords_.end()) passwords_.erase(it);
}

void TPasswordList::RemoveAllPasswords() { passwords_.clear(); }

bool TPasswordList::HasPassword(std::string_view password) const {
  return Storable(password) && std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

}  // namespace kelmar
