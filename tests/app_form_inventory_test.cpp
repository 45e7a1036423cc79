// Every control of the window, by its name, with its class, place, size, text, font and state,
// and the menu and the tab order: listed from the running window and compared with the list
// kept in tests/data/form_inventory.txt, so that no change to how the window is built moves a
// pixel or a caption unseen. MORVANE_WRITE_INVENTORY=1 writes the list anew.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QMenuBar>
#include <QTextStream>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/MainWin.h"
#include "app_window_fixture.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

// Builds one line for a control. The text comes from a label's caption, a check box's caption, or
// a combo box's entry count and whether it is editable; any other class shows "". The pitch comes
// from QFontInfo, the font as resolved, and visibility is judged against the window, so a control
// hidden by its parent lists as hidden.
QString Describe(const QWidget& control) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(&control)) text = label->text();
  if (const auto* box = qobject_cast<const QCheckBox*>(&control)) text = box->text();
  if (const auto* list = qobject_cast<const QComboBox*>(&control)) {
    text = QString("%1 entries, editable %2").arg(list->count()).arg(list->isEditable());
  }
  const QRect g = control.geometry();
  const QFont font = control.font();
  return QString("%1 @%2,%3 %4x%5 \"%6\" font %7 %8px%9%10 %11 %12 focus %13")
      .arg(control.metaObject()->className())
      .arg(g.x())
      .arg(g.y())
      .arg(g.width())
      .arg(g.height())
      .arg(text)
      .arg(QFontInfo(font).fixedPitch() ? "fixed" : "proportional")
      .arg(font.pixelSize())
      .arg(font.bold() ? " bold" : "")
      .arg(control.parentWidget()
               ? QString(" in %1").arg(control.parentWidget()->metaObject()->className())
               : QString())
      .arg(control.isEnabled() ? "enabled" : "disabled")
      .arg(control.isVisibleTo(control.window()) ? "shown" : "hidden")
      .arg(static_cast<int>(control.focusPolicy()));
}

// The layout is a header line with the title, the position, the client size and "fixed" (1 when
// the minimum and maximum sizes match). Then comes one line per control in the order of
// `controls`, then each menu title with its items in brackets, then the tab order.
std::string Inventory(TForm1& form) {
  QString out;
  QTextStream s(&out);
  s << "Form1 \"" << form.windowTitle() << "\" @" << form.pos().x() << "," << form.pos().y()
    << " client " << form.centralWidget()->width() << "x" << form.centralWidget()->height()
    << " fixed " << (form.minimumSize() == form.maximumSize()) << "\n";
  // Only these controls are named in the tab-order line, so a control missing here drops out of
  // both lists.
  const std::pair<const char*, QWidget*> controls[] = {
      {"pnlColumnHeading", form.pnlColumnHeading},
      {"Bevel1", form.Bevel1},
      {"Label1", form.Label1},
      {"Label2", form.Label2},
      {"Label3", form.Label3},
      {"Label4", form.Label4},
      {"Label5", form.Label5},
      {"cmbInput", form.cmbInput},
      {"cmbOutput", form.cmbOutput},
      {"cmbInput2", form.cmbInput2},
      {"cmbOutput2", form.cmbOutput2},
      {"sl_tweak", form.sl_tweak},
      {"l_tweak", form.l_tweak},
      {"l_vel", form.l_vel},
      {"cb_minimized", form.cb_minimized},
      {"lstLog", form.lstLog},
      {"Memo1", form.Memo1},
      {"(hidden panel)", form.HiddenPanel()},
  };
  for (const auto& [name, control] : controls) s << name << " " << Describe(*control) << "\n";
  s << "MainMenu1";
  for (QAction* menu : form.MainMenu1->actions()) {
    s << " [" << menu->text() << ":";
    for (QAction* item : menu->menu()->actions()) s << " " << item->text();
    s << "]";
  }
  s << "\ntab order:";
  // The walk follows the focus chain from cmbInput around to itself, skipping NoFocus widgets, and
  // prints the listed names in the order they are met.
  QWidget* start = form.cmbInput;
  QWidget* at = start;
  do {
    for (const auto& [name, control] : controls) {
      if (control == at) s << " " << name;
    }
    at = at->nextInFocusChain();
    while (at != start && at->focusPolicy() == Qt::NoFocus) at = at->nextInFocusChain();
  } while (at != start);
  s << "\n";
  return out.toStdString();
}

class FormInventoryTest : public WindowFixture {};

TEST_F(FormInventoryTest, EveryControlIsWhereAndWhatTheKeptListSays) {
  // Two input names and two output names fix the entry counts that Describe prints for the four
  // combo boxes.
  platform::SetMidiDriver(std::make_shared<platform::VirtualMidiDriver>(
      std::vector<std::string>{"KESTRA", "KESTRA 2"}, std::vector<std::string>{"KES", "KES 2"}));
  form_ = std::make_unique<TForm1>(*application_);
  form_->show();
  const std::string actual = Inventory(*form_);
  // With MORVANE_WRITE_INVENTORY=1 the kept list is overwritten before the read, so the comparison
  // then always passes. Both streams are binary so that line endings compare byte for byte. A
  // missing kept file reads as "" and fails.
  const std::string path = MORVANE_INVENTORY_PATH;
  if (const char* write = std::getenv("MORVANE_WRITE_INVENTORY"); write && *write == '1') {
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(actual, kept.str());
}

}  // namespace
