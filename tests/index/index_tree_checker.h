// Test support: walks the current index of an open TIndexFile through its page
// cache and checks every invariant the tree operations promise.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index_file.h"
#include "index_key.h"
#include "index_page.h"

namespace kelmar::testing_support {

using TKeyBytes = std::vector<uint8_t>;

// Collected during the walk, so it is complete only when Check returns an empty text. After a
// failure it holds what was seen up to then.
struct TTreeShape {
  std::vector<TKeyBytes> Keys;          // leaf order
  std::vector<uint32_t> RecordNumbers;  // of the keys, in the same order
  std::vector<int32_t> Pages;           // every page of the tree
  // Page offsets per level, root level first, each in sibling order.
  std::vector<std::vector<int32_t>> Levels;
  std::vector<int32_t> FreePages;  // the current slot's free list, in order
};

// Keeps a reference to the file, which must outlive the checker. A check works on the index that
// is selected when it is called.
class TTreeChecker {
 public:
  explicit TTreeChecker(TIndexFile& file) : file_(file) {}

  // An empty text when the current index is a sound tree, else what is wrong.
  std::string Check(TTreeShape& shape) {
    shape = TTreeShape{};
    problem_.clear();
    leafDepth_ = -1;
    levelLinks_.clear();
    const TIndexDescriptor& d = file_.GetDescriptor(file_.CurrentIndex());
    // A root of 0 is an empty index. It has no pages to visit, but its free list is still walked.
    if (d.Root != 0) {
      TKeyBytes first;
      Visit(d.Root, 0, true, shape, first);
      // The level and order checks read what the walk collected and would report follow-on errors
      // from an incomplete one.
      if (!problem_.empty()) return problem_;
      CheckLevels(shape);
      CheckOrder(shape);
    }
    if (problem_.empty()) WalkFreeList(d.FreePageList, shape);
    return problem_;
  }

 private:
  // A copy lets the cached page be released at once, so the recursion holds no pages while it goes
  // down. Freed is kept separately because it belongs to the cached page and is lost when that is
  // copied to a TIndexPage.
  struct TPageCopy {
    TIndexPage Page;
    bool Freed = false;
  };

  void Fail(const std::string& what, int32_t offset) {
    // The first problem wins. Later calls made while the recursion unwinds leave its text alone.
    if (!problem_.empty()) return;
    std::ostringstream text;
    text << what << " (page " << offset << ")";
    problem_ = text.str();
  }

  // After a failed read the copy is an empty default page, so callers must look at problem_ before
  // they use it.
  TPageCopy Read(int32_t offset) {
    bool ok = true;
    TPage* page = file_.GetPage(offset, false, ok);
    TPageCopy copy;
    if (!ok || page == nullptr) {
      Fail("page not readable", offset);
      return copy;
    }
    copy.Page = *page;
    copy.Freed = page->Freed;
    file_.ReleasePage(page);
    return copy;
  }

