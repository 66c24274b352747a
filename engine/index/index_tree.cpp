// B+tree operations of TIndexFile: lookups, insertion with splits, deletion
// with merging and redistribution.
//
// Every operation first walks from the root to the leaf, pinning the path and
// changing nothing, so that a restart (another program's change found on a
// cache miss) or a refusal (duplicate, missing key, damage met on the way)
// leaves the tree as it was. Only then are counts, separators and entries
// changed, bottom up.
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "errors.h"
#include "index_file.h"

namespace kelmar {

void TIndexFile::FailIndex(uint16_t code) const {
  std::string name;
  if (current_ >= 0 && current_ < kIndexSlotCount)
    name = IndexDisplayName(current_, slots_[static_cast<size_t>(current_)]);
  RaiseEngineError(code, FileName(), {}, name);
}

int32_t& TIndexFile::CurrentRoot() { return slots_[static_cast<size_t>(current_)].Root; }

std::span<const uint8_t> TIndexFile::KeyPart(std::span<const uint8_t> key) {
  const size_t k = CurrentLayout().KeyLength;
  if (key.size() < k) throw std::invalid_argument("index key shorter than the key length");
  return key.first(k);
}

size_t TIndexFile::PageCapacity(const TPage& page) const {
  return page.IsLeaf() ? LeafCapacity(page.KeyLength()) : InteriorCapacity(page.KeyLength());
}

// A compressed leaf is short only when empty: its capacity is in bytes.
bool TIndexFile::IsShort(const TPage& page) const {
  if (page.IsCompressedLeaf()) return page.Empty();
  return page.Count() < PageCapacity(page) / 2;
}

bool TIndexFile::Descend(std::span<const uint8_t> key, TPath& path, TPinSet& pins) {
  const TKeyLayout& layout = CurrentLayout();
  path.clear();
  int32_t offset = CurrentRoot();
  if (offset == 0) return true;  // an empty index: no path
  int32_t parent = 0;
  int64_t claimed = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) FailCorrupt();
    for (const TPathStep& step : path)
      if (step.Page->Offset == offset) FailCorrupt();  // a cycle
    bool ok = true;
    TPage* page = pins.Add(GetPage(offset, false, ok));
    if (!ok) return false;
    const bool root = depth == 0;
    if (page->Freed || page->IsRoot() != root) FailCorrupt();
    if (!root && (page->Empty() || page->KeyCount() != claimed)) FailCorrupt();
    page->Parent = parent;
    TPathStep step{page, 0, false};
    if (page->IsLeaf()) {
      path.push_back(step);
      return true;
    }
    if (page->Empty()) FailCorrupt();
    size_t entry = FindLastAtMost(*page, key, layout);
    if (entry == kNoEntry) {
      entry = 0;
      step.Below = true;
    }
    step.Entry = entry;
    page->Position = step.Below ? 0 : entry + 1;
    path.push_back(step);
    claimed = page->SubtreeCount(entry);
    parent = offset;
    offset = page->Reference(entry);
    if (offset == 0) FailCorrupt();
  }
}

template <class TAction>
auto TIndexFile::WalkToLeaf(std::span<const uint8_t> key, TAction&& action) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kMaxWalkRestarts) FailCorrupt();
    TPinSet pins(*this);
    TPath path;
    if (!Descend(key, path, pins)) continue;
    return action(path, pins);
  }
}

bool TIndexFile::KeyExists(std::span<const uint8_t> key) {
  key = KeyPart(key);
  return WalkToLeaf(key, [&](TPath& path, TPinSet&) {
    if (path.empty()) return false;
    TPage& leaf = *path.back().Page;
    const size_t at = FindEqual(leaf, key, CurrentLayout());
    if (at == kNoEntry) return false;
    leaf.Position = at + 1;
    return true;
  });
}

void TIndexFile::CheckDuplicateKey(std::span<const uint8_t> key) {
  if (CurrentLayout().Unique && KeyExists(key)) FailIndex(errDuplicateKey);
}

