#pragma once
// The window's MIDI menu, beside File: the MIDI systems a user chooses among, those that can be
// used now enabled, the one in use checked; the whole menu disabled while MORVANE_MIDI fixes the
// system. It reads the systems each time it is about to show; choosing one hands it to whoever
// switches. Main thread only.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <map>

#include "platform/midiservice/MidiSystem.h"

class TMidiSystemMenu : public QObject {
 public:
  // Adds the menu to `bar`, after what it holds. `choose` is called with the system picked,
  // when it is not the one in use.
  TMidiSystemMenu(QMenuBar& bar, std::function<void(platform::MidiSystem)> choose);

  QMenu& Menu() const { return *menu_; }
  QAction* Action(platform::MidiSystem system) const { return actions_.at(system); }
  // Reads which systems can be used and which is in use into the menu.
  void Refresh();

 private:
  QMenu* menu_;
  QActionGroup* group_;
  std::map<platform::MidiSystem, QAction*> actions_;
};
