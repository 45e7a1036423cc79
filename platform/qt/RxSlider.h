#pragma once
// A horizontal slider for a whole number between MinValue and MaxValue: a ruler with points
// along it and a thumb. The user drags the thumb, presses Home or End, steps with the Left and
// Right keys, or presses the ruler beside the thumb, which steps at once and then every 400 ms
// while the button is held. Main thread only (a widget).
#include <QTimer>
#include <QWidget>
#include <functional>

namespace platform {

class TRxSlider : public QWidget {
 public:
  enum TSliderOption : unsigned {
    soShowFocus = 1u << 0,   // a focus frame while the slider has the focus
    soShowPoints = 1u << 1,  // points along the ruler at every Increment
    soSmooth = 1u << 2,      // dragging gives every whole value, not only multiples of Increment
  };
  static constexpr unsigned kDefaultOptions = soShowFocus | soShowPoints | soSmooth;
  static constexpr int kRepeatIntervalMs = 400;

  explicit TRxSlider(QWidget* parent = nullptr);

  int MinValue() const { return minValue_; }
  // A limit never crosses the other one; the value is clamped to the new range.
  void SetMinValue(int value);
  int MaxValue() const { return maxValue_; }
  void SetMaxValue(int value);
  int Value() const { return value_; }
  // Stores the value clamped to MinValue..MaxValue; OnChange follows only a real change.
  void SetValue(int value);
  int Increment() const { return increment_; }
  // At least 1.
  void SetIncrement(int increment);
  unsigned Options() const { return options_; }
  void SetOptions(unsigned options);

  // After every change of the value, by the program or the user.
  std::function<void(TRxSlider*)> OnChange;

  // The value one step (Increment) down (direction -1) or up (+1) from the multiple of Increment
  // nearest to the current value, a value halfway going to the even multiple; clamped.
  int SteppedValue(int direction) const;
  // Where the thumb is drawn and where it can be grabbed.
  QRect ThumbRect() const;
  // The pixel column of `value` along the ruler.
  int PositionOf(int value) const;

  QSize sizeHint() const override { return {150, 31}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int RulerLeft() const;
  int RulerRight() const;
  int ValueAt(int x) const;
  // One step towards the side of the press, if the pointer is still on that side of the thumb.
  void StepTowardsPointer();

  int minValue_ = 0;
  int maxValue_ = 100;
  int value_ = 0;
  int increment_ = 10;
  unsigned options_ = kDefaultOptions;

  bool dragging_ = false;
  int grabOffset_ = 0;     // pointer column minus thumb centre when the drag began
  int stepDirection_ = 0;  // -1 or +1 while the button is held on the ruler
  int pointerX_ = 0;
  QTimer repeat_;
};

}  // namespace platform
