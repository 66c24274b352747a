/*
 * Carries a field's bytes between the data link and the editor. DataChange loads them as text,
 * PrepareChange and ContentChanged put the row into edit state, and UpdateData writes the text
 * back when the link asks for it. fieldBytes_ and textChanged_ record whether the text still
 * matches the field, and keepText_ steers DataChange while an edit is beginning.
 */
#include "db_rich_edit.h"

#include <QFocusEvent>

#include <span>
#include <utility>

#include "db_error.h"
#include "fields.h"

namespace ui {

namespace {

QByteArray BytesOf(const platform::TField& field) {
  if (const auto* blob = dynamic_cast<const platform::TBlobField*>(&field)) {
    const std::vector<std::uint8_t> bytes = blob->AsBytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  }
  return QByteArray::fromStdString(field.AsString());
}

void WriteBytes(platform::TField& field, const QByteArray& bytes) {
  if (auto* blob = dynamic_cast<platform::TBlobField*>(&field)) {
    // Empty text clears a blob field, whereas a field of another type is given an empty string.
    if (bytes.isEmpty())
      blob->Clear();
    else
      blob->SetAsBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    return;
  }
  field.SetAsString(bytes.toStdString());
}

}  // namespace

TDBRichEdit::TDBRichEdit(QWidget* parent) : TRichEdit(parent) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
}

TDBRichEdit::~TDBRichEdit() {
  // The handlers go first, so that dropping the source cannot load content into an editor that is
  // being destroyed.
  link_.OnDataChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBRichEdit::SetDataSource(platform::TDataSource* source) {
  if (source == link_.DataSource()) return;
  // Through no source: a link moved between two active sources would keep
  // the old dataset's field.
  link_.SetDataSource(nullptr);
  link_.SetDataSource(source);
}

void TDBRichEdit::SetDataField(std::string name) { link_.SetFieldName(std::move(name)); }

void TDBRichEdit::SetReadOnly(bool value) {
  TRichEdit::SetReadOnly(value);
  link_.SetReadOnly(value);
}

bool TDBRichEdit::BeginEdit(TKeepText keep) {
  if (!link_.CanModify()) return false;
  if (link_.Editing()) return true;
  // Edit can call DataChange before it returns, so keepText_ must hold keep during the call; the
  // destructor restores it even when Edit throws.
  struct TRestore {
    TKeepText& value;
    TKeepText saved;
    ~TRestore() { value = saved; }
  } restore{keepText_, std::exchange(keepText_, keep)};
  return link_.Edit();
}

bool TDBRichEdit::PrepareChange() {
  if (!link_.DataSource()) return true;
  if (ReadOnly()) return false;
  return BeginEdit(TKeepText::WhenUnchanged);
}

void TDBRichEdit::ContentChanged() {
  textChanged_ = true;
  if (!link_.DataSource() || ReadOnly()) return;
  // Changes that came without PrepareChange (the context menu's commands).
  if (!link_.Editing()) {
    try {
      BeginEdit(TKeepText::Always);
    } catch (...) {
      platform::HandleApplicationException();
    }
  }
  if (link_.Editing()) link_.Modified();
}

void TDBRichEdit::DataChange() {
  const platform::TField* field = link_.Field();
  QByteArray bytes = field ? BytesOf(*field) : QByteArray();
  if (keepText_ == TKeepText::Always) return;
  // Already shown: a post or a re-read of the same value keeps the caret.
  const bool same = bytes == fieldBytes_;
  // With equal bytes and textChanged_ set, Never still reloads, which discards typed text that was
  // not written to the field.
  if (same && (keepText_ == TKeepText::WhenUnchanged || !textChanged_)) return;
  fieldBytes_ = std::move(bytes);
  textChanged_ = false;
  LoadContent(fieldBytes_);
}

void TDBRichEdit::UpdateData() {
  platform::TField* field = link_.Field();
  if (!field || ReadOnly()) return;
  QByteArray bytes = ContentBytes();
  WriteBytes(*field, bytes);
  // Remembering the written bytes lets a later DataChange with the same value leave the text and
  // caret alone.
  fieldBytes_ = std::move(bytes);
  textChanged_ = false;
}

void TDBRichEdit::focusOutEvent(QFocusEvent* event) {
  TRichEdit::focusOutEvent(event);
  if (ReadOnly() || !link_.Editing() || !link_.IsModified()) return;
  try {
    link_.UpdateRecord();
  } catch (...) {
    // An exception must not escape a Qt event handler, so a failed write is reported here.
    platform::HandleApplicationException();
  }
}

}  // namespace ui
