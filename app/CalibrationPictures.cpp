/*
 * Draws the calibration dialog's pictures. Each widget copies what it is given (key counts, sorted
 * velocities, an optional calibration) and calls update(); paintEvent draws from that copy alone.
 * The keyboard layout comes from KeyRect, which divides the width among the white keys counted up
 * from kLowestKey and places black keys over the boundaries. Frame, VelocityAxis and LeftAxis
 * share one set of margins, so every plot maps velocity 1 to its left edge and 127 to its right.
 */
#include "app/CalibrationPictures.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "midi/RouteRules.h"

using calibration::kHighestKey;
using calibration::kLowestKey;

namespace {

const QColor kWhiteKeyLine(40, 110, 200);  // the white keys' figures
const QColor kBlackKeyLine(215, 90, 20);   // the black keys' figures
const QColor kGrid(215, 215, 215);
const QColor kText(60, 60, 60);

// The white keys of the 21-to-108 range; each gets an equal share of the width.
constexpr int kWhiteKeys = 52;

// A black key gets the count of the white keys below it, which is the boundary its centre sits on.
int WhiteKeysBefore(int note) {
  int count = 0;
  for (int n = kLowestKey; n < note; ++n) count += IsBlackKey(n) ? 0 : 1;
  return count;
}

// A frame with a title above it; the plot's area inside.
QRectF Frame(QPainter& painter, const QRectF& area, const QString& title) {
  painter.setPen(kText);
  // The title goes in a 16-pixel strip at the top of `area`.
  painter.drawText(area.adjusted(0, 0, 0, -area.height() + 16), Qt::AlignLeft | Qt::AlignTop,
                   title);
  // The margins leave 38 pixels on the left for LeftAxis's labels, 20 at the top under the title,
  // and 16 at the bottom for VelocityAxis's numbers.
  const QRectF plot = area.adjusted(38, 20, -12, -16);
  painter.setPen(kGrid);
  painter.setBrush(Qt::white);
  painter.drawRect(plot);
  return plot;
}

// Velocity 1 to 127 across `plot`.
double VelocityX(const QRectF& plot, double velocity) {
  // Velocity 1 lands on the left edge and 127 on the right; 64 lands at 63/126, the middle.
  return plot.left() + (velocity - 1) / 126.0 * plot.width();
}

void VelocityAxis(QPainter& painter, const QRectF& plot) {
  painter.setPen(kText);
  for (const int velocity : {1, 32, 64, 96, 127}) {
    const double x = VelocityX(plot, velocity);
    painter.drawText(QRectF(x - 15, plot.bottom() + 1, 30, 14), Qt::AlignCenter,
                     QString::number(velocity));
  }
}

// The share of `sorted` at or below each velocity, as a rising step line.
void Cumulative(QPainter& painter, const QRectF& plot, const std::vector<int>& sorted,
                const QColor& colour) {
  // No line at all for an empty set, which also keeps the division below away from zero.
  if (sorted.empty()) return;
  // Starts at share 0 on the left, so the line rises from the bottom.
  QPainterPath path(QPointF(plot.left(), plot.bottom()));
  std::size_t below = 0;
  // `below` only grows, so a single pass over `sorted` serves all 127 velocities. For example,
  // {10, 10, 40} gives share 0 up to 9, 2/3 from 10, and 1 from 40.
  for (int velocity = 1; velocity <= 127; ++velocity) {
    while (below < sorted.size() && sorted[below] <= velocity) ++below;
    const double share = double(below) / double(sorted.size());
    path.lineTo(VelocityX(plot, velocity), plot.bottom() - share * plot.height());
  }
  painter.setPen(QPen(colour, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

// Labels up the left side of `plot`, evenly from the bottom to the top.
void LeftAxis(QPainter& painter, const QRectF& plot, const QStringList& labels) {
  painter.setPen(kText);
  for (int i = 0; i < labels.size(); ++i) {
    // The first label sits at the bottom and the last at the top. Three labels fall at the bottom,
    // the middle and the top.
    const double y = plot.bottom() - plot.height() * i / (labels.size() - 1);
    painter.drawText(QRectF(plot.left() - 38, y - 7, 35, 14), Qt::AlignRight | Qt::AlignVCenter,
                     labels[i]);
  }
}

// Which line is which, inside the plot's top left corner.
void Legend(QPainter& painter, const QRectF& plot) {
  const QPointF at = plot.topLeft() + QPointF(8, 6);
  // Two entries side by side, the black keys' entry 100 pixels to the right. Each is a 14-pixel
  // coloured stroke and its name.
  for (const auto& [colour, name, dx] :
       {std::tuple{kWhiteKeyLine, "white keys", 0}, std::tuple{kBlackKeyLine, "black keys", 100}}) {
    painter.setPen(QPen(colour, 3));
    painter.drawLine(at + QPointF(dx, 7), at + QPointF(dx + 14, 7));
    painter.setPen(kText);
    painter.drawText(QRectF(at.x() + dx + 17, at.y(), 80, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     name);
  }
}

void Keyboard(QPainter& painter, const QRectF& area, const std::vector<QColor>& tints) {
  // Every white key is drawn before any black key, so the black keys cover the white ones they
  // overlap.
  for (const bool black : {false, true}) {
    for (int note = kLowestKey; note <= kHighestKey; ++note) {
      if (IsBlackKey(note) != black) continue;
      painter.setPen(QColor(90, 90, 90));
      // `tints` is indexed by note number, so it needs an entry for every note up to kHighestKey.
      painter.setBrush(tints[note]);
      painter.drawRect(KeyRect(note, area));
    }
  }
}

}  // namespace

QRectF KeyRect(int note, const QRectF& area) {
  // Example with an area 520 wide: each white key is 10 wide, and a black key is 6 wide, starting
  // 3 left of its boundary and 60% as tall.
  const double white = area.width() / kWhiteKeys;
  const double left = area.left() + WhiteKeysBefore(note) * white;
  if (!IsBlackKey(note)) return {left, area.top(), white, area.height()};
  const double width = white * 0.6;
  return {left - width / 2, area.top(), width, area.height() * 0.6};
}

TPlayedKeysView::TPlayedKeysView(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(48);
}

void TPlayedKeysView::SetCounts(const calibration::TTouchRecorder& recorder) {
  // Copies the counts of all 128 notes, so painting needs no recorder.
  for (int note = 0; note < 128; ++note) counts_[note] = recorder.KeyCount(note);
  update();
}

void TPlayedKeysView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  std::vector<QColor> tints(128);
  for (int note = kLowestKey; note <= kHighestKey; ++note) {
    // Deeper with each note, up to 8: enough for a key of its own.
    const double depth = std::min(counts_[note], 8) / 8.0;
    const QColor unplayed = IsBlackKey(note) ? QColor(30, 30, 30) : Qt::white;
    const QColor played = IsBlackKey(note) ? QColor(230, 120, 40) : QColor(70, 140, 230);
    // The two weights add up to 1. One note mixes 40% of the played colour with 60% of the
    // unplayed one, 4 notes mix 70% with 30%, and 8 or more give the played colour alone.
    tints[note] =
        counts_[note] == 0
            ? unplayed
            : QColor::fromRgbF(
                  played.redF() * (0.4 + 0.6 * depth) + unplayed.redF() * (0.6 - 0.6 * depth),
                  played.greenF() * (0.4 + 0.6 * depth) + unplayed.greenF() * (0.6 - 0.6 * depth),
                  played.blueF() * (0.4 + 0.6 * depth) + unplayed.blueF() * (0.6 - 0.6 * depth));
  }
  // Inset by a pixel so the outer key outlines stay inside the widget.
  Keyboard(painter, QRectF(rect()).adjusted(1, 1, -1, -1), tints);
}

TDistributionView::TDistributionView(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(140);
}

void TDistributionView::SetNotes(const std::vector<calibration::TPlayedNote>& notes,
                                 const std::optional<calibration::TCalibration>& calibration) {
  whitePlayed_.clear();
  blackPlayed_.clear();
  whiteSent_.clear();
  blackSent_.clear();
  // The sent velocities are computed only with a calibration; without one the right plot says so
  // instead of drawing.
  corrected_ = calibration.has_value();
  for (const calibration::TPlayedNote& n : notes) {
    const bool black = IsBlackKey(n.note);
    (black ? blackPlayed_ : whitePlayed_).push_back(n.velocity);
    if (corrected_) {
      (black ? blackSent_ : whiteSent_)
          .push_back(calibration::CalibratedVelocity(*calibration, n.note, n.velocity));
    }
  }
  // Cumulative needs each list sorted.
  for (auto* v : {&whitePlayed_, &blackPlayed_, &whiteSent_, &blackSent_}) {
    std::sort(v->begin(), v->end());
  }
  update();
}

void TDistributionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF all = QRectF(rect()).adjusted(2, 2, -2, -2);
  // Two plots of equal width with 12 pixels between them.
  const double half = all.width() / 2;
  const QRectF left(all.left(), all.top(), half - 6, all.height());
  const QRectF right(all.left() + half + 6, all.top(), half - 6, all.height());
  const QStringList shares = {"0%", "50%", "100%"};
  QRectF plot = Frame(painter, left, "As played: share of notes up to each velocity");
  VelocityAxis(painter, plot);
  LeftAxis(painter, plot, shares);
  // The legend is on the left plot only; both plots use the same colours.
  Legend(painter, plot);
  Cumulative(painter, plot, whitePlayed_, kWhiteKeyLine);
  Cumulative(painter, plot, blackPlayed_, kBlackKeyLine);
  plot = Frame(painter, right, "As sent, with the calibrated correction");
  VelocityAxis(painter, plot);
  LeftAxis(painter, plot, shares);
  if (corrected_) {
    Cumulative(painter, plot, whiteSent_, kWhiteKeyLine);
    Cumulative(painter, plot, blackSent_, kBlackKeyLine);
  } else {
    painter.setPen(kText);
    painter.drawText(plot, Qt::AlignCenter, "No curve yet");
  }
}

TCurveView::TCurveView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(160, 160);
}

void TCurveView::SetCalibration(const std::optional<calibration::TCalibration>& calibration) {
  calibration_ = calibration;
  update();
}

void TCurveView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot =
      Frame(painter, QRectF(rect()).adjusted(2, 2, -2, -2), "Black keys: sent for played");
  VelocityAxis(painter, plot);
  LeftAxis(painter, plot, {"1", "64", "127"});
  const auto at = [&plot](double in, double out) {
    // Maps (played, sent), each from 1 to 127, into the plot, with larger sent values drawn
    // higher.
    return QPointF(VelocityX(plot, in), plot.bottom() - (out - 1) / 126.0 * plot.height());
  };
  painter.setPen(QPen(kGrid, 1, Qt::DashLine));
  // The dashed diagonal is the line of no change, for comparison with the curve.
  painter.drawLine(at(1, 1), at(127, 127));
  if (!calibration_) return;
  // The curve is sampled at every whole velocity through CurveAt. Dots then mark the calibration's
  // own curve points over it.
  QPainterPath path(at(1, calibration::CurveAt(*calibration_, 1)));
  for (int velocity = 2; velocity <= 127; ++velocity) {
    path.lineTo(at(velocity, calibration::CurveAt(*calibration_, velocity)));
  }
  painter.setPen(QPen(kBlackKeyLine, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.setBrush(kBlackKeyLine);
  for (const calibration::TCurvePoint& point : calibration_->curve) {
    painter.drawEllipse(at(point.in, point.out), 2.5, 2.5);
  }
}

TTrimView::TTrimView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(300, 160);
}

void TTrimView::SetCalibration(const std::optional<calibration::TCalibration>& calibration) {
  calibration_ = calibration;
  update();
}

void TTrimView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
  painter.setPen(kText);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, "Keys trimmed (units of velocity)");
  // The keyboard takes a 36-pixel strip at the bottom. The bars get the space between the 20-pixel
  // title line and 4 pixels above the keys.
  const QRectF keys(area.left(), area.bottom() - 36, area.width(), 36);
  const QRectF bars(area.left(), area.top() + 20, area.width(), keys.top() - area.top() - 24);
  std::vector<QColor> tints(128);
  for (int note = 0; note < 128; ++note) {
    // Plain key colours for every note, since this keyboard shows where trims are, not counts.
    tints[note] = IsBlackKey(note) ? QColor(30, 30, 30) : Qt::white;
  }
  Keyboard(painter, keys, tints);
  // The middle line is zero trim: bars rise above it for positive trims and hang below for
  // negative ones.
  const double middle = bars.center().y();
  painter.setPen(kGrid);
  painter.drawLine(QPointF(bars.left(), middle), QPointF(bars.right(), middle));
  if (!calibration_) return;
  int trimmed = 0;
  for (int note = kLowestKey; note <= kHighestKey; ++note) {
    const int trim = calibration_->trims[note];
    // Untrimmed keys get no bar; `trimmed` counts the others so the empty case can be told.
    if (trim == 0) continue;
    ++trimmed;
    const QRectF key = KeyRect(note, keys);
    // Half the height stands for 16 units; a larger trim fills it.
    const double height = std::clamp(trim, -16, 16) * (bars.height() / 2) / 16;
    // A positive bar starts `height` above the middle; a negative one starts at the middle and
    // goes down.
    const QRectF bar(key.left(), middle - std::max(height, 0.0), key.width(), std::abs(height));
    const QColor colour = IsBlackKey(note) ? kBlackKeyLine : kWhiteKeyLine;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(bar);
    painter.setPen(kText);
    const QString label = QString::asprintf("%+d", trim);
    // The label sits above a positive bar and below a negative one, clear of the bar.
    const double y = trim > 0 ? bar.top() - 14 : bar.bottom();
    painter.drawText(QRectF(key.center().x() - 15, y, 30, 14), Qt::AlignCenter, label);
    // A line from the bar down to its key, so that the key reads at a glance.
    painter.setPen(QPen(colour, 1, Qt::DotLine));
    // The dotted line runs from the middle (positive) or the bar's lower end (negative) down to
    // the top of the keys.
    painter.drawLine(QPointF(key.center().x(), trim > 0 ? middle : bar.bottom()),
                     QPointF(key.center().x(), keys.top()));
  }
  // With every trim zero, a note replaces the empty bar area.
  if (trimmed == 0) {
    painter.setPen(kText);
    painter.drawText(bars, Qt::AlignCenter, "No key stands out from its neighbours");
  }
}
