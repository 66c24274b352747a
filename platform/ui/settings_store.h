// The user's settings: named keys under ~/.config/Orba Quillon/ (or
// $XDG_CONFIG_HOME/Orba Quillon/), one small text file per key. Every value
// carries its type; reading a value as another type is an error, as is a
// file that cannot be read back. Value names compare without regard to case.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>

namespace ui {

class ESettingsError : public std::runtime_error {
 public:
  explicit ESettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TSettingsKey {
 public:
  bool ValueExists(const QString& name) const;
  // ESettingsError "Invalid data type for '<name>'" when the value is missing
  // or of the other type.
  int32_t ReadInteger(const QString& name) const;
  QString ReadString(const QString& name) const;
  // Written to disk at once.
  void WriteInteger(const QString& name, int32_t value);
  void WriteString(const QString& name, const QString& value);
  const QString& FileName() const { return fileName_; }

 private:
  friend class TSettingsStore;
  using Value = std::variant<int32_t, QString>;
  struct Entry {
    QString Name;
    Value Data;
  };

  void Load();
  void Save() const;
  const Entry& Find(const QString& name) const;
  void Put(const QString& name, Value value);

  QString fileName_;
  std::map<QString, Entry> values_;  // by lower-case name
};

class TSettingsStore {
 public:
  // The folder that holds the keys; empty for the user's default folder.
  explicit TSettingsStore(QString root = QString());
  static QString DefaultRoot();
  const QString& Root() const { return root_; }

  // A key name is a path below the root ("Fonts", "Windows/Main"); it may not
  // climb out of the root. A missing key is created when create is set,
  // otherwise ESettingsError.
  TSettingsKey OpenKey(const QString& key, bool create) const;
  bool KeyExists(const QString& key) const;

 private:
  QString KeyFile(const QString& key) const;
  QString root_;
};

}  // namespace ui
