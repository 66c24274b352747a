// Test support for kbtool: running the command line, table files made with
// the data file, reading and patching file bytes, and a small JSON reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "index_page.h"
#include "kbtool_cli.h"
#include "kelmar_session.h"
#include "table_check.h"
#include "temp_dir.h"

namespace kbtool::testing_tools {

struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

// The command runs inside the test process, with string streams in place of the console, so a test
// can look at the exit code and both outputs without starting a program.
inline TRun Kbtool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  TRun run;
  run.Code = RunKbtool(args, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// A path that cannot be opened gives an empty vector, not an error, so a caller that needs content
// has to look at the size.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters when the new bytes are fewer than the old ones: without it the tail of the
// former file would remain.
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An extension with no source file is skipped, since a table need not have all three. A file
// already in the target under a copied name is replaced.
inline void CopyTable(const std::string& fromFolder, const std::string& toFolder, const std::string& stem) {
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    const std::filesystem::path from = fromFolder + "/" + stem + extension;
    if (std::filesystem::exists(from))
      std::filesystem::copy_file(from, toFolder + "/" + stem + extension,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

// A final newline does not add an empty line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Turns the status codes of the BLOB calls into exceptions, so that a failed step ends the
// preparation of a table at once.
inline void ThrowIfFailed(uint16_t code) {
  if (code != kelmar::errNone) kelmar::RaiseEngineError(code);
}

inline kelmar::TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t size = 0,
                                      uint8_t subType = kelmar::estNone) {
  kelmar::TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = std::move(name);
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

// The order of the list becomes the order of the key's fields, because each number goes into the
// next place of FieldNumbers while FieldCount moves on.
inline kelmar::TIndexDescriptor Index(std::string name, std::initializer_list<uint16_t> fields, bool unique = false) {
  kelmar::TIndexDescriptor index;
  index.Name = std::move(name);
  index.Unique = unique;
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

inline void CreateTable(const std::string& path, const kelmar::TTableDefinition& definition) {
  kelmar::DefaultSession().SetActive(true);
  kelmar::TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.CreateTable(definition);
}

// The session is made active here as well as in CreateTable, so either helper can come first. Name
// and sharing mode are set before OpenFile, and the caller owns the open table.
inline std::unique_ptr<kelmar::TDataFile> OpenTable(const std::string& path, bool exclusive = false) {
  kelmar::DefaultSession().SetActive(true);
  auto file = std::make_unique<kelmar::TDataFile>();
  file->SetFileName(path);
  file->SetExclusive(exclusive);
  file->OpenFile();
  return file;
}

// Field values of one record as the test gives them: nothing for null.
using TValues = std::map<uint16_t, std::optional<kelmar::TFieldValue>>;
using TBlobs = std::map<uint16_t, std::string>;

// The buffer is initialized before any value goes in. BLOBs are opened and written through that
// same buffer before the insert, so what those calls leave in it goes into the table with the
// record.
inline void InsertRecord(kelmar::TDataFile& table, const TValues& values, const TBlobs& blobs = {}) {
  std::vector<uint8_t> buffer(table.GetRecordSize());
  table.InitRecord(buffer);
  for (const auto& [field, value] : values) table.SetFieldValue(field, value, false, buffer);
  for (const auto& [field, text] : blobs) {
    ThrowIfFailed(table.OpenBlob(field, buffer));
    ThrowIfFailed(table.WriteBlob(field, buffer, 0, static_cast<uint32_t>(text.size()), text.data()));
  }
  table.InsertRecord(buffer, true);
}

// "Items": 1 ID auto-increment (primary), 2 Name text of 250 (index
// "ByName", not unique: 15 keys to a page, so that a few hundred records
// make a tree of three levels), 3 Count integer, 4 Memo.
constexpr uint16_t kItemName = 2, kItemCount = 3, kItemMemo = 4;
// A leaf entry takes 256 + 4 bytes and an interior one 256 + 8. After the 13 bytes ahead of the
// entries, 15 of the larger kind end at 13 + 15 * 264 = 3973, while a sixteenth would end at 4237,
// past a page of 4096.
constexpr uint16_t kItemNameKeyLength = 256;

inline kelmar::TTableDefinition ItemsDefinition() {
  using namespace kelmar;
  TTableDefinition d;
  d.Fields = {Field(1, "ID", etInteger, 0, estAutoInc), Field(2, "Name", etString, 250), Field(3, "Count", etInteger),
              Field(4, "Memo", etBlob, 0, estMemo)};
  d.Indexes = {Index("", {1}, true), Index("ByName", {2})};
  return d;
}

// 7919 and 1000 share no factor, so the numbers 1 to 1000 give 1000 different names in scattered
// order: 1 gives "item 919", 2 gives "item 838". FillItems relies on this to find one exact record
// by its name.
inline std::string ItemName(int i) { return "item " + std::to_string(i * 7919 % 1000) + " of the test table"; }

// count records, every third with a memo of one to five blocks when the
// table has one; then every tenth deleted, so that the free chain and the
// BLOB free list hold some.
inline void FillItems(const std::string& path, int count) {
  auto table = OpenTable(path, true);
  const bool memo = table->GetFieldCount() >= kItemMemo;
  for (int i = 1; i <= count; ++i) {
    TBlobs blobs;
    if (memo && i % 3 == 0)
      blobs[kItemMemo] = std::string(static_cast<size_t>(300 + (i * 37) % 2000), static_cast<char>('a' + i % 26));
    InsertRecord(
        *table,
        {{kItemName, kelmar::TFieldValue::FromString(ItemName(i))}, {kItemCount, kelmar::TFieldValue::FromInteger(i)}},
        blobs);
  }
  table->SelectIndexByName("ByName");
  for (int i = 10; i <= count; i += 10) {
    std::vector<uint8_t> probe(table->GetRecordSize());
    table->InitRecord(probe);
    table->SetFieldValue(kItemName, kelmar::TFieldValue::FromString(ItemName(i)), false, probe);
    if (!table->FindKey(probe, 1, false)) throw std::runtime_error("no record named " + ItemName(i));
    table->DeleteRecord(false);
  }
  table->CloseFile();
}

// An empty Items table encrypted with a password the session then forgets.
inline void CreateEncryptedItems(const std::string& path) {
  kelmar::TTableDefinition definition = ItemsDefinition();
  definition.Encrypted = true;
  definition.Password = "secret";
  kelmar::DefaultSession().AddSessionPassword("secret");
  CreateTable(path, definition);
  kelmar::DefaultSession().RemoveSessionPassword("secret");
}

// --- A table of a few hundred records with damage to be made --------------

constexpr int kItems = 300;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kBlock = 512;

// The files of one table, made once and copied for every test.
class ItemsTable {
 public:
  // The table is built at the first call and lives until the process ends. Tests should change an
  // ItemsCopy and leave this folder alone, because later copies are taken from it.
  static ItemsTable& Instance() {
    static ItemsTable table;
    return table;
  }
  const std::string& Folder() const { return dir_.path(); }

 private:
  ItemsTable() {
    CreateTable(dir_.File("Items.DAT"), ItemsDefinition());
    FillItems(dir_.File("Items.DAT"), kItems);
  }
  testing_support::TempDir dir_;
};

// Where things lie in the copy's files, found by reading them as the engine
// lays them out.
class ItemsCopy {
 public:
  ItemsCopy() { CopyTable(ItemsTable::Instance().Folder(), dir_.path(), "Items"); }

  std::string Path() const { return dir_.File("Items.DAT"); }
  std::string File(const char* extension) const { return dir_.File(std::string("Items") + extension); }

  std::vector<uint8_t> Bytes(const char* extension) const { return ReadFile(File(extension)); }
  // Reads the whole file, lets the callback change the bytes in memory and writes them all back.
  // The callback may also resize the vector, which makes the file shorter or longer.
  void Patch(const char* extension, const std::function<void(std::vector<uint8_t>&)>& change) const {
    std::vector<uint8_t> bytes = Bytes(extension);
    change(bytes);
    WriteFile(File(extension), bytes);
  }

  static int32_t Root(const std::vector<uint8_t>& index, int slot) {
    return kelmar::GetI32(index.data() + 14 + 120 * slot + 86);
  }
  static uint8_t PageType(const std::vector<uint8_t>& index, int32_t page) { return index[static_cast<size_t>(page)]; }
  // Interior entries: key, child, count.
  static size_t InteriorEntry(int32_t page, size_t i, size_t keyLength) { return page + 13 + i * (keyLength + 8); }
  static size_t LeafEntry(int32_t page, size_t i, size_t keyLength) { return page + 13 + i * (keyLength + 4); }

  // The leftmost page on each level of an index, root first.
  static std::vector<int32_t> LeftEdge(const std::vector<uint8_t>& index, int slot, size_t keyLength) {
    std::vector<int32_t> pages{Root(index, slot)};
    while (PageType(index, pages.back()) == kelmar::ptRootInterior ||
           PageType(index, pages.back()) == kelmar::ptInterior)
      pages.push_back(kelmar::GetI32(index.data() + InteriorEntry(pages.back(), 0, keyLength) + keyLength));
    return pages;
  }

  // Comes to 3199. Record n, counted from 1, starts at 3199 + (n - 1) * 271.
  static constexpr size_t kSlotsAt = 127 + 768 * 4;
  static constexpr uint32_t kRecordSize = 9 + 251 + 1 + 4 + 1 + 4 + 1;
  // Comes to 266. The flag byte stands there and the four-byte position of the first block
  // follows, which ends exactly at the record size of 271.
  static constexpr uint32_t kMemoOffset = 9 + 252 + 5;

  // The first block of the first active record whose memo takes two blocks or more.
  uint32_t MultiBlockMemo(uint32_t* record = nullptr) const {
    const std::vector<uint8_t> data = Bytes(".DAT"), blob = Bytes(".BLB");
    // The condition tests the end of record n, so a slot cut off by the end of the file is not
    // read. The first record needs 3470 bytes.
    for (uint32_t n = 1; kSlotsAt + n * kRecordSize <= data.size(); ++n) {
      const uint8_t* slot = data.data() + kSlotsAt + (n - 1) * kRecordSize;
      // Passes over slots that are not active and records whose memo is null, since neither has a
      // block to follow.
      if (slot[0] != 0 || slot[kMemoOffset] != 1) continue;
      const uint32_t first = kelmar::GetU32(slot + kMemoOffset + 1);
      // The memo's length stands 14 bytes into its first block, and a block holds 512 - 18 = 494
      // bytes of text. A memo of 411 bytes fits into one block and is passed over, one of 522
      // needs a second and is taken.
      if (kelmar::GetI32(blob.data() + first + 14) > static_cast<int32_t>(kBlock - 18)) {
        if (record) *record = n;
        return first;
      }
    }
    // Marks the test as failed but does not end it. The caller goes on with 0, and *record stays
    // as it was.
    ADD_FAILURE() << "no memo of two blocks";
    return 0;
  }

  std::vector<std::string> Check() const { return CheckTable(Path()); }

 private:
  testing_support::TempDir dir_;
};

// --- JSON ---------------------------------------------------------------

struct TJson {
  // Kind tells which of the other fields has meaning; the rest keep their defaults.
  enum TKind { Null, Boolean, Number, String, Array, Object } Kind = Null;
  bool BooleanValue = false;
  std::string Text;  // a number as written, or a string's UTF-8
  std::vector<TJson> Items;
  // A vector keeps the members in the order of the text, and a repeated name too. Lookup by name
  // then returns the first of them.
  std::vector<std::pair<std::string, TJson>> Members;

  const TJson& operator[](const std::string& name) const {
    for (const auto& [key, value] : Members)
      if (key == name) return value;
    // Static, so that the returned reference stays valid. Being Null and without members, it lets
    // a chained lookup carry on and report its own failure instead of crashing.
    static const TJson missing;
    ADD_FAILURE() << "no member " << name;
    return missing;
  }
  bool Has(const std::string& name) const {
    for (const auto& member : Members)
      if (member.first == name) return true;
    return false;
  }
  const TJson& operator[](size_t i) const { return Items.at(i); }
  // Conversion stops at the first character that does not belong to an integer, so "12.5" gives 12
  // and "1e3" gives 1.
  long long Integer() const { return std::stoll(Text); }
};

// A strict reader: anything outside the grammar raises std::runtime_error.
class TJsonReader {
 public:
  // Keeps a view and no copy, so the text has to outlive the reader. The values returned own their
  // strings and do not depend on it.
  explicit TJsonReader(std::string_view text) : text_(text) {}

  TJson ReadDocument() {
    TJson value = ReadValue();
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
  }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // White space is skipped even when the character does not match, so a failed Take may still move
  // at_, though never past anything of meaning.
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected ") + c);
  }
  // Skips no space itself; ReadValue has done so before it calls.
  bool TakeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  TJson ReadValue() {
    SkipSpace();
    if (at_ >= text_.size()) Fail("end of text");
    TJson value;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.Kind = TJson::Object;
      if (Take('}')) return value;
      do {
        SkipSpace();
        std::string key = ReadString();
        Expect(':');
        value.Members.emplace_back(std::move(key), ReadValue());
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at_;
      value.Kind = TJson::Array;
      if (Take(']')) return value;
      do value.Items.push_back(ReadValue());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.Kind = TJson::String;
      value.Text = ReadString();
    } else if (TakeWord("true") || TakeWord("false")) {
      value.Kind = TJson::Boolean;
      value.BooleanValue = c == 't';
    } else if (TakeWord("null")) {
      value.Kind = TJson::Null;
    } else {
      value.Kind = TJson::Number;
      const size_t start = at_;
      if (at_ < text_.size() && text_[at_] == '-') ++at_;
      while (at_ < text_.size() && std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos)
        ++at_;
      value.Text = std::string(text_.substr(start, at_ - start));
      if (value.Text.empty() || value.Text == "-") Fail("not a value");
      size_t used = 0;
      (void)std::stod(value.Text, &used);
      if (used != value.Text.size()) Fail("bad number");
    }
    return value;
  }

  std::string ReadString() {
    if (at_ >= text_.size() || text_[at_] != '"') Fail("expected a string");
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      // The cast is needed where char is signed: bytes of UTF-8 from 0x80 up would be negative
      // there and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) Fail("short \\u escape");
          const unsigned code = static_cast<unsigned>(std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16));
          at_ += 4;
          // With surrogates refused, one escape is one code point below 0x10000, so three bytes of
          // UTF-8 are enough. 00E9 becomes C3 A9, and 20AC becomes E2 82 AC.
          if (code >= 0xD800 && code < 0xE000) Fail("surrogates are not expected here");
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: Fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

inline TJson ParseJson(const std::string& text) { return TJsonReader(text).ReadDocument(); }

// Six bits are pushed in per character and a byte is taken out as soon as eight are waiting.
// "TWE=" gives 4D after two characters and 61 after the third; the two bits left over are dropped
// at the "=". Line breaks are not skipped but raise the error.
inline std::vector<uint8_t> DecodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) throw std::runtime_error("not base64");
    // Bits already used are not cleared. They move up and out of the 32-bit value, and the cast to
    // uint8_t cuts them off when a byte is taken.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace kbtool::testing_tools