// A page met while changing the tree: pinned, no change check (the walk that
// started the change made it), and never a freed page.
TPage* TIndexFile::ModifyPage(int32_t offset, TPinSet& pins) {
  TModifyingScope modifying(*this);
  bool ok = true;
  TPage* page = pins.Add(GetPage(offset, false, ok));
  if (page == nullptr || page->Freed) FailCorrupt();
  return page;
}

// A page on the same level as of, reached through a link or a parent's
// entry: anything else is damage, and would be changed in the wrong place.
TPage* TIndexFile::ModifySibling(int32_t offset, const TPage& of, TPinSet& pins) {
  TPage* page = ModifyPage(offset, pins);
  if (page == &of || page->IsRoot() || page->IsLeaf() != of.IsLeaf()) FailCorrupt();
  return page;
}

// Entry path[level].Entry of path[level].Page takes key; while that entry is
// the first of its page, the page's own entry above takes it too.
void TIndexFile::SetSeparator(TPath& path, size_t level, std::span<const uint8_t> key) {
  for (;;) {
    TPathStep& step = path[level];
    step.Page->SetKey(step.Entry, key);
    MarkDirty(step.Page);
    if (step.Entry != 0 || level == 0) return;
    --level;
  }
}

void TIndexFile::InsertKey(std::span<const uint8_t> key, uint32_t recordNumber) {
  key = KeyPart(key);
  const int32_t reference = static_cast<int32_t>(recordNumber);
  WalkToLeaf(key, [&](TPath& path, TPinSet& pins) {
    if (path.empty()) {
      TModifyingScope modifying(*this);
      TPage* page = pins.Add(AllocatePage());
      page->Type = ptRootLeaf;
      page->Append(key, reference);
      page->Position = 1;
      CurrentRoot() = page->Offset;
      modified_ = true;
      return;
    }
    const TKeyLayout& layout = CurrentLayout();
    TPage& leaf = *path.back().Page;
    const size_t last = FindLastAtMost(leaf, key, layout);
    if (layout.Unique && last != kNoEntry && CompareKeys(leaf.Key(last), key, layout) == 0) FailIndex(errDuplicateKey);
    const size_t at = last == kNoEntry ? 0 : last + 1;
    CheckRoomForSplits(path, key.size());

    TModifyingScope modifying(*this);
    for (size_t level = 0; level + 1 < path.size(); ++level) {
      TPathStep& step = path[level];
      step.Page->SetSubtreeCount(step.Entry, step.Page->SubtreeCount(step.Entry) + 1);
      MarkDirty(step.Page);
    }
    leaf.Insert(at, key, reference);
    leaf.Position = at + 1;
    MarkDirty(&leaf);
    if (at == 0 && path.size() > 1) SetSeparator(path, path.size() - 2, key);
    SplitUpward(path, path.size() - 1, pins);
  });
}

// A full file is refused before the tree changes, not halfway through a
// chain of splits: the pages a split chain may append must fit below the
// largest end-of-file offset. Pages on the free list are reused first, so
// only a slot without free pages can run out.
void TIndexFile::CheckRoomForSplits(const TPath& path, size_t keyLength) {
  if (slots_[static_cast<size_t>(current_)].FreePageList != 0) return;
  const TPage& leaf = *path.back().Page;
  const bool leafMaySplit = leaf.IsCompressedLeaf() ? PackedSize(leaf) + keyLength + 6 > kPageEntryArea
                                                    : leaf.Count() + 1 > PageCapacity(leaf);
  if (!leafMaySplit) return;
  int64_t pages = 1;
  size_t level = path.size() - 1;
  while (level > 0 && path[level - 1].Page->Count() + 1 > PageCapacity(*path[level - 1].Page)) {
    ++pages;
    --level;
  }
  if (level == 0) ++pages;  // a new root
  if (int64_t{endOfFile_} + (pages - 1) * int64_t{kIndexPageSize} > kMaxIndexFileOffset) Fail(errDataFileFull);
}

