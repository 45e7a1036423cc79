/*
 * Builds the window's fixed look: BuildFormControls creates every control as a child of one client
 * widget, places each by absolute pixel geometry, and returns the pointers in TFormControls for
 * the window to give behaviour to. MakeLabel and MakeDeviceList give each kind of control the same
 * font and colours, and PixelFont sizes all text in pixels so that the pixel layout holds on any
 * screen. SetCaption serves later caption changes, resizing a label to its new text.
 */
#include "app/FormLook.h"

#include <string_view>

#include "midi/RouteRules.h"

namespace {

// Copies the widget's palette, changes the one role in every colour group, and sets it back, so
// the widget's other roles stay as they were.
void SetTextColour(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(role, colour);
  widget.setPalette(palette);
}

// A label that sizes itself to its text, drawn on its parent's colour.
QLabel* MakeLabel(QWidget* parent, int left, int top, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setFont(PixelFont("Courier New", true));
  label->move(left, top);
  // Sized after the font is set, so the width is measured in the bold pixel font and not the
  // parent's.
  label->adjustSize();
  return label;
}

QComboBox* MakeDeviceList(QWidget* parent, int left, int top, int width) {
  auto* list = new QComboBox(parent);
  list->setGeometry(left, top, width, 24);
  list->setFont(PixelFont("Arial", true));
  SetTextColour(*list, QPalette::Text, Qt::black);
  SetTextColour(*list, QPalette::ButtonText, Qt::black);
  // The delegate is parented to the list, so it goes when the list goes.
  list->setItemDelegate(new platform::TFixedRowDelegate(16, list));
  return list;
}

}  // namespace

