/*
 * Stores each settings key as a UTF-8 text file below a root directory, one value per line as
 * name=i:number or name=s:text. TSettingsStore maps a key path to its file, and OpenKey returns a
 * TSettingsKey already loaded from it or newly created. Reads are answered from the key's values
 * in memory, while each write goes through Put, which saves the whole file again. Failures are
 * thrown as ESettingsError.
 */
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

namespace ui {

namespace {

// Starts with # so that Load skips it.
const QString kHeader = QStringLiteral("# Orba Quillon settings");

// Keeps a value on one line of the file. The backslash is doubled so that a backslash followed by
// the letter n in the text does not come back as a line break.
QString Escape(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char('\\'))
      out += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QLatin1String("\\n");
    else if (c == QLatin1Char('\r'))
      out += QLatin1String("\\r");
    else
      out += c;
  }
  return out;
}

// Reverses Escape and returns false for an escape that Escape never writes, including a lone
// backslash at the end; out then holds only the part read so far.
bool Unescape(const QString& text, QString& out) {
  out.clear();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('\\')) {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    else if (text[i] == QLatin1Char('n'))
      out += QLatin1Char('\n');
    else if (text[i] == QLatin1Char('r'))
      out += QLatin1Char('\r');
    else
      return false;
  }
  return true;
}

[[noreturn]] void InvalidType(const QString& name) {
  throw ESettingsError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

}  // namespace

bool TSettingsKey::ValueExists(const QString& name) const { return values_.count(name.toLower()) != 0; }

// A missing name raises the same error as a wrong type, so callers that allow absence ask
// ValueExists first. Lookup uses the lowercased name, while Entry keeps the spelling for the file.
const TSettingsKey::Entry& TSettingsKey::Find(const QString& name) const {
  auto it = values_.find(name.toLower());
  if (it == values_.end()) InvalidType(name);
  return it->second;
}

int32_t TSettingsKey::ReadInteger(const QString& name) const {
  const Entry& e = Find(name);
  // Types are not converted: a number stored as a string is an error here, and ReadString likewise
  // refuses an integer.
  if (!std::holds_alternative<int32_t>(e.Data)) InvalidType(name);
  return std::get<int32_t>(e.Data);
}

QString TSettingsKey::ReadString(const QString& name) const {
  const Entry& e = Find(name);
  if (!std::holds_alternative<QString>(e.Data)) InvalidType(name);
  return std::get<QString>(e.Data);
}

void TSettingsKey::Put(const QString& name, Value value) {
  // Names are written unescaped. An equals sign would end the name early in Load, a line break
  // would split the line, and an empty name is one that Load rejects.
  if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\n')) ||
      name.contains(QLatin1Char('\r')))
    throw ESettingsError(QStringLiteral("Invalid value name '%1'").arg(name));
  auto& entry = values_[name.toLower()];
  // The spelling of the latest write replaces the earlier one, so writing "width" after "Width"
  // leaves one entry. Memory is updated before Save; if that throws, the new value is still in
  // memory.
  entry.Name = name;
  entry.Data = std::move(value);
  Save();
}

void TSettingsKey::WriteInteger(const QString& name, int32_t value) { Put(name, value); }
void TSettingsKey::WriteString(const QString& name, const QString& value) { Put(name, value); }

void TSettingsKey::Load() {
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw ESettingsError(QStringLiteral("Cannot read the settings file %1: %2").arg(fileName_, file.errorString()));
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  int lineNo = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    ++lineNo;
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    auto damaged = [&] {
      return ESettingsError(QStringLiteral("The settings file %1 is damaged at line %2").arg(fileName_).arg(lineNo));
    };
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // For "Width=i:120" eq is 5, the type is at 6, the colon at 7 and the data starts at 8. The
    // shortest valid line is like "a=s:", an empty string. The length test must precede the look
    // at the colon. Only the first equals sign separates, so values may contain more.
    if (eq <= 0 || line.size() < eq + 3 || line[eq + 2] != QLatin1Char(':')) throw damaged();
    const QString name = line.left(eq);
    const QChar type = line[eq + 1];
    const QString data = line.mid(eq + 3);
    Entry entry{name, {}};
    if (type == QLatin1Char('i')) {
      bool ok = false;
      const qlonglong v = data.toLongLong(&ok);
      // Parsed in 64 bits first, so that 3000000000 is found out of range instead of being cut
      // down to 32 bits.
      if (!ok || v < INT32_MIN || v > INT32_MAX) throw damaged();
      entry.Data = static_cast<int32_t>(v);
    } else if (type == QLatin1Char('s')) {
      QString text;
      if (!Unescape(data, text)) throw damaged();
      entry.Data = text;
    } else {
      throw damaged();
    }
    // When names repeat, also in different case, the last line wins.
    values_[name.toLower()] = std::move(entry);
  }
}

void TSettingsKey::Save() const {
  QDir().mkpath(QFileInfo(fileName_).absolutePath());
  // QSaveFile writes to a temporary file and replaces the real one only in commit, so an error
  // before that leaves the previous settings in place.
  QSaveFile file(fileName_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    throw ESettingsError(QStringLiteral("Cannot write the settings file %1: %2").arg(fileName_, file.errorString()));
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf8);
  out << kHeader << '\n';
  for (const auto& [lower, entry] : values_) {
    (void)lower;
    if (std::holds_alternative<int32_t>(entry.Data))
      out << entry.Name << "=i:" << std::get<int32_t>(entry.Data) << '\n';
    else
      out << entry.Name << "=s:" << Escape(std::get<QString>(entry.Data)) << '\n';
  }
  // The stream buffers its text; without the flush, commit could finish a file that lacks the end.
  out.flush();
  if (!file.commit())
    throw ESettingsError(QStringLiteral("Cannot write the settings file %1: %2").arg(fileName_, file.errorString()));
}

TSettingsStore::TSettingsStore(QString root) : root_(root.isEmpty() ? DefaultRoot() : std::move(root)) {}

QString TSettingsStore::DefaultRoot() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative path in the variable is ignored, like an unset one, and the .config directory in
  // the home directory is used.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Orba Quillon");
}

// Both slashes separate parts, and empty or "." parts drop out: "Forms\Main//Grid/" becomes
// Forms/Main/Grid.conf below the root. A ".." part is refused because it would lead out of the
// parent directory. The suffix lets key "a" and key "a/b" exist side by side, as a.conf and
// a/b.conf.
QString TSettingsStore::KeyFile(const QString& key) const {
  QStringList parts;
  for (const QString& part : QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) throw ESettingsError(QStringLiteral("Invalid settings key '%1'").arg(key));
    parts << part;
  }
  if (parts.isEmpty()) throw ESettingsError(QStringLiteral("Invalid settings key '%1'").arg(key));
  return root_ + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QStringLiteral(".conf");
}

bool TSettingsStore::KeyExists(const QString& key) const { return QFileInfo::exists(KeyFile(key)); }

// With create, a missing key gets a file holding only the header at once, so KeyExists is true
// even before a value is written. An existing file is loaded whatever create says, and a damaged
// one throws rather than being replaced.
TSettingsKey TSettingsStore::OpenKey(const QString& key, bool create) const {
  TSettingsKey k;
  k.fileName_ = KeyFile(key);
  if (QFileInfo::exists(k.fileName_))
    k.Load();
  else if (create)
    k.Save();
  else
    throw ESettingsError(QStringLiteral("Settings key '%1' does not exist").arg(key));
  return k;
}

}  // namespace ui
