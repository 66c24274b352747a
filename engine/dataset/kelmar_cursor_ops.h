// The record operations of a data file as the dataset classes use them: one
// place that speaks the data file's interface, so that the dataset code reads
// in its own terms. Navigation and reads return the engine's codes (8705
// beginning, 8706 end, 8710 not found, 0 success); the others raise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "data_file.h"

namespace kelmar::cursor_ops {

// Before the first / after the last record of the current order.
void First(TDataFile& file);
void Last(TDataFile& file);
uint16_t Next(TDataFile& file, std::span<uint8_t> record);
uint16_t Prior(TDataFile& file, std::span<uint8_t> record);
// With lock, the record lock is taken first (10258 when another holds it).
uint16_t ReadCurrent(TDataFile& file, std::span<uint8_t> record, bool lock);
uint32_t CurrentRecordNumber(TDataFile& file);
void GotoRecordNumber(TDataFile& file, uint32_t recordNumber);
int RecordCount(TDataFile& file);

// Bookmarks: the current index's key, or the record number in record order.
size_t BookmarkSize(TDataFile& file);
// Into out, zero-filled after the bookmark's bytes.
void Bookmark(TDataFile& file, std::span<uint8_t> out);
void GotoBookmark(TDataFile& file, std::span<const uint8_t> bookmark);
int CompareBookmarks(TDataFile& file, std::span<const uint8_t> a, std::span<const uint8_t> b);

// An empty name selects the primary index.
void SelectIndexByName(TDataFile& file, std::string_view name);
// The key built from record over fieldCount whole fields, plus partialLength
// characters of the next (text) field; the found record becomes current.
// refreshFirst: the file is refreshed first (Refresh), in the search's read.
bool FindKey(TDataFile& file, std::span<const uint8_t> record, int fieldCount, int partialLength,
             bool refreshFirst = false);
void SetRange(TDataFile& file, std::span<const uint8_t> start, int startFields, std::span<const uint8_t> end,
              int endFields, bool hasStart, bool hasEnd);
void CancelRange(TDataFile& file);

void Insert(TDataFile& file, std::span<uint8_t> record);
void Update(TDataFile& file, std::span<uint8_t> record, bool unlock);
void Delete(TDataFile& file);
void UnlockCurrent(TDataFile& file);
void Refresh(TDataFile& file);

std::unique_ptr<TDataFile> OpenClone(TDataFile& file);
// Positions file on the record other stands on; 0 or 8710.
uint16_t GotoCurrent(TDataFile& file, TDataFile& other);

}  // namespace kelmar::cursor_ops