// Splits path[level].Page while it exceeds its capacity, then its parent, and
// so on; a split root gets a new root above it.
void TIndexFile::SplitUpward(TPath& path, size_t level, TPinSet& pins) {
  for (;;) {
    TPage& page = *path[level].Page;
    if (!ExceedsCapacity(page)) return;
    const bool leaf = page.IsLeaf();
    const bool wasRoot = page.IsRoot();
    TPage& right = *pins.Add(AllocatePage());
    const size_t count = page.Count();
    MoveEntries(page, (count + 1) / 2, count, right, 0);
    page.Type = right.Type = leaf ? ptLeaf : ptInterior;

    right.Next = page.Next;
    if (page.Next != 0) {
      TPinSet linkPins(*this);
      TPage* following = ModifySibling(page.Next, page, linkPins);
      following->Previous = right.Offset;
      MarkDirty(following);
    }
    page.Next = right.Offset;
    right.Previous = page.Offset;

    if (page.IsCompressedLeaf()) {
      // Halves by count can still be too large by bytes.
      while (PackedSize(right) > kPageEntryArea && right.Count() > 1) MoveEntries(right, 0, 1, page, page.Count());
      while (PackedSize(page) > kPageEntryArea && page.Count() > 1)
        MoveEntries(page, page.Count() - 1, page.Count(), right, 0);
      if (PackedSize(right) > kPageEntryArea) FailCorrupt();
    }
    MarkDirty(&page);
    MarkDirty(&right);

    if (wasRoot) {
      TPage& root = *pins.Add(AllocatePage());
      root.Type = ptRootInterior;
      root.Append(page.Key(0), page.Offset, static_cast<int32_t>(page.KeyCount()));
      root.Append(right.Key(0), right.Offset, static_cast<int32_t>(right.KeyCount()));
      MarkDirty(&root);
      CurrentRoot() = root.Offset;
      modified_ = true;
      return;
    }
    if (level == 0) FailCorrupt();  // a page that is not a root needs a parent
    TPathStep& up = path[level - 1];
    up.Page->SetSubtreeCount(up.Entry, static_cast<int32_t>(page.KeyCount()));
    up.Page->Insert(up.Entry + 1, right.Key(0), right.Offset, static_cast<int32_t>(right.KeyCount()));
    MarkDirty(up.Page);
    --level;
  }
}

void TIndexFile::DeleteKey(std::span<const uint8_t> key) {
  key = KeyPart(key);
  WalkToLeaf(key, [&](TPath& path, TPinSet& pins) {
    if (path.empty()) FailIndex(errKeyNotFound);
    TPage& leaf = *path.back().Page;
    const size_t at = FindEqual(leaf, key, CurrentLayout());
    if (at == kNoEntry) FailIndex(errKeyNotFound);

    TModifyingScope modifying(*this);
    for (size_t level = 0; level + 1 < path.size(); ++level) {
      TPathStep& step = path[level];
      step.Page->SetSubtreeCount(step.Entry, step.Page->SubtreeCount(step.Entry) - 1);
      MarkDirty(step.Page);
    }
    leaf.Erase(at);
    MarkDirty(&leaf);
    leaf.Position = leaf.Empty() ? 0 : std::min(at + 1, leaf.Count());
    if (!leaf.Empty() && at == 0 && path.size() > 1) SetSeparator(path, path.size() - 2, leaf.Key(0));
    Rebalance(path, path.size() - 1, pins);
  });
}

void TIndexFile::ReplaceKey(std::span<const uint8_t> oldKey, std::span<const uint8_t> newKey, uint32_t recordNumber) {
  oldKey = KeyPart(oldKey);
  newKey = KeyPart(newKey);
  // Refused before the old key goes, so that a refusal loses nothing. A
  // missing old key is refused first; without a duplicate check DeleteKey's
  // own search refuses it, before it changes anything.
  const TKeyLayout& layout = CurrentLayout();
  if (layout.Unique && CompareKeys(oldKey, newKey, layout) != 0) {
    if (!KeyExists(oldKey)) FailIndex(errKeyNotFound);
    if (KeyExists(newKey)) FailIndex(errDuplicateKey);
  }
  DeleteKey(oldKey);
  InsertKey(newKey, recordNumber);
}

