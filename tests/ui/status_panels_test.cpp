/*
 * Checks a set of status bar panels that show text, a gauge, lock keys, date and time. The fixture
 * builds one of each kind, and tests address them by position in that list, 0 to 5. Clock and key
 * state come from functions the tests supply, so results depend on neither the machine's time nor
 * its keyboard.
 */
#include "status_panels.h"

#include <QStatusBar>

#include <gtest/gtest.h>

#include <set>

#include "ui_test_support.h"

namespace {

using ui::TPanelKind;

class StatusPanelsTest : public testing::Test {
 protected:
  StatusPanelsTest() {
    ui_test::EnsureApplication();
    bar_ = std::make_unique<QStatusBar>();
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // The order matters, as the tests use these positions as indexes. The width of 2 for the
    // fourth panel is too small for its caption, which forces it to grow.
    panels_ = new ui::TStatusPanels(bar_.get(), {
                                                    {TPanelKind::pkText, 200, left, {}, false},
                                                    {TPanelKind::pkGauge, 200, Qt::AlignCenter, {}, false},
                                                    {TPanelKind::pkCapsLock, 40, left, " CAPS ", true},
                                                    {TPanelKind::pkNumLock, 2, left, " NUM ", true},
                                                    {TPanelKind::pkDate, 50, left, {}, false},
                                                    {TPanelKind::pkTime, 50, left, {}, false},
                                                });
    // Month, day, hour, minute and second all have one digit, so missing zero padding would show.
    panels_->SetClock([] { return QDateTime(QDate(2003, 7, 4), QTime(9, 5, 7)); });
  }

  std::unique_ptr<QStatusBar> bar_;
  ui::TStatusPanels* panels_ = nullptr;  // owned by the bar
};

TEST_F(StatusPanelsTest, PanelsKeepTheirWidthsAndFitTheirCaptions) {
  EXPECT_EQ(panels_->Width(0), 200);
  EXPECT_EQ(panels_->Width(1), 200);
  // Key panels are at least their design width and never narrower than their caption.
  EXPECT_GE(panels_->Width(2), 40);
  EXPECT_GE(panels_->Width(2), panels_->Widget(2)->fontMetrics().horizontalAdvance(" CAPS "));
  EXPECT_GE(panels_->Width(3), panels_->Widget(3)->fontMetrics().horizontalAdvance(" NUM "));
  EXPECT_GT(panels_->Width(3), 2);
}

TEST_F(StatusPanelsTest, TextPanelsHoldTheirTextExactly) {
  // Blanks only: the text must come back untrimmed.
  panels_->SetText(0, "              ");
  EXPECT_EQ(panels_->Text(0), "              ");
  EXPECT_THROW(panels_->SetText(1, "x"), std::logic_error);
  // Panels end at 5. std::out_of_range derives from std::logic_error, so a bad index can be told
  // from a panel of the wrong kind, as in the line before.
  EXPECT_THROW(panels_->SetText(9, "x"), std::out_of_range);
}

TEST_F(StatusPanelsTest, GaugeStaysWithinZeroToHundred) {
  // -5 comes while the gauge stands at 100, so the expected 0 shows that a low value is clamped
  // and not ignored.
  for (auto [set, expected] : {std::pair{37, 37}, {100, 100}, {140, 100}, {-5, 0}, {0, 0}}) {
    panels_->SetGaugePosition(1, set);
    EXPECT_EQ(panels_->GaugePosition(1), expected) << set;
  }
  EXPECT_THROW(panels_->SetGaugePosition(0, 5), std::logic_error);
}

TEST_F(StatusPanelsTest, KeyPanelsShowTheLockState) {
  std::set<TPanelKind> on = {TPanelKind::pkNumLock};
  // The reader captures the set by reference, so assigning to it later changes the answers. The
  // first two checks follow without a Refresh: installing the reader is enough.
  panels_->SetKeyStateReader([&](TPanelKind k) { return on.count(k) == 1; });
  EXPECT_FALSE(panels_->KeyStateOn(2));
  EXPECT_TRUE(panels_->KeyStateOn(3));
  on = {TPanelKind::pkCapsLock};
  panels_->Refresh();
  EXPECT_TRUE(panels_->KeyStateOn(2));
  EXPECT_FALSE(panels_->KeyStateOn(3));
  // The caption stays the same whether the key is on or off.
  EXPECT_EQ(panels_->Text(2), " CAPS ");
}

TEST_F(StatusPanelsTest, DateIsMonthDayYearAndTimeHasSeconds) {
  EXPECT_EQ(panels_->Text(4), "07/04/03");
  EXPECT_EQ(panels_->Text(5), "09:05:07");
}

}  // namespace
