// The bookmark commands: a bookmark names a topic by its ID and keeps the
// caption it had when it was set.
#include "fields.h"
#include "main_form.h"

namespace app {

// The new row stays in insert state; the bookmark table posts it when it next
// moves (the next bookmark, a move in the grid) or when the window closes.
void TForm1::tbtnSetBookmarkClick() {
  if (!tblBookmark) return;  // no tables at all
  tblBookmark->BeginAppend();
  // A closed topics table reads as no topic: ID 0 and no caption.
  const platform::TField* id = TopicField("ID");
  const platform::TField* topic = TopicField("Topic");
  tblBookmark->FieldNamed("TopicID").SetAsInteger(id ? id->AsInteger() : 0);
  tblBookmark->FieldNamed("Topic").SetAsString(topic ? topic->AsString() : std::string());
}

// A topic that is gone is not found, and the current topic stays.
void TForm1::tbtnGoBookmarkClick() {
  if (tblBookmark) LocateTopic(tblBookmark->FieldNamed("TopicID").AsInteger());
}

void TForm1::dbgDBGrid1DblClick() { tbtnGoBookmarkClick(); }

// A bookmark still being inserted is abandoned instead.
void TForm1::tbtnDeleteBookmarkClick() {
  if (!tblBookmark) return;
  tblBookmark->DeleteRecord();
  tblBookmark->RefreshRecords();
}

}  // namespace app