QFont PixelFont(const char* family, bool bold) {
  QFont font(family);
  font.setPixelSize(13);
  font.setBold(bold);
  // The string_view comparison checks characters, not the pointer, so any "Courier New" string
  // gets the typewriter hint; if a family is missing, the fallback is then a font of the same
  // kind.
  font.setStyleHint(std::string_view(family) == "Courier New" ? QFont::TypeWriter
                                                              : QFont::SansSerif);
  // Whole-pixel glyph advances, as the window was laid out with: 8 pixels a character in the
  // fixed-pitch font.
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

void SetCaption(QLabel& label, const QString& caption) {
  // Labels are placed with move only and have no layout, so without adjustSize a longer caption
  // would be clipped at the old width.
  label.setText(caption);
  label.adjustSize();
}

TFormControls BuildFormControls(QMainWindow& window) {
  TFormControls c{};
  auto* client = new QWidget(&window);
  // Fixed, so the window around it keeps one size; every geometry below assumes this 415 by 432
  // area.
  client->setFixedSize(415, 432);
  window.setCentralWidget(client);

  c.pnlColumnHeading = new QFrame(client);
  c.pnlColumnHeading->setGeometry(0, 0, 415, 185);
  c.pnlColumnHeading->setFrameStyle(QFrame::Panel | QFrame::Raised);
  c.pnlColumnHeading->setLineWidth(1);
  c.pnlColumnHeading->setFont(PixelFont("Arial", false));

  c.Bevel1 = new QFrame(c.pnlColumnHeading);
  c.Bevel1->setGeometry(1, 1, 413, 105);
  c.Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  c.Bevel1->setLineWidth(1);

  // The trailing spaces are part of the caption, so adjustSize widens the heading label by them
  // too.
  c.Label1 = MakeLabel(c.pnlColumnHeading, 8, 165,
                       "Timestamp  Message  Data1 Data2  Description            ");
  c.Label2 = MakeLabel(c.pnlColumnHeading, 12, 5, "Input (QV hardware):");
  c.Label3 = MakeLabel(c.pnlColumnHeading, 220, 5, "Output (loopMidi KES)");
  c.Label4 = MakeLabel(c.pnlColumnHeading, 12, 53, "Input (QV MidiIn2)");
  c.Label5 = MakeLabel(c.pnlColumnHeading, 220, 53, "Output (loopMidi KES 2)");
  c.l_tweak = MakeLabel(c.pnlColumnHeading, 9, 113, "Tweak: 16");
  c.l_vel = MakeLabel(c.pnlColumnHeading, 257, 113, "Vel: -");

  c.sl_tweak = new platform::TRxSlider(c.pnlColumnHeading);
  c.sl_tweak->setGeometry(96, 106, 150, 31);
  c.sl_tweak->SetMaxValue(kMaxTweak);
  c.sl_tweak->SetValue(kDefaultTweak);

  c.cmbInput = MakeDeviceList(c.pnlColumnHeading, 8, 24, 201);
  c.cmbOutput = MakeDeviceList(c.pnlColumnHeading, 216, 24, 190);
  c.cmbInput2 = MakeDeviceList(c.pnlColumnHeading, 8, 72, 201);
  c.cmbOutput2 = MakeDeviceList(c.pnlColumnHeading, 216, 72, 190);

  c.cb_minimized = new QCheckBox("Run minimized", c.pnlColumnHeading);
  c.cb_minimized->setGeometry(8, 144, 345, 17);
  c.cb_minimized->setFont(PixelFont("Courier New", true));

  // The log: disabled, so it takes no input at all, and its lines are drawn in the
  // disabled-text colour, light on the black background.
  c.lstLog = new platform::TListBox(client);
  c.lstLog->setGeometry(0, 184, 417, 249);
  c.lstLog->setFont(PixelFont("Courier New", true));
  c.lstLog->setFrameStyle(QFrame::Box | QFrame::Plain);
  // The frame style and line width are set before the text indent below is computed from
  // frameWidth: with Label1 at x 8 in a heading at the client's origin, the list at x 0 and a
  // one-pixel plain box, the indent is 8 - 0 - 1 = 7 pixels.
  c.lstLog->setLineWidth(1);
  c.lstLog->setSelectionMode(QAbstractItemView::NoSelection);
  c.lstLog->setFocusPolicy(Qt::NoFocus);
  c.lstLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  c.lstLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette logPalette = c.lstLog->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    logPalette.setColor(group, QPalette::Base, Qt::black);
    logPalette.setColor(group, QPalette::Window, Qt::black);
    logPalette.setColor(group, QPalette::Text, Qt::black);
  }
  // Set after the loop, so only the disabled group's text turns grey while the other groups keep
  // black.
  logPalette.setColor(QPalette::Disabled, QPalette::Text, QColor(192, 192, 192));
  c.lstLog->setPalette(logPalette);
  c.lstLog->setEnabled(false);
  // The columns of each line start under the words of the heading above the list.
  c.lstLog->SetTextIndent(c.Label1->mapTo(client, QPoint(0, 0)).x() - c.lstLog->x() -
                          c.lstLog->frameWidth());

  c.hiddenPanel = new QFrame(client);
  c.hiddenPanel->setGeometry(454, 137, 234, 295);
  c.hiddenPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  c.Memo1 = new QPlainTextEdit("c.Memo1", c.hiddenPanel);
  c.Memo1->setGeometry(417, 25, 410, 293);
  c.Memo1->setFont(PixelFont("Courier New", true));
  QPalette memoPalette = c.Memo1->palette();
  memoPalette.setColor(QPalette::Base, Qt::black);
  memoPalette.setColor(QPalette::Text, QColor(192, 192, 192));
  c.Memo1->setPalette(memoPalette);
  c.Memo1->hide();
  c.hiddenPanel->hide();

  // The Tab key visits only the four lists, the slider and the check box.
  QWidget::setTabOrder(c.cmbInput, c.cmbOutput);
  QWidget::setTabOrder(c.cmbOutput, c.cmbInput2);
  QWidget::setTabOrder(c.cmbInput2, c.cmbOutput2);
  QWidget::setTabOrder(c.cmbOutput2, c.sl_tweak);
  QWidget::setTabOrder(c.sl_tweak, c.cb_minimized);
  // Starting keyboard focus goes to the first list in the tab chain; the log never takes focus, as
  // its focus policy is NoFocus.
  c.cmbInput->setFocus();
  return c;
}
