// The tweak slider: value clamping, change notices only on real changes, the keys, and the mouse
// on the thumb and on the ruler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <vector>

#include "app_event_loop.h"
#include "platform/qt/RxSlider.h"

using platform::TRxSlider;

namespace {

// The slider as the window sets it up: 0..32, starting at 16, 150 x 31 pixels.
class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // show() is needed for the geometry that PositionOf and ThumbRect use and for the mouse and
    // key events below.
    slider_.resize(150, 31);
    slider_.SetMaxValue(32);
    slider_.SetValue(16);
    slider_.OnChange = [this](TRxSlider* sender) {
      EXPECT_EQ(sender, &slider_);
      changes_.push_back(sender->Value());
    };
    slider_.show();
  }

  // A point in the ruler's vertical middle, at the pixel column of `value`.
  QPoint AtValue(int value) const { return {slider_.PositionOf(value), slider_.height() / 2}; }

  TRxSlider slider_;
  std::vector<int> changes_;
};

TEST_F(SliderTest, StartsWithItsDefaults) {
  TRxSlider fresh;
  EXPECT_EQ(fresh.MinValue(), 0);
  EXPECT_EQ(fresh.Increment(), 10);
  EXPECT_EQ(fresh.Options(),
            TRxSlider::soShowFocus | TRxSlider::soShowPoints | TRxSlider::soSmooth);
  EXPECT_EQ(fresh.focusPolicy(), Qt::StrongFocus);
}

TEST_F(SliderTest, ValueIsClampedAndOnlyRealChangesAreAnnounced) {
  // Traced: 16 is unchanged (no notice), 20 is new, 40 clamps to 32, 33 also clamps to 32 (no
  // notice), -5 clamps to 0, 0 is unchanged, and 32 is new; the notices are 20, 32, 0, 32.
  const std::pair<int, int> cases[] = {{16, 16}, {20, 20}, {40, 32}, {33, 32},
                                       {-5, 0},  {0, 0},   {32, 32}};
  std::vector<int> expectedChanges;
  int previous = slider_.Value();
  for (const auto& [set, stored] : cases) {
    slider_.SetValue(set);
    EXPECT_EQ(slider_.Value(), stored) << "set " << set;
    if (stored != previous) expectedChanges.push_back(stored);
    previous = stored;
  }
  EXPECT_EQ(changes_, expectedChanges);
}

TEST_F(SliderTest, NarrowingTheRangeClampsTheValue) {
  // Lowering the maximum below 16 pulls the value down to 10 with one notice.
  slider_.SetMaxValue(10);
  EXPECT_EQ(slider_.Value(), 10);
  // The minimum stops at the maximum, and the value, already 10, changes no more, so no second
  // notice comes.
  slider_.SetMinValue(12);  // may not cross the maximum
  EXPECT_EQ(slider_.MinValue(), 10);
  EXPECT_EQ(changes_, (std::vector<int>{10}));
}

// A key press from `start` with `modifiers`, and the value expected after it.
struct KeyCase {
  int start;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  int expected;
};

TEST_F(SliderTest, KeysStepFromTheNearestMultipleOfTheIncrement) {
  // The cases fit rounding to the nearest multiple of 10, with halves going to the even multiple,
  // then one step, clamped to 0..32: 15 and 25 both count as 20, giving Right 30 and Left 10; 26
  // counts as 30, and Right gives 40, clamped to 32. Shift, Control and Alt block the step, the
  // keypad modifier does not, Up does nothing, and Home goes to 0.
  const KeyCase cases[] = {
      {16, Qt::Key_Left, {}, 10},
      {16, Qt::Key_Right, {}, 30},
      {15, Qt::Key_Right, {}, 30},
      {25, Qt::Key_Right, {}, 30},
      {15, Qt::Key_Left, {}, 10},
      {25, Qt::Key_Left, {}, 10},
      {14, Qt::Key_Left, {}, 0},
      {5, Qt::Key_Left, {}, 0},
      {4, Qt::Key_Left, {}, 0},
      {0, Qt::Key_Left, {}, 0},
      {24, Qt::Key_Right, {}, 30},
      {26, Qt::Key_Right, {}, 32},
      {30, Qt::Key_Right, {}, 32},
      {32, Qt::Key_Left, {}, 20},
      {7, Qt::Key_Home, {}, 0},
      {16, Qt::Key_Left, Qt::ShiftModifier, 16},
      {16, Qt::Key_Right, Qt::ControlModifier, 16},
      {16, Qt::Key_Right, Qt::AltModifier, 16},
      {16, Qt::Key_Left, Qt::KeypadModifier, 10},
      {16, Qt::Key_Up, {}, 16},
  };
  for (const KeyCase& c : cases) {
    slider_.SetValue(c.start);
    changes_.clear();
    QTest::keyClick(&slider_, c.key, c.modifiers);
    EXPECT_EQ(slider_.Value(), c.expected) << "from " << c.start << " key " << c.key;
    // Exactly one notice when the value changes, none when it does not.
    EXPECT_EQ(changes_.size(), c.expected == c.start ? 0u : 1u);
  }
}

