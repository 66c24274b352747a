// Reads arbitrary bytes as RTF into a QTextDocument, writes the document back
// and reads that again. A run fails on any crash, sanitizer report, leak, an
// exception other than the reader's own, or a second reading whose plain text
// differs from the first.
#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtf_reader.h"
#include "rtf_writer.h"

namespace {

// Created once and never destroyed: destroying it from a static destructor
// would run after Qt's own globals are gone.
void EnsureGuiApplication() {
  if (QGuiApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "rtf_fuzzer";
  static char* Argv[] = {Name, nullptr};
  static QGuiApplication* const Application = new QGuiApplication(Argc, Argv);
  (void)Application;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  EnsureGuiApplication();
  const QByteArray Input = QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));

  QTextDocument First;
  try {
    rtf::ReadRTF(Input, First);
  } catch (const rtf::ERTFError&) {
    return 0;  // not RTF: the reader's one error
  }
  const QByteArray Written = rtf::WriteRTF(First);

  QTextDocument Second;
  rtf::ReadRTF(Written, Second);  // the writer's output is always RTF
  if (Second.toPlainText() != First.toPlainText()) std::abort();
  return 0;
}
