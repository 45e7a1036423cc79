#pragma once
// The device lists while devices come and go: each list holds the devices present now, in
// device order, so that an entry's index stays the device's index, and keeps wanting by name a
// device that is absent (it went away, or the settings file names it) until it comes back.
// Main thread only, throughout.
#include <QComboBox>
#include <QObject>
#include <QStringList>
#include <string>

// One device list and what it wants.
class TDeviceChoice : public QObject {
 public:
  // Belongs to `list` (a Qt child), so it lives as long as the list does.
  explicit TDeviceChoice(QComboBox& list);

  QComboBox& List() const { return list_; }
  // The device the list wants: its selected entry, else the absent name it remembers; empty
  // when it wants none.
  std::string Wanted() const;
  // The wanted device is listed (the list holds only present devices, so it is selected).
  bool WantedPresent() const { return list_.currentIndex() >= 0; }
  // Wants `name`: selects its entry; when no entry has it, selects nothing and remembers the
  // name, shown in the tooltip. Returns whether it is listed.
  bool Want(const std::string& name);
  // Replaces the entries by `names` (when they differ) and keeps wanting what it wanted.
  void Refill(const QStringList& names);

 private:
  void ShowAbsentName();

  QComboBox& list_;
  std::string absent_;
};

// The log's line about a device: "<name> disconnected", "<name> reconnected".
QString DeviceLine(const std::string& name, const char* what);
