/*
 * Builds the MIDI menu as one checkable action per user-chosen system in an exclusive group.
 * Refresh rewrites the checks and enabled states from the platform each time the menu shows and
 * around every pick.
 */
#include "app/MidiSystemMenu.h"

#include <string>

TMidiSystemMenu::TMidiSystemMenu(QMenuBar& bar, std::function<void(platform::MidiSystem)> choose)
    : QObject(&bar), menu_(bar.addMenu("&MIDI")), group_(new QActionGroup(menu_)) {
  group_->setExclusive(true);
  for (const platform::MidiSystem system : platform::kUserMidiSystems) {
    const std::string_view title = platform::MidiSystemTitle(system);
    QAction* action = menu_->addAction(QString::fromUtf8(title.data(), title.size()));
    action->setCheckable(true);
    group_->addAction(action);
    actions_[system] = action;
    connect(action, &QAction::triggered, this, [this, system, choose] {
      // Read before Refresh, so that choose runs only when the picked system differs from the one
      // in use.
      const bool inUse = platform::MidiSystemInUse() == system;
      Refresh();  // the check stays on the system in use until the switch is made
      if (!inUse) choose(system);
      // Shows the outcome: the new system if the switch took, else the old one again.
      Refresh();
    });
  }
  connect(menu_, &QMenu::aboutToShow, this, [this] { Refresh(); });
}

void TMidiSystemMenu::Refresh() {
  const bool fixed = platform::MidiSystemFixedByEnvironment();
  menu_->setEnabled(!fixed);
  const std::optional<platform::MidiSystem> inUse = platform::MidiSystemInUse();
  for (const auto& [system, action] : actions_) {
    action->setEnabled(!fixed && (inUse == system || platform::MidiSystemAvailable(system)));
    action->setChecked(inUse == system);
  }
  // On a system a user does not choose (the virtual one), nothing is checked.
  if (!inUse || !actions_.contains(*inUse)) {
    for (const auto& [system, action] : actions_) {
      // An exclusive group keeps its checked action checked, so exclusivity is lifted around the
      // uncheck.
      group_->setExclusive(false);
      action->setChecked(false);
      group_->setExclusive(true);
    }
  }
}
