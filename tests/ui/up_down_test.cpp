/*
 * Checks that an up-down control steps from the number shown in its edit box, and what it does at
 * the range ends, on unreadable text and when disabled.
 */
#include "up_down.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace {

TEST(UpDownTest, StepsStartFromTheEditBoxAndStopOrWrapAtTheEnds) {
  ui_test::EnsureApplication();
  // Results are held within 0 to 10: 12 + 1 gives 13 and ends at 10, while with wrapping 10 + 1
  // starts again at 0.
  struct {
    const char* Shown;
    int Delta;
    bool Wrap;
    const char* After;
  } cases[] = {
      {"8", 1, false, "9"},   {"8", -1, false, "7"},  {"0", -1, false, "0"},
      {"10", 1, false, "10"}, {"0", -1, true, "10"},  {"10", 1, true, "0"},
      {"12", 1, false, "10"}, {"abc", 1, false, "6"},  // no number: from the last position, 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    QLineEdit edit;
    ui::TUpDown upDown;
    upDown.SetRange(0, 10);
    upDown.SetAssociate(&edit);
    upDown.SetPosition(5);
    upDown.SetWrap(c.Wrap);
    // Set after the position, so the text and the stored 5 disagree and the step shows which one
    // counts.
    edit.setText(QString::fromLatin1(c.Shown));
    upDown.Step(c.Delta);
    EXPECT_EQ(edit.text().toStdString(), c.After);
    EXPECT_EQ(upDown.Position(), edit.text().toInt());
  }
}

TEST(UpDownTest, ADisabledControlStepsNothing) {
  ui_test::EnsureApplication();
  QLineEdit edit(QStringLiteral("3"));
  ui::TUpDown upDown;
  upDown.SetAssociate(&edit);
  upDown.setEnabled(false);
  upDown.Step(1);
  EXPECT_EQ(edit.text().toStdString(), "3");
}

}  // namespace
