#pragma once
// The in-process virtual MIDI system: named input and output devices that tests, benchmarks
// and the demo create, feed and inspect. Input is delivered on a thread of each open input's
// own; what is sent to an output goes through a queue to a worker thread of each open output's
// own, which records it and reports long messages done (VirtualOutput.h). Install it with
// platform::SetMidiDriver.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midiservice/driver/MidiDriver.h"
#include "platform/midiservice/virtual/VirtualInputDevice.h"
#include "platform/midiservice/virtual/VirtualOutputDevice.h"

namespace platform {

class VirtualMidiDriver final : public MidiDriver {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  VirtualMidiDriver() = default;
  VirtualMidiDriver(const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs);

  // Main thread. Devices come and go at run time; indexes follow the order of adding. A device
  // removed while open stays open with the service, where every call but reset, unprepare and
  // close then fails; removing returns false for an unknown name. A device's client is the
  // part of its name before the first ':', unless given, as a MIDI system names a device by its
  // port alone. A name without ':' is a client of its own, of that name: two devices of one
  // such name are two clients.
  void AddInput(const std::string& name);
  void AddOutput(const std::string& name);
  void AddInput(const std::string& name, const std::string& client);
  void AddOutput(const std::string& name, const std::string& client);
  bool RemoveInput(const std::string& name);
  bool RemoveOutput(const std::string& name);

  // One injecting thread per input at a time. False when no open input has that name. Short
  // messages are packed words (status in bits 0-7); system exclusive data may come in pieces.
  bool InjectShort(const std::string& input, DWORD packed);
  bool InjectSysex(const std::string& input, const std::vector<BYTE>& bytes);
  bool InjectSysex(const std::string& input, const BYTE* bytes, std::size_t count);
  // In order with the messages: the input's MIDI system lost `count` messages at this point.
  bool InjectLoss(const std::string& input, std::uint32_t count);
  // Any thread. Waits until everything injected into the input so far went through the sink.
  bool WaitIdle(const std::string& input, std::chrono::milliseconds timeout = kDefaultWait);

  // Any thread. What an output's worker has taken, across all its opens, in order. A message
  // just sent may still be on its way: wait for it with WaitSent.
  std::vector<VirtualSentMessage> Sent(const std::string& output);
  std::size_t SentCount(const std::string& output);
  bool WaitSent(const std::string& output, std::size_t count,
                std::chrono::milliseconds timeout = kDefaultWait);
  void ClearSent(const std::string& output);
  // Any thread. While held, long messages sent to the output stay pending, and whatever was
  // sent after one waits behind it, as on a slow device.
  void HoldLongMessages(const std::string& output, bool hold);

  // Main thread, while the device is closed. Null `tap` restores normal delivery / recording.
  void SetInputTap(const std::string& input, VirtualInputTap tap, void* context);
  void SetOutputTap(const std::string& output, VirtualOutputTap tap, void* context);

  // MidiDriver
  const char* Name() const override { return "virtual"; }
  std::uint64_t DeviceSetGeneration() const override {
    return generation_.load(std::memory_order_acquire);
  }
  std::vector<MidiDeviceEntry> InputDevices() override;
  std::vector<MidiDeviceEntry> OutputDevices() override;
  MMRESULT OpenInput(unsigned index, InputSink& sink, std::unique_ptr<DriverInput>& out) override;
  MMRESULT OpenOutput(unsigned index, OutputSink& sink,
                      std::unique_ptr<DriverOutput>& out) override;

 private:
  template <typename Device>
  void Add(std::vector<std::shared_ptr<Device>>& devices, const std::string& name,
           const std::string& client, bool ownClient);
  // Under mutex_, after each change of the lists.
  void Changed();
  std::shared_ptr<VirtualInputDevice> FindInput(const std::string& name);
  std::shared_ptr<VirtualOutputDevice> FindOutput(const std::string& name);

  std::mutex mutex_;  // the device lists; never taken on a delivery thread
  std::vector<std::shared_ptr<VirtualInputDevice>> inputs_;
  std::vector<std::shared_ptr<VirtualOutputDevice>> outputs_;
  // Counts the changes of the device lists; bumped under mutex_ after each one.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace platform