// The neighbours of a page leaving its level are linked to each other.
void TIndexFile::LinkAround(const TPage& page, TPinSet& pins) {
  if (page.Previous != 0) {
    TPage* before = ModifySibling(page.Previous, page, pins);
    before->Next = page.Next;
    MarkDirty(before);
  }
  if (page.Next != 0) {
    TPage* after = ModifySibling(page.Next, page, pins);
    after->Previous = page.Previous;
    MarkDirty(after);
  }
}

// path[level].Page is empty and goes: unlinked, freed, its entry removed
// from the parent (whose first key may change).
void TIndexFile::RemoveEmptyPage(TPath& path, size_t level, TPinSet& pins) {
  TPage& page = *path[level].Page;
  TPathStep& up = path[level - 1];
  {
    TPinSet linkPins(*this);
    LinkAround(page, linkPins);
  }
  FreePage(&page);
  up.Page->Erase(up.Entry);
  MarkDirty(up.Page);
  if (up.Entry == 0 && !up.Page->Empty() && level >= 2) SetSeparator(path, level - 2, up.Page->Key(0));
  (void)pins;
}

// Restores the minimum fill of path[level].Page after it lost an entry, by
// merging with or borrowing from a sibling under the same parent, and goes
// on upward while a parent loses an entry in turn.
void TIndexFile::Rebalance(TPath& path, size_t level, TPinSet& pins) {
  for (;;) {
    TPage& page = *path[level].Page;
    if (level == 0) {
      CollapseRoot(&page, pins);
      return;
    }
    if (!IsShort(page)) return;
    TPathStep& up = path[level - 1];
    TPage& parent = *up.Page;
    const size_t entry = up.Entry;
    if (page.Empty() && (page.IsCompressedLeaf() || parent.Count() == 1)) {
      RemoveEmptyPage(path, level, pins);
      --level;
      continue;
    }
    // Only siblings under the same parent: their counts are in it.
    if (parent.Count() == 1) return;

    const bool right = entry == 0;
    const size_t siblingEntry = right ? 1 : entry - 1;
    TPinSet siblingPins(*this);
    TPage& sibling = *ModifySibling(parent.Reference(siblingEntry), page, siblingPins);
    const bool linked = right ? (page.Next == sibling.Offset && sibling.Previous == page.Offset)
                              : (sibling.Next == page.Offset && page.Previous == sibling.Offset);
    if (sibling.IsRoot() || sibling.IsLeaf() != page.IsLeaf() || !linked ||
        sibling.KeyCount() != parent.SubtreeCount(siblingEntry) || sibling.Empty()) {
      FailCorrupt();
    }
    const size_t capacity = PageCapacity(page);
    const size_t total = page.Count() + sibling.Count();
    MarkDirty(&page);
    MarkDirty(&sibling);
    MarkDirty(&parent);

    if (!right) {
      TPage& left = sibling;
      if (total < capacity) {
        MoveEntries(page, 0, page.Count(), left, left.Count());
        left.Next = page.Next;
        if (page.Next != 0) {
          TPage* after = ModifySibling(page.Next, page, siblingPins);
          after->Previous = left.Offset;
          MarkDirty(after);
        }
        parent.SetSubtreeCount(siblingEntry, static_cast<int32_t>(left.KeyCount()));
        FreePage(&page);
        parent.Erase(entry);
        --level;
        continue;
      }
      const size_t keep = (total + 1) / 2;
      if (left.Count() > keep) {
        MoveEntries(left, keep, left.Count(), page, 0);
      } else if (left.Count() < keep) {
        MoveEntries(page, 0, keep - left.Count(), left, left.Count());
      }
      parent.SetKey(entry, page.Key(0));
      parent.SetSubtreeCount(entry, static_cast<int32_t>(page.KeyCount()));
      parent.SetSubtreeCount(siblingEntry, static_cast<int32_t>(left.KeyCount()));
      return;
    }

    TPage& next = sibling;
    if (total < capacity) {
      MoveEntries(page, 0, page.Count(), next, 0);
      next.Previous = page.Previous;
      if (page.Previous != 0) {
        TPage* before = ModifySibling(page.Previous, page, siblingPins);
        before->Next = next.Offset;
        MarkDirty(before);
      }
      parent.SetKey(siblingEntry, next.Key(0));
      parent.SetSubtreeCount(siblingEntry, static_cast<int32_t>(next.KeyCount()));
      FreePage(&page);
      parent.Erase(entry);
      if (level >= 2) SetSeparator(path, level - 2, parent.Key(0));
      --level;
      continue;
    }
    const size_t keep = total / 2;
    if (page.Count() < keep) MoveEntries(next, 0, keep - page.Count(), page, page.Count());
    parent.SetKey(entry, page.Key(0));
    parent.SetSubtreeCount(entry, static_cast<int32_t>(page.KeyCount()));
    parent.SetKey(siblingEntry, next.Key(0));
    parent.SetSubtreeCount(siblingEntry, static_cast<int32_t>(next.KeyCount()));
    if (level >= 2) SetSeparator(path, level - 2, parent.Key(0));
    return;
  }
}