  // Returns the key count of the subtree; first receives its first key.
  int64_t Visit(int32_t offset, size_t depth, bool root, TTreeShape& shape, TKeyBytes& first) {
    // Stops a walk whose child references lead back to an ancestor, which would otherwise recurse
    // without end.
    if (depth > 64) {
      Fail("too deep", offset);
      return 0;
    }
    TPageCopy copy = Read(offset);
    if (!problem_.empty()) return 0;
    const TIndexPage& page = copy.Page;
    shape.Pages.push_back(offset);
    if (shape.Levels.size() <= depth) shape.Levels.resize(depth + 1);
    // Children are visited from left to right, so the pages of a level are appended in sibling
    // order even when their parents differ.
    shape.Levels[depth].push_back(offset);
    levelLinks_[offset] = {page.Previous, page.Next};
    if (copy.Freed) Fail("a freed page in the tree", offset);
    if (page.IsRoot() != root) Fail("root type on the wrong page", offset);
    if (ExceedsCapacity(page)) Fail("page over its capacity", offset);
    if (root && (page.Previous != 0 || page.Next != 0)) Fail("root with siblings", offset);
    if (page.IsLeaf()) {
      // The first leaf reached sets the depth that the others must have; -1 means that none has
      // been seen.
      if (leafDepth_ < 0) leafDepth_ = static_cast<int>(depth);
      if (leafDepth_ != static_cast<int>(depth)) Fail("leaves at different depths", offset);
      if (page.Empty()) Fail("empty leaf in the tree", offset);
      for (size_t i = 0; i < page.Count(); ++i) {
        shape.Keys.emplace_back(page.Key(i).begin(), page.Key(i).end());
        // In a leaf a reference is a record number. In an interior page it is the offset of a
        // child.
        shape.RecordNumbers.push_back(static_cast<uint32_t>(page.Reference(i)));
      }
      if (!page.Empty()) first.assign(page.Key(0).begin(), page.Key(0).end());
      return static_cast<int64_t>(page.Count());
    }
    if (page.Empty()) {
      Fail("empty interior page", offset);
      return 0;
    }
    // Two children are demanded of the root alone; an interior page below it passes with one.
    if (root && page.Count() < 2) Fail("root interior page with one child", offset);
    int64_t total = 0;
    for (size_t i = 0; i < page.Count(); ++i) {
      TKeyBytes childFirst;
      const int64_t count = Visit(page.Reference(i), depth + 1, false, shape, childFirst);
      if (!problem_.empty()) return 0;
      if (count != page.SubtreeCount(i)) Fail("subtree count differs from the child's keys", offset);
      if (TKeyBytes(page.Key(i).begin(), page.Key(i).end()) != childFirst)
        Fail("separator is not the child's first key", offset);
      // The first child's first key is handed up, so separators on several levels are checked
      // against the same leaf key.
      if (i == 0) first = childFirst;
      total += count;
    }
    return total;
  }

  void CheckLevels(const TTreeShape& shape) {
    for (const std::vector<int32_t>& level : shape.Levels) {
      for (size_t i = 0; i < level.size(); ++i) {
        // Links also join pages with different parents, which is why they are compared here, once
        // the whole level is known. The outer ends must be 0.
        const auto& links = levelLinks_[level[i]];
        const int32_t previous = i == 0 ? 0 : level[i - 1];
        const int32_t next = i + 1 == level.size() ? 0 : level[i + 1];
        if (links.first != previous) Fail("previous link out of step", level[i]);
        if (links.second != next) Fail("next link out of step", level[i]);
      }
    }
  }

  void CheckOrder(const TTreeShape& shape) {
    const TKeyLayout& layout = file_.CurrentLayout();
    for (size_t i = 1; i < shape.Keys.size(); ++i) {
      const int c = CompareKeys(shape.Keys[i - 1], shape.Keys[i], layout);
      // The layout decides the direction. Equal neighbours are an error just in a unique index.
      if (c > 0 || (c == 0 && layout.Unique)) {
        Fail("keys out of order at entry " + std::to_string(i), 0);
        return;
      }
    }
  }

  void WalkFreeList(int32_t offset, TTreeShape& shape) {
    // Starting with the tree's pages catches a page that is both used and free. Adding the free
    // ones as they come also catches a list that runs in a circle.
    std::set<int32_t> seen(shape.Pages.begin(), shape.Pages.end());
    while (offset != 0) {
      if (!seen.insert(offset).second) {
        Fail("free list runs into a used page", offset);
        return;
      }
      TPageCopy copy = Read(offset);
      if (!problem_.empty()) return;
      if (!copy.Page.Empty()) Fail("free page with entries", offset);
      shape.FreePages.push_back(offset);
      offset = copy.Page.Next;
    }
  }

  TIndexFile& file_;
  std::string problem_;
  int leafDepth_ = -1;
  std::map<int32_t, std::pair<int32_t, int32_t>> levelLinks_;
};

}  // namespace kelmar::testing_support
