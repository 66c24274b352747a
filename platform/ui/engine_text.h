// Texts of the tables are single-byte Windows-1252; the controls show them
// as QString. A character without a Windows-1252 byte becomes '?'.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace ui {

QString DecodeEngineText(std::string_view text);
std::string EncodeEngineText(const QString& text);

}  // namespace ui
