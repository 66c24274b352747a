#include "table_journal.h"

#include <filesystem>
#include <optional>

#include "byte_order.h"
#include "crc32.h"
#include "file_context.h"
#include "file_handler.h"
#include "session.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using kelmar::TUndoJournal;

constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kHeaderCrcAt = 60;
constexpr uint32_t kMagic = 0x4C4E4A4Bu;  // "KJNL"
constexpr uint16_t kVersion = 1;
constexpr uint16_t kStateInvalid = 0;

// Whether the first bytes are a whole header marked invalid: a journal whose
// change finished. Anything else that is not valid is torn.
bool InvalidHeader(const std::string& name) {
  kelmar::TFileHandler file;
  file.SetFileName(name);
  file.SetReadOnly(true);
  file.OpenFile();
  uint8_t header[kHeaderSize];
  const uint32_t read = file.ReadBytes(header, kHeaderSize, true);
  file.CloseFile();
  return read == kHeaderSize && kelmar::GetU32(header) == kMagic && kelmar::GetU16(header + 4) == kVersion &&
         kelmar::GetU32(header + kHeaderCrcAt) == kelmar::Crc32(header, kHeaderCrcAt) &&
         kelmar::GetU16(header + 6) == kStateInvalid;
}

std::string SizeText(uint64_t size) { return size == TUndoJournal::kNoFile ? "none" : std::to_string(size); }

}  // namespace

TJournalState ReadJournalState(const std::string& dataPath) {
  TJournalState state;
  state.FileName = kelmar::ResolveFileNameCase(TUndoJournal::FileNameFor(dataPath));
  TUndoJournal journal(kelmar::DefaultFileContext(), state.FileName, false);
  // Read only reads; a journal that cannot be written is opened read-only.
  const std::optional<TUndoJournal::TContent> content = journal.Read();
  journal.Close();
  if (content) {
    state.Kind = TJournalState::Hot;
    state.PreImages = content->Records.size();
    state.OldSizes = content->OldSizes;
  } else if (std::filesystem::exists(state.FileName)) {
    state.Kind = InvalidHeader(state.FileName) ? TJournalState::Invalid : TJournalState::Torn;
  }
  return state;
}

std::string DescribeJournal(const TJournalState& state) {
  switch (state.Kind) {
    case TJournalState::None: return "none";
    case TJournalState::Invalid: return "invalid (left over from a change that finished; nothing to do)";
    case TJournalState::Torn: return "torn (its header or a record fails its check; ignored)";
    case TJournalState::Hot: break;
  }
  return "hot: an interrupted change, " + std::to_string(state.PreImages) +
         (state.PreImages == 1 ? " pre-image" : " pre-images") + "; old sizes .DAT " + SizeText(state.OldSizes[0]) +
         ", .IDX " + SizeText(state.OldSizes[1]) + ", .BLB " + SizeText(state.OldSizes[2]);
}

std::string HotJournalNotice(const TJournalState& state) {
  return state.FileName +
         ": a change was interrupted; this journal beside the table holds its undo (kbtool repair rolls it back)";
}

}  // namespace kbtool