// An empty root leaf is freed (the index becomes empty); a root interior
// page with a single child hands the root to that child, as often as needed.
void TIndexFile::CollapseRoot(TPage* root, TPinSet& pins) {
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) FailCorrupt();
    if (root->IsLeaf()) {
      if (root->Empty()) {
        FreePage(root);
        CurrentRoot() = 0;
        modified_ = true;
      }
      return;
    }
    if (root->Count() > 1) return;
    if (root->Empty()) {
      FreePage(root);
      CurrentRoot() = 0;
      modified_ = true;
      return;
    }
    TPage* child = ModifyPage(root->Reference(0), pins);
    if (child == root || child->IsRoot()) FailCorrupt();
    FreePage(root);
    child->Type = child->IsLeaf() ? ptRootLeaf : ptRootInterior;
    child->Previous = 0;
    child->Next = 0;
    child->Parent = 0;
    MarkDirty(child);
    CurrentRoot() = child->Offset;
    modified_ = true;
    root = child;
  }
}

// Every page of the tree under root, children before their parent, after
// checking that the pages form a tree: nothing is changed on the way.
std::vector<int32_t> TIndexFile::CollectTreePages(int32_t root) {
  std::vector<int32_t> order;
  if (root == 0) return order;
  std::unordered_set<int32_t> seen;
  struct TFrame {
    int32_t Offset;
    std::vector<int32_t> Children;
    size_t Next;
  };
  std::vector<TFrame> stack;
  auto enter = [&](int32_t offset, bool isRoot) {
    if (stack.size() >= static_cast<size_t>(kMaxTreeDepth) || !seen.insert(offset).second) FailCorrupt();
    TPinSet pins(*this);
    TPage* page = ModifyPage(offset, pins);
    if (page->IsRoot() != isRoot) FailCorrupt();
    TFrame frame{offset, {}, 0};
    if (!page->IsLeaf()) {
      if (page->Empty()) FailCorrupt();
      for (size_t i = 0; i < page->Count(); ++i) frame.Children.push_back(page->Reference(i));
    }
    stack.push_back(std::move(frame));
  };
  enter(root, true);
  while (!stack.empty()) {
    TFrame& top = stack.back();
    if (top.Next < top.Children.size()) {
      const int32_t child = top.Children[top.Next++];
      enter(child, false);
      continue;
    }
    order.push_back(top.Offset);
    stack.pop_back();
  }
  return order;
}

}  // namespace kelmar
