#pragma once
// Reports the messages that one MIDI input loses, one line per burst of loss rather than one
// per message: a burst ends once no loss has come for a short quiet time, and a burst that goes
// on and on is reported once a second while it lasts. Main thread only.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

class TLossReport : public QObject {
 public:
  static constexpr int kQuietMs = 150;
  static constexpr int kLongestBurstMs = 1000;

  // `inputName` begins each line ("MIDI input 1"); `write` puts a line where the user sees it.
  TLossReport(QString inputName, std::function<void(const QString&)> write, QObject* parent);

  // One message lost.
  void CountLoss();
  // Messages lost in the burst so far, not yet reported.
  std::uint64_t Unreported() const { return lost_; }

  // "MIDI input 1: 1,234 messages lost".
  static QString Line(const QString& inputName, std::uint64_t lost);

 private:
  void EndBurst();

  const QString inputName_;
  const std::function<void(const QString&)> write_;
  QTimer quiet_;
  QElapsedTimer burst_;
  std::uint64_t lost_ = 0;
};
