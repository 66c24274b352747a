// The bookmark commands: a bookmark names a topic by its ID and keeps the
// caption it had when it was set.
#include "fields.h"
#include "main_window.h"

namespace app {

// The new row stays in insert state; the bookmark table posts it when it next
// moves (the next bookmark, a move in the grid) or when the window closes.
void TMainWindow::tbtnSetBookmarkClick() {
  if (!BookmarkTable) return;  // no tables at all
  BookmarkTable->BeginAppend();
  // A closed topics table reads as no topic: ID 0 and no caption.
  const platform::TField* id = TopicField("ID");
  const platform::TField* topic = TopicField("Topic");
  BookmarkTable->FieldNamed("TopicID").SetAsInteger(id ? id->AsInteger() : 0);
  BookmarkTable->FieldNamed("Topic").SetAsString(topic ? topic->AsString() : std::string());
}

// A topic that is gone is not found, and the current topic stays.
void TMainWindow::tbtnGoBookmarkClick() {
  if (BookmarkTable) LocateTopic(BookmarkTable->FieldNamed("TopicID").AsInteger());
}

void TMainWindow::BookmarkGridDblClick() { tbtnGoBookmarkClick(); }

// A bookmark still being inserted is abandoned instead.
void TMainWindow::tbtnDeleteBookmarkClick() {
  if (!BookmarkTable) return;
  BookmarkTable->DeleteRecord();
  BookmarkTable->RefreshRecords();
}

}  // namespace app
