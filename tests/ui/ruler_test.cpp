/*
 * Drives a 400 pixel wide ruler with synthetic mouse events and setter calls, then checks the
 * indent positions and the markers reported through OnIndentChange. The fixture gives each test a
 * fresh ruler with indents at 22, 42 and 380, and its handler records reports in changes_, so a
 * reported drag can be told from a silent change. Expected positions are those start values plus
 * the drag distance, held within the widget.
 */
#include "ruler.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ui_test_support.h"

namespace {

using ui::TanlRuler;

class RulerTest : public testing::Test {
 protected:
  RulerTest() {
    // Qt aborts when a widget is constructed without an application object, so this has to come
    // before the ruler is made.
    ui_test::EnsureApplication();
    ruler_ = std::make_unique<TanlRuler>();
    ruler_->resize(400, 25);
    ruler_->SetIndentFirst(22);
    ruler_->SetIndentLeft(42);
    ruler_->SetIndentRight(380);
    ruler_->OnIndentChange = [this](TanlRuler& sender, int marker) {
      EXPECT_EQ(&sender, ruler_.get());
      changes_.push_back(marker);
    };
  }

  // Drags with the left button from the middle of a marker's handle.
  void Drag(TanlRuler::TMarker marker, int dx) {
    const QPoint from = ruler_->MarkerRect(marker).center();
    QTest::mousePress(ruler_.get(), Qt::LeftButton, {}, from);
    // The move goes only halfway, so the release itself must carry the marker the rest of the way:
    // dx 30 passes +15 and ends at +30.
    QTest::mouseMove(ruler_.get(), from + QPoint(dx / 2, 0));
    QTest::mouseRelease(ruler_.get(), Qt::LeftButton, {}, from + QPoint(dx, 0));
  }

  std::unique_ptr<TanlRuler> ruler_;
  std::vector<int> changes_;
};

TEST_F(RulerTest, EachHandleIsFoundWhereItIsDrawn) {
  for (TanlRuler::TMarker marker :
       {TanlRuler::rmFirstIndent, TanlRuler::rmLeftIndent, TanlRuler::rmBothIndents, TanlRuler::rmRightIndent}) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(ruler_->MarkerAt(ruler_->MarkerRect(marker).center()), marker);
  }
  EXPECT_EQ(ruler_->MarkerAt(QPoint(200, 12)), TanlRuler::rmNone);
  EXPECT_FALSE(ruler_->grab().isNull());
  // The first-indent triangle right above the left one: each is grabbed by its own handle.
  ruler_->SetIndentFirst(42);
  EXPECT_EQ(ruler_->MarkerAt(ruler_->MarkerRect(TanlRuler::rmFirstIndent).center()), TanlRuler::rmFirstIndent);
  EXPECT_EQ(ruler_->MarkerAt(ruler_->MarkerRect(TanlRuler::rmLeftIndent).center()), TanlRuler::rmLeftIndent);
}

TEST_F(RulerTest, DraggingAMarkerMovesItAndReportsWhichOne) {
  struct {
    TanlRuler::TMarker Marker;
    int Dx;
    int First, Left, Right;
  } cases[] = {
      {TanlRuler::rmFirstIndent, 30, 52, 42, 380},
      {TanlRuler::rmLeftIndent, -20, 22, 22, 380},
      {TanlRuler::rmRightIndent, -80, 22, 42, 300},
      {TanlRuler::rmBothIndents, 50, 72, 92, 380},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Marker);
    ruler_->SetIndentFirst(22);
    ruler_->SetIndentLeft(42);
    ruler_->SetIndentRight(380);
    changes_.clear();
    Drag(c.Marker, c.Dx);
    EXPECT_EQ(ruler_->IndentFirst(), c.First);
    EXPECT_EQ(ruler_->IndentLeft(), c.Left);
    EXPECT_EQ(ruler_->IndentRight(), c.Right);
    // One entry for the whole drag, although the pointer changed position twice.
    EXPECT_EQ(changes_, std::vector<int>{c.Marker});
  }
}

TEST_F(RulerTest, MarkersStayOnTheRulerAndTheBoxKeepsTheirDistance) {
  Drag(TanlRuler::rmFirstIndent, -100);
  EXPECT_EQ(ruler_->IndentFirst(), 0);
  Drag(TanlRuler::rmRightIndent, 100);
  // 380 + 100 is past the end, so the marker stops at the last pixel.
  EXPECT_EQ(ruler_->IndentRight(), 399);
  ruler_->SetIndentFirst(22);
  Drag(TanlRuler::rmBothIndents, -100);
  EXPECT_EQ(ruler_->IndentFirst(), 0);
  // The box stops when the first indent reaches 0, and the left indent keeps its distance of 42 -
  // 22 = 20 instead of being clamped by itself.
  EXPECT_EQ(ruler_->IndentLeft(), 20);
}

TEST_F(RulerTest, AClickWithoutMovingAndCodeChangesReportNothing) {
  Drag(TanlRuler::rmLeftIndent, 0);
  QTest::mouseClick(ruler_.get(), Qt::LeftButton, {}, QPoint(200, 12));
  ruler_->SetIndentFirst(60);
  ruler_->SetIndentRight(200);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(RulerTest, TheRightMarkerKeepsItsDistanceFromTheRightEdge) {
  ruler_->resize(500, 25);
  // 400 - 380 leaves 20 to the right edge, so at width 500 the marker stands at 480.
  EXPECT_EQ(ruler_->IndentRight(), 480);
  EXPECT_EQ(ruler_->IndentFirst(), 22);
  EXPECT_EQ(ruler_->IndentLeft(), 42);
}

TEST_F(RulerTest, AFailingHandlerReachesTheApplicationHandler) {
  ui_test::TCaughtExceptions caught;
  ruler_->OnIndentChange = [](TanlRuler&, int) { throw std::runtime_error("no indent"); };
  Drag(TanlRuler::rmFirstIndent, 10);
  EXPECT_EQ(caught.Messages(), std::vector<std::string>{"no indent"});
  // The move from 22 by 10 stands even though the handler threw.
  EXPECT_EQ(ruler_->IndentFirst(), 32);
}

}  // namespace
