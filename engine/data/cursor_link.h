// How a table object's index cursor reaches its index file: the cursor's
// tree interface over TIndexFile. (Its records it reads through the data
// file's TDataRecordSource, data_file.h.)
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "index_cursor.h"
#include "index_file.h"

namespace kelmar {

// The cursor's view of the index file: its current index and page cache.
class TIndexFileTree final : public TCursorTree {
 public:
  explicit TIndexFileTree(TIndexFile& file) : file_(file) {}

  std::string_view TreeFileName() override { return file_.FileName(); }
  int CurrentIndex() override { return file_.CurrentIndex(); }
  void SelectIndex(int slot) override { file_.SelectIndex(slot); }
  bool NoPrimaryIndex() override { return file_.GetNoPrimaryIndex(); }
  uint32_t RecordCount() override;
  int32_t RootPage() override;
  const TKeyLayout& KeyLayout() override { return file_.CurrentLayout(); }
  const TIndexPage* GetPage(int32_t offset, bool& ok) override { return file_.GetPage(offset, false, ok); }
  void ReleasePage(const TIndexPage* page) override;
  const TIndexPage* GetLeafOnce(int32_t offset, TLeafView& view, bool& ok) override {
    return file_.ReadLeafOnce(offset, view, ok);
  }
  void BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key) override;
  int FindIndexSlot(uint16_t field, bool caseInsensitive, bool anyCase) override;

 private:
  TIndexFile& file_;
};

}  // namespace kelmar
