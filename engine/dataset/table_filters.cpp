// The filters of a dataset on its data file: the expression filter built from
// Filter with FilterOptions, the callback filter that exists while
// OnFilterRecord is assigned, and the temporary filter of a search on fields
// that no index serves.
//
// Both filters are added to the data file when built and stay there until
// replaced or until the table closes; they are enabled only while Filtered
// is set. A new filter is always built before the old one goes, so a text
// that does not parse leaves the previous filter, text and options in force.
#include <algorithm>
#include <utility>

#include "dataset_expr_fields.h"
#include "db_error.h"
#include "errors.h"
#include "expr_parser.h"
#include "filter.h"
#include "kelmar_cursor_ops.h"
#include "kelmar_dataset.h"
#include "kelmar_messages.h"
#include "search_expression.h"

namespace kelmar {

using namespace platform;
namespace ops = cursor_ops;

namespace {

void CheckFilterCode(uint16_t code, const TDataFile& file) {
  if (code != errNone) RaiseEngineError(code, file.FileName());
}

}  // namespace

TFilterHandle TKELMARDataSet::BuildExpressionFilter(std::string_view text, TFilterOptions options) {
  if (text.empty()) return 0;
  TDataFile::TFilterFactory factory;
  {
    TDataSetExprFields fields(*this);
    TExprParser parser(fields, ExprOptions(options), text);
    factory = MakeExpressionFilterFactory(*handle_, parser.FilterData());
  }
  TFilterHandle handle = 0;
  CheckFilterCode(handle_->AddFilter(std::move(factory), handle), *handle_);
  return handle;
}

TFilterHandle TKELMARDataSet::BuildCallbackFilter(const TFilterRecordEvent& handler) {
  if (!handler) return 0;
  // The filter keeps the handler it was made for: a new one comes with a new
  // filter, and a clone of the cursor asks the same handler.
  TRecordPredicate test = [this, handler](uint32_t, std::span<const uint8_t> record) {
    return TestCallbackRecord(handler, record);
  };
  TFilterHandle handle = 0;
  CheckFilterCode(handle_->AddFilter(std::move(test), handle), *handle_);
  return handle;
}

bool TKELMARDataSet::TestCallbackRecord(const TFilterRecordEvent& handler, std::span<const uint8_t> record) {
  // Its own buffer: the handler may read fields of other records meanwhile.
  std::vector<uint8_t> buffer(std::max<size_t>(bufferSize_, recordSize_), 0);
  std::copy_n(record.begin(), std::min<size_t>(record.size(), recordSize_), buffer.begin());
  const TDataSetState old = SetTempState(TDataSetState::dsFilter);
  const TRecordBuffer oldFilter = FilterBuffer();
  SetFilterBuffer(buffer.data());
  struct Restore {
    TKELMARDataSet& ds;
    TDataSetState state;
    TRecordBuffer filter;
    ~Restore() {
      ds.SetFilterBuffer(filter);
      ds.RestoreState(state);
    }
  } restore{*this, old, oldFilter};
  bool accept = true;
  try {
    handler(*this, accept);
  } catch (...) {
    // Reported, and the scan goes on with the verdict Accept had then.
    HandleApplicationException();
  }
  return accept;
}

void TKELMARDataSet::BuildOpenFilters() {
  expressionFilter_ = BuildExpressionFilter(Filter(), FilterOptions());
  callbackFilter_ = BuildCallbackFilter(OnFilterRecord());
  if (Filtered()) {
    EnableFilters();
    // Enabling stands on the nearest visible record; the first fetch starts
    // before the first one.
    InternalFirst();
  }
}

void TKELMARDataSet::EnableFilters() {
  auto enable = [&](TFilterHandle& held, bool expression) {
    if (held == 0 || handle_->EnableFilter(held) == errNone) return;
    (void)handle_->RemoveFilter(held);
    held = 0;
    held = expression ? BuildExpressionFilter(Filter(), FilterOptions()) : BuildCallbackFilter(OnFilterRecord());
    if (held != 0) CheckFilterCode(handle_->EnableFilter(held), *handle_);
  };
  enable(expressionFilter_, true);
  enable(callbackFilter_, false);
}

void TKELMARDataSet::DisableFilters() {
  for (TFilterHandle held : {expressionFilter_, callbackFilter_})
    if (held != 0) CheckFilterCode(handle_->DisableFilter(held), *handle_);
}

void TKELMARDataSet::ReplaceFilter(TFilterHandle& held, TFilterHandle replacement) {
  const TFilterHandle old = std::exchange(held, replacement);
  if (Filtered()) {
    CursorPosChanged();
    DropLocateCursor();
  }
  if (old != 0) CheckFilterCode(handle_->RemoveFilter(old), *handle_);
  if (Filtered() && replacement != 0) CheckFilterCode(handle_->EnableFilter(replacement), *handle_);
}

void TKELMARDataSet::SetFilterText(std::string text) {
  if (Active() && handle_) {
    CheckBrowseMode();
    if (text != Filter()) ReplaceFilter(expressionFilter_, BuildExpressionFilter(text, FilterOptions()));
  }
  TDataSet::SetFilterText(std::move(text));
}

void TKELMARDataSet::SetFilterOptionsValue(TFilterOptions options) {
  if (Active() && handle_) {
    CheckBrowseMode();
    if (options != FilterOptions()) ReplaceFilter(expressionFilter_, BuildExpressionFilter(Filter(), options));
  }
  TDataSet::SetFilterOptionsValue(options);
}

void TKELMARDataSet::SetFilterHandler(TFilterRecordEvent handler) {
  if (Active() && handle_) {
    CheckBrowseMode();
    ReplaceFilter(callbackFilter_, BuildCallbackFilter(handler));
  }
  TDataSet::SetFilterHandler(std::move(handler));
}

void TKELMARDataSet::SetFilteredState(bool value) {
  if (Active() && handle_) {
    CheckBrowseMode();
    DropLocateCursor();
    value ? EnableFilters() : DisableFilters();
  }
  TDataSet::SetFilteredState(value);
}

bool TKELMARDataSet::FindThroughFilters(bool restart, bool goForward) {
  // The record the find starts from, before the filters move the cursor.
  const TBookmark from = restart || IsEmpty() ? TBookmark() : GetBookmarkData(ActiveBuffer());
  const bool activated = !Filtered();
  if (activated) EnableFilters();
  bool found = false;
  try {
    found = FetchFoundRecord(restart, goForward, from);
  } catch (...) {
    if (activated) {
      try {
        DisableFilters();
      } catch (...) {
        // The search's own failure is the one to report.
      }
    }
    throw;
  }
  if (activated) DisableFilters();
  return found;
}

bool TKELMARDataSet::FetchFoundRecord(bool restart, bool goForward, const TBookmark& from) {
  TGetMode mode = goForward ? TGetMode::gmNext : TGetMode::gmPrior;
  if (restart) {
    if (goForward)
      InternalFirst();
    else
      InternalLast();
  } else if (!from.empty() && ops::CurrentRecordNumber(*handle_) != 0) {
    // A record the filters hide leaves the cursor on the nearest one that
    // passes, on either side of it: a record beyond it in the direction of
    // the find is itself the one found.
    std::vector<uint8_t> at(bookmarkSize_);
    ops::Bookmark(*handle_, at);
    const int side = ops::CompareBookmarks(*handle_, at, from);
    if (goForward ? side > 0 : side < 0) mode = TGetMode::gmCurrent;
  }
  return GetRecord(TempBuffer(), mode, true) == TGetResult::grOK;
}

// The search on fields no index serves: a temporary filter of the fields'
// equality with the values, over the records the table shows.
bool TKELMARDataSet::SearchWithoutIndex(const std::vector<TField*>& fields, const TVariant& values,
                                        TLocateOptions options, TRecordBuffer buffer) {
  const std::vector<uint8_t> compiled = CompileSearchExpression(*this, fields, values, options);
  TFilterHandle search = 0;
  CheckFilterCode(handle_->AddFilter(MakeExpressionFilterFactory(*handle_, compiled), search), *handle_);
  bool found = false;
  try {
    CheckFilterCode(handle_->EnableFilter(search), *handle_);
    ops::First(*handle_);
    found = GetRecord(buffer, TGetMode::gmNext, true) == TGetResult::grOK;
  } catch (...) {
    (void)handle_->RemoveFilter(search);
    throw;
  }
  // Only widens what the cursor may visit: it stays on the record found.
  CheckFilterCode(handle_->RemoveFilter(search), *handle_);
  return found;
}

}  // namespace kelmar
