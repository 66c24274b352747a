// The display-font preference: kept in the user's settings under the key
// "Fonts" of the program's store (~/.config/Orba Quillon/), applied to the
// Tutor and Example texts at once and again to every topic shown.
#include "db_rich_edit.h"
#include "main_window.h"
#include "settings_store.h"

namespace app {

namespace {

const QString kFontsKey = QStringLiteral("Fonts");
const QString kSizeValue = QStringLiteral("Size");
const QString kNameValue = QStringLiteral("Name");

}  // namespace

void TMainWindow::LoadSettings() {
  const ui::TSettingsKey key = settings_->OpenKey(kFontsKey, true);
  if (key.ValueExists(kSizeValue)) PrefFontSize = key.ReadInteger(kSizeValue);
  if (key.ValueExists(kNameValue)) PrefFontName = key.ReadString(kNameValue);
}

void TMainWindow::SaveSettings() {
  ui::TSettingsKey key = settings_->OpenKey(kFontsKey, true);
  key.WriteInteger(kSizeValue, PrefFontSize);
  key.WriteString(kNameValue, PrefFontName);
}

void TMainWindow::ApplyPreferredFont(ui::TRichEdit& editor) const {
  editor.SelectAll();
  if (!PrefFontName.isEmpty()) editor.SelAttributes().SetName(PrefFontName);
  if (PrefFontSize > 0) editor.SelAttributes().SetSize(PrefFontSize);
  editor.SetSelStart(0);
}

// Only what is preferred: no name and no size of 0 or less reach the editor.
void TMainWindow::ApplyPreferredBaseFont(ui::TRichEdit& editor) const {
  if (!PrefFontName.isEmpty()) editor.SetFontName(PrefFontName);
  if (PrefFontSize > 0) editor.SetFontSize(PrefFontSize);
}

void TMainWindow::ChangeSettings() {
  if (!HasPreferredFont()) return;
  ApplyPreferredFont(*TutorEditor);
  ApplyPreferredFont(*ExampleEditor);
}

void TMainWindow::tbtnNewFontClick() {
  const std::optional<QFont> font = Dialogs().ChooseFont(this, LastChosenFont);
  if (!font) return;
  LastChosenFont = *font;
  PrefFontSize = font->pointSize();
  PrefFontName = font->family();
  ChangeSettings();
  SaveSettings();
}

void TMainWindow::tbtnCancelFontClick() {
  PrefFontSize = 0;
  PrefFontName.clear();
  ChangeSettings();
  SaveSettings();
}

}  // namespace app
