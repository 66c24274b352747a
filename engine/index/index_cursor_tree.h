// The cursor's view of a TIndexFile: its current index, descriptors and page
// cache. The cursor reaches the file only through this.
//
// Page references are checked before the cache sees them: a reference off
// the page grid or outside [4096, end of file) is damage, and the cache must
// not take the end-of-file offset for a request to append a page.
#pragma once

#include "index_cursor.h"
#include "index_file.h"

namespace kelmar {

class TIndexFileCursorTree final : public TCursorTree {
 public:
  explicit TIndexFileCursorTree(TIndexFile& file) : file_(file) {}

  std::string_view TreeFileName() override { return file_.FileName(); }
  int CurrentIndex() override { return file_.CurrentIndex(); }
  void SelectIndex(int slot) override { file_.SelectIndex(slot); }
  bool NoPrimaryIndex() override { return file_.GetNoPrimaryIndex(); }
  uint32_t RecordCount() override;
  int32_t RootPage() override;
  const TKeyLayout& KeyLayout() override { return file_.CurrentLayout(); }
  const TIndexPage* GetPage(int32_t offset, bool& ok) override;
  void ReleasePage(const TIndexPage* page) override;
  const TIndexPage* GetLeafOnce(int32_t offset, TLeafView& view, bool& ok) override {
    return file_.ReadLeafOnce(offset, view, ok);
  }
  void BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key) override {
    file_.BuildKeyFromRecord(record, key);
  }
  int FindIndexSlot(uint16_t field, bool caseInsensitive, bool anyCase) override {
    return FindIndexSlotForField(file_, field, caseInsensitive, anyCase);
  }

 private:
  TIndexFile& file_;
};

}  // namespace kelmar