TEST_F(SliderTest, DraggingTheThumbGivesEveryWholeValue) {
  const QPoint grab = slider_.ThumbRect().center();
  QTest::mousePress(&slider_, Qt::LeftButton, {}, grab);
  EXPECT_EQ(slider_.Value(), 16) << "grabbing the thumb moved it";
  // With smooth tracking each move lands on the exact value under the pointer, even going back
  // from 19 to 7.
  for (int v : {17, 18, 19, 7, 0}) QTest::mouseMove(&slider_, AtValue(v));
  // Already at 0, a move past the left end adds no notice.
  QTest::mouseMove(&slider_, {-40, grab.y()});  // past the end: stays at the limit
  QTest::mouseRelease(&slider_, Qt::LeftButton, {}, {-40, grab.y()});
  EXPECT_EQ(changes_, (std::vector<int>{17, 18, 19, 7, 0}));
}

TEST_F(SliderTest, WithoutSmoothTrackingDraggingSnapsToTheIncrement) {
  slider_.SetOptions(TRxSlider::soShowFocus);
  QTest::mousePress(&slider_, Qt::LeftButton, {}, slider_.ThumbRect().center());
  QTest::mouseMove(&slider_, AtValue(23));
  // Without soSmooth the value snaps to the nearest multiple of 10: 23 gives 20 and 26 gives 30.
  EXPECT_EQ(slider_.Value(), 20);
  QTest::mouseMove(&slider_, AtValue(26));
  EXPECT_EQ(slider_.Value(), 30);
  QTest::mouseRelease(&slider_, Qt::LeftButton, {}, AtValue(26));
}

TEST_F(SliderTest, APressOnTheRulerStepsAtOnceAndRepeatsUntilThumbPassesThePointer) {
  slider_.SetValue(0);
  changes_.clear();
  const QPoint press = AtValue(25);
  // A press right of the thumb steps once by 10 at once; the timer then repeats the step toward
  // the pointer.
  QTest::mousePress(&slider_, Qt::LeftButton, {}, press);
  EXPECT_EQ(changes_, (std::vector<int>{10})) << "no step at once";
  // After 20 comes 30, which is past the pointer at 25, so the repeats stop there.
  ASSERT_TRUE(WaitUntil([&] { return slider_.Value() == 30; }));
  // The thumb is now past the pointer: holding on longer steps no more.
  QTest::qWait(3 * TRxSlider::kRepeatIntervalMs);
  QTest::mouseRelease(&slider_, Qt::LeftButton, {}, press);
  EXPECT_EQ(changes_, (std::vector<int>{10, 20, 30}));
}

// Above or below the thumb is neither on the thumb nor beside it on the ruler.
TEST_F(SliderTest, APressInTheThumbsColumnOffTheThumbDoesNothing) {
  const QRect thumb = slider_.ThumbRect();
  // The thumb must leave room above and below it, or these points would land on the thumb.
  ASSERT_GT(thumb.top(), 0);
  ASSERT_LT(thumb.bottom(), slider_.height() - 1);
  for (const QPoint at : {QPoint(thumb.center().x(), 0), QPoint(thumb.left(), 0),
                          QPoint(thumb.right(), slider_.height() - 1)}) {
    QTest::mousePress(&slider_, Qt::LeftButton, {}, at);
    // Waiting longer than one repeat interval lets a stray repeat show up.
    QTest::qWait(TRxSlider::kRepeatIntervalMs + 100);
    QTest::mouseRelease(&slider_, Qt::LeftButton, {}, at);
    EXPECT_EQ(slider_.Value(), 16) << at.x() << "," << at.y();
  }
  EXPECT_TRUE(changes_.empty());
}

TEST_F(SliderTest, RepeatingStopsWhenTheButtonIsReleased) {
  slider_.SetValue(32);
  changes_.clear();
  QTest::mousePress(&slider_, Qt::LeftButton, {}, AtValue(0));
  // From 32 toward 0 the first step lands on 20 at once; the release must stop any further
  // repeats.
  EXPECT_EQ(slider_.Value(), 20);
  QTest::mouseRelease(&slider_, Qt::LeftButton, {}, AtValue(0));
  QTest::qWait(3 * TRxSlider::kRepeatIntervalMs);
  EXPECT_EQ(changes_, (std::vector<int>{20}));
}

}  // namespace
