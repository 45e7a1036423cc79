/*
 * Draws and drives a horizontal slider. PositionOf maps a value to a pixel column between
 * RulerLeft and RulerRight, and ValueAt maps a column back. Keys, ruler presses and the repeat
 * timer move the value through SteppedValue, while dragging moves it through ValueAt. Every change
 * goes through SetValue, which clamps and fires OnChange. The press, move and release handlers
 * share dragging_, stepDirection_ and pointerX_, and the timer reads them on each tick.
 */
#include "platform/qt/RxSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

namespace platform {
namespace {

constexpr int kThumbWidth = 11;
constexpr int kThumbHeight = 21;
constexpr int kGrooveHeight = 4;

// Rounds towards minus infinity, where C++ division truncates towards zero: FloorDiv(-7, 10) is
// -1, not 0, so negative values snap to the same grid as positive ones.
int FloorDiv(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

TRxSlider::TRxSlider(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  repeat_.setInterval(kRepeatIntervalMs);
  connect(&repeat_, &QTimer::timeout, this, [this] { StepTowardsPointer(); });
}

void TRxSlider::SetMinValue(int value) {
  // The current value goes through SetValue again so that it is clamped to the new range, and
  // OnChange fires if clamping moved it.
  minValue_ = std::min(value, maxValue_);
  SetValue(value_);
  update();
}

void TRxSlider::SetMaxValue(int value) {
  maxValue_ = std::max(value, minValue_);
  SetValue(value_);
  update();
}

void TRxSlider::SetValue(int value) {
  value = std::clamp(value, minValue_, maxValue_);
  if (value == value_) return;
  value_ = value;
  update();
  if (OnChange) OnChange(this);
}

void TRxSlider::SetIncrement(int increment) {
  increment_ = std::max(increment, 1);
  update();
}

void TRxSlider::SetOptions(unsigned options) {
  options_ = options;
  update();
}

int TRxSlider::SteppedValue(int direction) const {
  // With increment 10, value 25 gives multiple 2 and rest 5, exactly half on an even multiple, so
  // it stays 20 and a step up gives 30. Value 35 rounds to 40 and steps up to 50. Value -3 gives
  // multiple -1 and rest 7, which rounds to 0.
  int multiple = FloorDiv(value_, increment_);
  const int rest = value_ - multiple * increment_;  // 0 .. increment - 1
  if (2 * rest > increment_ || (2 * rest == increment_ && multiple % 2 != 0)) ++multiple;
  const long long target = static_cast<long long>(multiple + direction) * increment_;
  return static_cast<int>(std::clamp<long long>(target, minValue_, maxValue_));
}

int TRxSlider::RulerLeft() const {
  // Half a thumb plus one in from each edge, so the thumb stays inside the widget: the ruler runs
  // from 6 to width - 7. The max keeps the right end from passing the left on a narrow widget.
  return kThumbWidth / 2 + 1;
}
int TRxSlider::RulerRight() const {
  return std::max(RulerLeft(), width() - kThumbWidth / 2 - 2);
}

int TRxSlider::PositionOf(int value) const {
  const int span = maxValue_ - minValue_;
  if (span <= 0) return RulerLeft();
  // Doubling, adding one and halving rounds to the nearest pixel. On a 144-pixel ruler for 0..100,
  // value 50 gives 145 / 2 = 72, and value 1 gives 3 / 2 = 1. When min equals max, every value
  // sits at the left end.
  const long long offset =
      static_cast<long long>(value - minValue_) * (RulerRight() - RulerLeft()) * 2 / span + 1;
  return RulerLeft() + static_cast<int>(offset / 2);  // rounded to the nearest pixel
}

int TRxSlider::ValueAt(int x) const {
  const int length = RulerRight() - RulerLeft();
  if (length <= 0) return minValue_;
  const long long span = static_cast<long long>(maxValue_) - minValue_;
  const long long offset = std::clamp(x - RulerLeft(), 0, length);
  // The same rounding in reverse. Columns outside the ruler are clamped to its ends, so they give
  // MinValue or MaxValue.
  return minValue_ + static_cast<int>((offset * span * 2 / length + 1) / 2);
}

QRect TRxSlider::ThumbRect() const {
  const int centre = PositionOf(value_);
  return {centre - kThumbWidth / 2, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight};
}

void TRxSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const int middle = height() / 2;

  // The ruler: a sunken groove.
  const QRect groove(RulerLeft(), middle - kGrooveHeight / 2, RulerRight() - RulerLeft() + 1,
                     kGrooveHeight);
  p.fillRect(groove, pal.color(QPalette::Base));
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(groove.topLeft(), groove.topRight());
  p.drawLine(groove.topLeft(), groove.bottomLeft());
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(groove.bottomLeft(), groove.bottomRight());
  p.drawLine(groove.topRight(), groove.bottomRight());

  if (options_ & soShowPoints) {
    p.setPen(pal.color(QPalette::WindowText));
    const int y = middle + kThumbHeight / 2 + 1;
    // The first multiple of Increment at or above MinValue: a minimum of -15 with increment 10
    // gives -10. Because v is long long, adding Increment near INT_MAX cannot overflow the loop.
    const int first = FloorDiv(minValue_ + increment_ - 1, increment_) * increment_;
    for (long long v = first; v <= maxValue_; v += increment_) {
      p.drawPoint(PositionOf(static_cast<int>(v)), y);
    }
    p.drawPoint(PositionOf(minValue_), y);
    p.drawPoint(PositionOf(maxValue_), y);
  }

  // The thumb: a raised block.
  const QRect thumb = ThumbRect();
  p.fillRect(thumb, pal.color(QPalette::Button));
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(thumb.topLeft(), thumb.topRight());
  p.drawLine(thumb.topLeft(), thumb.bottomLeft());
  p.setPen(pal.color(QPalette::Shadow));
  p.drawLine(thumb.bottomLeft(), thumb.bottomRight());
  p.drawLine(thumb.topRight(), thumb.bottomRight());
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(thumb.center().x(), thumb.top() + 4, thumb.center().x(), thumb.bottom() - 4);

  if ((options_ & soShowFocus) && hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(0, 0, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

void TRxSlider::keyPressEvent(QKeyEvent* event) {
  const bool plain =
      (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
  switch (event->key()) {
    case Qt::Key_Home:
      SetValue(minValue_);
      return;
    case Qt::Key_End:
      SetValue(maxValue_);
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (plain) {
        // Arrows step only without Shift, Ctrl or Alt; modified arrows go on to QWidget.
        SetValue(SteppedValue(event->key() == Qt::Key_Left ? -1 : 1));
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void TRxSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pointerX_ = event->position().toPoint().x();
  const QRect thumb = ThumbRect();
  if (thumb.contains(event->position().toPoint())) {
    dragging_ = true;
    // Keeping the grab offset means the thumb does not jump its centre to the pointer when a drag
    // starts.
    grabOffset_ = pointerX_ - PositionOf(value_);
    return;
  }
  // Above or below the thumb is not beside it: such a press neither grabs nor steps.
  if (pointerX_ >= thumb.left() && pointerX_ <= thumb.right()) return;
  stepDirection_ = pointerX_ < thumb.left() ? -1 : 1;
  SetValue(SteppedValue(stepDirection_));
  repeat_.start();
}

void TRxSlider::mouseMoveEvent(QMouseEvent* event) {
  pointerX_ = event->position().toPoint().x();
  if (!dragging_) return;
  int value = ValueAt(pointerX_ - grabOffset_);
  if (!(options_ & soSmooth)) {
    // Without soSmooth, the value snaps to the nearest multiple, with halves going up: for
    // increment 10, 44 gives 40 and 45 gives 50. The snapped value is then clamped again.
    value =
        std::clamp(FloorDiv(value + increment_ / 2, increment_) * increment_, minValue_, maxValue_);
  }
  SetValue(value);
}

void TRxSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  stepDirection_ = 0;
  repeat_.stop();
}

void TRxSlider::StepTowardsPointer() {
  const QRect thumb = ThumbRect();
  // Once the thumb reaches the pointer, the steps stop. The timer keeps running until release, so
  // moving the pointer further along starts the steps again.
  const bool stillBeside =
      stepDirection_ < 0 ? pointerX_ < thumb.left() : pointerX_ > thumb.right();
  if (stepDirection_ != 0 && stillBeside) SetValue(SteppedValue(stepDirection_));
}

}  // namespace platform
