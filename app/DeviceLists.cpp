/*
 * Keeps a list of present devices wanting one device by name. Want selects the named entry or,
 * when none matches, remembers the name in `absent_` and the tooltip. Refill swaps the entries and
 * applies Want again with what was wanted. Any selection of a real entry drops the remembered
 * name.
 */
#include "app/DeviceLists.h"

#include "app/DeviceScan.h"

TDeviceChoice::TDeviceChoice(QComboBox& list) : QObject(&list), list_(list) {
  // A pick, or any selection the program makes, replaces the absent name.
  connect(&list_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 comes from clearing or deselecting and keeps the remembered name.
    if (index < 0 || absent_.empty()) return;
    absent_.clear();
    ShowAbsentName();
  });
}

std::string TDeviceChoice::Wanted() const {
  return WantedPresent() ? list_.currentText().toStdString() : absent_;
}

bool TDeviceChoice::Want(const std::string& name) {
  const int index = FindComboItem(list_, name);
  list_.setCurrentIndex(index);
  absent_ = index < 0 ? name : std::string();
  ShowAbsentName();
  return index >= 0;
}

void TDeviceChoice::Refill(const QStringList& names) {
  QStringList entries;
  for (int i = 0; i < list_.count(); ++i) entries << list_.itemText(i);
  // Identical entries leave the selection and the remembered name untouched.
  if (entries == names) return;
  // Read before clearing, since clearing deselects.
  const std::string wanted = Wanted();
  list_.clear();
  list_.addItems(names);
  // Adding items to an empty combo box selects the first one, so the selection is set again
  // explicitly, to none or to the wanted name.
  if (wanted.empty()) {
    list_.setCurrentIndex(-1);
  } else {
    Want(wanted);
  }
}

void TDeviceChoice::ShowAbsentName() {
  list_.setToolTip(absent_.empty() ? QString()
                                   : QString("%1 is not connected; it is opened when it comes back")
                                         .arg(QString::fromStdString(absent_)));
}

QString DeviceLine(const std::string& name, const char* what) {
  return QString::fromStdString(name) + " " + what;
}
