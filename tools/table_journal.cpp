/*
 * Finds the undo journal beside a table, lets the engine classify it, and reduces the result to a
 * small state that is then turned into text. ReadJournalState does the disk access and closes the
 * journal before it looks at the result; the two text functions work from the state alone. The
 * pre-image count and old sizes are filled in for a valid journal only, so the text uses them only
 * for Hot.
 */
#include "table_journal.h"

#include <optional>

#include "file_context.h"
#include "session.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using kelmar::TUndoJournal;

std::string SizeText(uint64_t size) { return size == TUndoJournal::kNoFile ? "none" : std::to_string(size); }

}  // namespace

TJournalState ReadJournalState(const std::string& dataPath) {
  TJournalState state;
  state.FileName = kelmar::ResolveFileNameCase(TUndoJournal::FileNameFor(dataPath));
  TUndoJournal journal(kelmar::DefaultFileContext(), state.FileName, false);
  std::optional<TUndoJournal::TContent> content;
  const TUndoJournal::TState found = journal.Inspect(&content);
  journal.Close();
  switch (found) {
    // The defaults already say None; FileName stays set to the name that was looked for.
    case TUndoJournal::TState::Missing: break;
    case TUndoJournal::TState::Invalid: state.Kind = TJournalState::Invalid; break;
    case TUndoJournal::TState::Torn: state.Kind = TJournalState::Torn; break;
    // The one case that reads content; the others leave the count and sizes at zero.
    case TUndoJournal::TState::Valid:
      state.Kind = TJournalState::Hot;
      state.PreImages = content->Records.size();
      state.OldSizes = content->OldSizes;
      break;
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
