// The MIDI service calls: argument and handle checks, header bookkeeping and capability records
// here; the bytes go to and come from the MIDI system behind CurrentMidiDriver().
#include "platform/midiservice/MidiService.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/midiservice/DriverChoice.h"
#include "platform/midiservice/HeaderFlags.h"
#include "platform/midiservice/InputPort.h"
#include "platform/midiservice/OutputPort.h"
#include "platform/midiservice/ServiceFaults.h"
#include "platform/midiservice/driver/DeviceSetSignal.h"
#include "platform/midiservice/driver/MidiMessage.h"
#include "platform/midiservice/driver/Utf8Cut.h"

namespace {

using platform::ChangeHeaderFlags;
using platform::HeaderFlags;
using platform::InputPort;
using platform::MidiDriver;
using platform::OutputPort;
using platform::testing::ServiceFailure;
using platform::testing::ServiceStep;

// Mask over the callback-type bits of the open flags; CheckOpenArguments compares the masked flags
// with CALLBACK_FUNCTION to decide whether a callback address is required.
constexpr DWORD kCallbackTypeMask = 0x00070000;
// Reported unchanged in every input and output capability record.
constexpr DWORD kDriverVersion = 0x0100;
constexpr WORD kManufacturer = 0x00FF;  // none registered: a private one
// Used as both the name and the client of the mapper's output capability record.
constexpr char kMapperName[] = "MIDI Mapper";

// Open devices by handle. A handle is a number that is never handed out twice, so a closed or
// stale handle finds nothing. Main thread only.
template <typename Port, typename Handle>
class PortTable {
 public:
  // The handle is looked up by its integer value; a handle never added, or already removed, gives
  // nullptr, which every service call turns into MMSYSERR_INVALHANDLE.
  Port* Find(Handle handle) const {
    const auto found = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == ports_.end() ? nullptr : found->second.get();
  }
  // emplace leaves the table unchanged when the key is already present; handles come fresh from
  // NextHandleValue, so a second Add under one key does not arise.
  void Add(Handle handle, std::unique_ptr<Port> port) {
    ports_.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(port));
  }
  // Destroys the port through its unique_ptr, so any pointer from Find dangles afterwards; the
  // close calls end routes, close the driver side and notify before calling this.
  void Remove(Handle handle) { ports_.erase(reinterpret_cast<std::uintptr_t>(handle)); }
  bool Empty() const { return ports_.empty(); }

 private:
  std::unordered_map<std::uintptr_t, std::unique_ptr<Port>> ports_;
};

// Function-local static: built on first use and kept for the life of the program, one table per
// direction.
PortTable<InputPort, HMIDIIN>& Inputs() {
  static PortTable<InputPort, HMIDIIN> table;
  return table;
}

PortTable<OutputPort, HMIDIOUT>& Outputs() {
  static PortTable<OutputPort, HMIDIOUT> table;
  return table;
}

// The direct routes: for each routed input, the output it is routed to. Main thread only.
std::unordered_map<std::uintptr_t, HMIDIOUT>& Routes() {
  // Keyed by the input's handle value, so an input has at most one route, while one output may be
  // the target of many inputs.
  static std::unordered_map<std::uintptr_t, HMIDIOUT> routes;
  return routes;
}

// The same conversion PortTable uses, so EndRoutesTo can turn a route key back into a handle and
// find the input's port.
std::uintptr_t RouteKey(HMIDIIN input) {
  return reinterpret_cast<std::uintptr_t>(input);
}

// Ends the route of `input`, if it has one; when this returns, the input's thread has let go
// of the output and the filter.
void EndRoute(HMIDIIN input, InputPort& port) {
  // An input without an entry has no route, so nothing is asked of the port.
  const auto found = Routes().find(RouteKey(input));
  if (found == Routes().end()) return;
  // The port lets go of the output and filter before the entry disappears, so Routes never lacks
  // an entry for a route the driver thread might still use.
  port.RouteTo(nullptr, nullptr);
  Routes().erase(found);
}

// Ends every route to `output`, before it closes.
void EndRoutesTo(HMIDIOUT output) {
  // Erasing hands back the next iterator, which is why the loop advances by hand; for routes A to
  // X, B to Y and C to X, EndRoutesTo(X) ends A and C and leaves B.
  for (auto route = Routes().begin(); route != Routes().end();) {
    if (route->second != output) {
      ++route;
      continue;
    }
    // An entry whose input is no longer open is still erased, only without a RouteTo call.
    if (InputPort* port = Inputs().Find(reinterpret_cast<HMIDIIN>(route->first))) {
      port->RouteTo(nullptr, nullptr);
    }
    route = Routes().erase(route);
  }
}

// Inputs and outputs draw from one counter, so that a handle of one kind is never valid as
// the other.
std::uintptr_t NextHandleValue() {
  // Starts above zero and only grows, so the first handle is 0x1001 and no handle is ever null,
  // the value midiDisconnect reserves for every input; no lock, as it is used on the main thread
  // only.
  static std::uintptr_t last = 0x1000;
  return ++last;
}

// Codes not listed give nullptr, which ErrorText reports as MMSYSERR_BADERRNUM.
const char* ErrorTextOf(MMRESULT error) {
  switch (error) {
    case MMSYSERR_NOERROR:
      return "The operation completed successfully";
    case MMSYSERR_ERROR:
      return "An unspecified MIDI error occurred";
    case MMSYSERR_BADDEVICEID:
      return "The MIDI device ID is out of range";
    case MMSYSERR_NOTENABLED:
      return "The MIDI driver failed to load or initialize";
    case MMSYSERR_ALLOCATED:
      return "The MIDI device is already in use";
    case MMSYSERR_INVALHANDLE:
      return "The MIDI device handle is invalid";
    case MMSYSERR_NODRIVER:
      return "The MIDI device is no longer available";
    case MMSYSERR_NOMEM:
      return "Not enough memory for the MIDI operation";
    case MMSYSERR_NOTSUPPORTED:
      return "The MIDI device does not support this operation";
    case MMSYSERR_BADERRNUM:
      return "The error number is out of range";
    case MMSYSERR_INVALFLAG:
      return "An invalid flag was passed to the MIDI service";
    case MMSYSERR_INVALPARAM:
      return "An invalid parameter was passed to the MIDI service";
    case MIDIERR_UNPREPARED:
      return "The MIDI header was not prepared";
    case MIDIERR_STILLPLAYING:
      return "MIDI buffers are still queued on the device";
    case MIDIERR_NOMAP:
      return "No MIDI map was found";
    case MIDIERR_NOTREADY:
      return "The MIDI port is busy";
    case MIDIERR_NODEVICE:
      return "No MIDI device is available";
    case MIDIERR_INVALIDSETUP:
      return "The MIDI setup is invalid";
    default:
      return nullptr;
  }
}

MMRESULT ErrorText(MMRESULT error, char* text, UINT textSize) {
  // A zero size is refused here because textSize - 1 below would wrap to the largest UINT.
  if (text == nullptr || textSize == 0) return MMSYSERR_INVALPARAM;
  const char* known = ErrorTextOf(error);
  if (known == nullptr) return MMSYSERR_BADERRNUM;
  // Copies at most textSize - 1 bytes and always terminates: with textSize 10, "The MIDI device is
  // already in use" becomes "The MIDI " plus the terminator.
  const std::size_t length = std::min<std::size_t>(std::strlen(known), textSize - 1);
  std::memcpy(text, known, length);
  text[length] = '\0';
  return MMSYSERR_NOERROR;
}

// The whole name when it fits; otherwise cut at a character boundary, never inside a UTF-8
// sequence.
void CopyName(const std::string& name, char (&target)[MAXPNAMELEN]) {
  // At most MAXPNAMELEN - 1 bytes are copied and the rest of the array is zeroed, so the name is
  // always terminated and carries no leftover bytes.
  const std::size_t length = platform::Utf8CutLength(name, MAXPNAMELEN - 1);
  std::memcpy(target, name.data(), length);
  std::memset(target + length, 0, MAXPNAMELEN - length);
}

// A product id that stays the same for a device as long as its name does.
WORD ProductId(const std::string& name) {
  // Each byte is xored into a 32-bit hash that is then multiplied, wrapping modulo 2^32; the final
  // xor folds the high 16 bits into the low 16 before the cut to WORD. Equal names give equal ids;
  // different names may share one.
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<WORD>(hash ^ (hash >> 16));
}

template <typename Caps>
MMRESULT CopyCaps(const Caps& caps, Caps* target, UINT capsSize) {
  // Copies the smaller of the two sizes: a caller with a shorter record gets its leading part, and
  // bytes past sizeof(Caps) in a longer one are left as they were.
  std::memcpy(target, &caps, std::min<std::size_t>(capsSize, sizeof(Caps)));
  return MMSYSERR_NOERROR;
}

bool ValidHeader(const MIDIHDR* header, UINT headerSize) {
  // A size below MIDIHDR is refused; a larger one is accepted.
  return header != nullptr && headerSize >= sizeof(MIDIHDR);
}

bool ValidBuffer(const MIDIHDR& header) {
  return header.lpData != nullptr && header.dwBufferLength > 0;
}

MMRESULT CheckOpenArguments(const void* handle, DWORD_PTR callback, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  // Any flag value other than exactly these two is refused before the callback check, so the
  // masked test below holds only for CALLBACK_FUNCTION.
  if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if ((flags & kCallbackTypeMask) == CALLBACK_FUNCTION && callback == 0) {
    return MMSYSERR_INVALPARAM;
  }
  return MMSYSERR_NOERROR;
}

MidiCallbackFn CallbackOf(DWORD_PTR callback, DWORD flags) {
  // CALLBACK_NULL gives a null callback.
  return flags == CALLBACK_FUNCTION ? reinterpret_cast<MidiCallbackFn>(callback) : nullptr;
}

// The header checks passed; a device that went away takes no new buffers.
MMRESULT Prepare(bool connected, MIDIHDR& header) {
  // Sets only the prepared flag; preparing an already prepared header again succeeds and changes
  // nothing.
  if (!connected) return MMSYSERR_NODRIVER;
  ChangeHeaderFlags(header, MHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(MIDIHDR& header) {
  // A header that was never prepared is accepted too: clearing a flag that is not set changes
  // nothing.
  if (HeaderFlags(header) & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  ChangeHeaderFlags(header, 0, MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

// What a test told a step of the service's own on this port to fail with (ServiceFaults.h).
MMRESULT InjectedFailure(ServiceStep step, const InputPort& port) {
  // A nonzero result is returned by the caller before the step runs; zero lets it go on.
  return ServiceFailure(step, true, port.DeviceIndex());
}

MMRESULT InjectedFailure(ServiceStep step, const OutputPort& port) {
  return ServiceFailure(step, false, port.DeviceIndex());
}

// A header can go to the device when it is prepared and not already queued there.
MMRESULT CheckQueueable(MIDIHDR& header) {
  const DWORD flags = HeaderFlags(header);
  // An unprepared header is reported before the queued check.
  if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  return MMSYSERR_NOERROR;
}

}  // namespace

// Everything below runs on the main thread.

std::uint64_t platform::MidiDeviceSetGeneration() {
  return platform::ServiceDeviceSetGeneration();
}

bool platform::AnyMidiDeviceOpen() {
  // True from a successful open until the matching close, in either direction.
  return !Inputs().Empty() || !Outputs().Empty();
}

int platform::MidiDeviceSetChangeFd() {
  return platform::device_set_signal::Fd();
}

void platform::MidiDeviceSetChangeTaken() {
  platform::device_set_signal::Take();
}

bool platform::MidiDeviceSetChangesTold() {
  // Both are needed: without a descriptor (-1) there is nothing to watch, whatever the driver can
  // tell.
  return platform::device_set_signal::Fd() >= 0 &&
         platform::CurrentMidiDriver().TellsDeviceSetChanges();
}

bool platform::MidiInConnected(HMIDIIN handle) {
  const InputPort* port = Inputs().Find(handle);
  return port != nullptr && port->Connected();
}

bool platform::MidiOutConnected(HMIDIOUT handle) {
  const OutputPort* port = Outputs().Find(handle);
  return port != nullptr && port->Device().Connected();
}

UINT midiInGetNumDevs() {
  return static_cast<UINT>(platform::CurrentMidiDriver().InputNames().size());
}

MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize) {
  if (caps == nullptr || capsSize == 0) return MMSYSERR_INVALPARAM;
  MidiDriver& driver = platform::CurrentMidiDriver();
  const std::vector<platform::MidiDeviceEntry> devices = driver.InputDevices();
  // deviceId is compared while still UINT_PTR, so a value too large for unsigned cannot wrap into
  // range when narrowed below.
  if (deviceId >= devices.size()) return MMSYSERR_BADDEVICEID;
  const auto index = static_cast<unsigned>(deviceId);
  // Injected only after the id check, so a bad id still gives MMSYSERR_BADDEVICEID.
  if (MMRESULT failure = ServiceFailure(ServiceStep::Caps, true, index)) return failure;
  const platform::MidiDeviceEntry& device = devices[index];
  // Value-initialized, so every field not set below is zero.
  MIDIINCAPSA record{};
  record.wMid = kManufacturer;
  record.wPid = ProductId(device.name);
  record.vDriverVersion = kDriverVersion;
  CopyName(device.name, record.szPname);
  CopyName(device.client, record.szClient);
  record.dwClientNumber = device.clientNumber;
  return CopyCaps(record, caps, capsSize);
}

MMRESULT midiInGetErrorTextA(MMRESULT error, char* text, UINT textSize) {
  return ErrorText(error, text, textSize);
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  if (MMRESULT invalid = CheckOpenArguments(handle, callback, flags)) return invalid;
  std::shared_ptr<MidiDriver> driver = platform::CurrentMidiDriverShared();
  if (deviceId >= driver->InputNames().size()) return MMSYSERR_BADDEVICEID;
  // The handle number is drawn before Open, so a failed open still uses one up; numbers are never
  // reused anyway.
  const auto newHandle = reinterpret_cast<HMIDIIN>(NextHandleValue());
  auto port = std::make_unique<InputPort>(driver, deviceId, newHandle, CallbackOf(callback, flags),
                                          instance);
  // On failure the port is destroyed with its unique_ptr and *handle is left untouched.
  if (MMRESULT result = port->Open()) return result;
  // The reference is taken before ownership moves into the table, so Notify can still reach the
  // port.
  InputPort& opened = *port;
  Inputs().Add(newHandle, std::move(port));
  *handle = newHandle;
  // By the time MIM_OPEN reaches the callback, *handle holds the new handle and Find resolves it.
  opened.Notify(MIM_OPEN, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN handle) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!port->Connected()) return MMSYSERR_NODRIVER;
  return port->Start();
}

MMRESULT midiInReset(HMIDIIN handle) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  // An injected failure returns before anything changes: the route and the queued buffers stay.
  if (MMRESULT failure = InjectedFailure(ServiceStep::InputReset, *port)) return failure;
  // A reset input delivers nothing more, and neither does its route.
  EndRoute(handle, *port);
  port->Reset();
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Close, *port)) return failure;
  // Close is refused while buffers are queued; midiInReset returns them first.
  if (port->HasQueuedBuffers()) return MIDIERR_STILLPLAYING;
  EndRoute(handle, *port);
  // After this the driver never calls the sink again, so MIM_CLOSE and the destruction in Remove
  // happen with no driver thread inside the port.
  port->CloseDriverInput();
  port->Notify(MIM_CLOSE, 0, 0);
  Inputs().Remove(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  // Preparing and queueing need a non-empty buffer; unpreparing checks only the header.
  if (!ValidHeader(header, headerSize) || !ValidBuffer(*header)) return MMSYSERR_INVALPARAM;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Prepare, *port)) return failure;
  return Prepare(port->Connected(), *header);
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Unprepare, *port)) return failure;
  return Unprepare(*header);
}

MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
  InputPort* port = Inputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(header, headerSize) || !ValidBuffer(*header)) return MMSYSERR_INVALPARAM;
  if (MMRESULT failure = InjectedFailure(ServiceStep::AddBuffer, *port)) return failure;
  // A gone device is reported before the header's own state.
  if (!port->Connected()) return MMSYSERR_NODRIVER;
  if (MMRESULT refused = CheckQueueable(*header)) return refused;
  return port->AddBuffer(*header);
}

UINT midiOutGetNumDevs() {
  return static_cast<UINT>(platform::CurrentMidiDriver().OutputNames().size());
}

MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, MIDIOUTCAPSA* caps, UINT capsSize) {
  if (caps == nullptr || capsSize == 0) return MMSYSERR_INVALPARAM;
  MidiDriver& driver = platform::CurrentMidiDriver();
  const std::vector<platform::MidiDeviceEntry> devices = driver.OutputDevices();
  // The mapper's number arrives as UINT -1, or sign-extended from an int -1.
  const bool mapper = deviceId == MIDI_MAPPER || deviceId == static_cast<UINT_PTR>(-1);
  if (!mapper && deviceId >= devices.size()) return MMSYSERR_BADDEVICEID;
  // For the mapper, MIDI_MAPPER itself is the index given to ServiceFailure, so a test can fail
  // the mapper's record apart from those of real outputs.
  const unsigned index = mapper ? MIDI_MAPPER : static_cast<unsigned>(deviceId);
  if (MMRESULT failure = ServiceFailure(ServiceStep::Caps, false, index)) return failure;
  // The mapper belongs to no client: it is its own.
  const platform::MidiDeviceEntry device =
      mapper ? platform::MidiDeviceEntry{kMapperName, kMapperName} : devices[index];
  MIDIOUTCAPSA record{};
  record.wMid = kManufacturer;
  record.wPid = ProductId(device.name);
  record.vDriverVersion = kDriverVersion;
  CopyName(device.name, record.szPname);
  CopyName(device.client, record.szClient);
  record.dwClientNumber = device.clientNumber;
  record.wTechnology = mapper ? MOD_MAPPER : MOD_MIDIPORT;
  // All sixteen channel bits are set.
  record.wChannelMask = 0xFFFF;
  return CopyCaps(record, caps, capsSize);
}

MMRESULT midiOutGetErrorTextA(MMRESULT error, char* text, UINT textSize) {
  return ErrorText(error, text, textSize);
}

MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
  if (MMRESULT invalid = CheckOpenArguments(handle, callback, flags)) return invalid;
  std::shared_ptr<MidiDriver> driver = platform::CurrentMidiDriverShared();
  const std::size_t count = driver->OutputNames().size();
  // The mapper stands for the first output.
  if (deviceId == MIDI_MAPPER) {
    if (count == 0) return MIDIERR_NODEVICE;
    // From here the open is an ordinary one of output 0: the port's device index is 0, not
    // MIDI_MAPPER.
    deviceId = 0;
  }
  if (deviceId >= count) return MMSYSERR_BADDEVICEID;
  const auto newHandle = reinterpret_cast<HMIDIOUT>(NextHandleValue());
  auto port = std::make_unique<OutputPort>(driver, deviceId, newHandle, CallbackOf(callback, flags),
                                           instance);
  if (MMRESULT result = port->Open()) return result;
  OutputPort& opened = *port;
  Outputs().Add(newHandle, std::move(port));
  *handle = newHandle;
  opened.Notify(MOM_OPEN, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Close, *port)) return failure;
  // Close is refused while long messages are pending; midiOutReset returns them first.
  if (port->Device().Pending() > 0) return MIDIERR_STILLPLAYING;
  // No input's thread may send to the output once it is gone.
  EndRoutesTo(handle);
  port->Device().Drain();  // short messages just sent, such as the releases of held notes
  // Closed only after the drain, so the short messages just sent still go out.
  port->CloseDriverOutput();
  port->Notify(MOM_CLOSE, 0, 0);
  Outputs().Remove(handle);
  return MMSYSERR_NOERROR;
}

// The status byte gives the length (MidiMessage.h). 0xF0 and 0xF7 belong to long messages and
// a data byte is no status: both refused.
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  // The message length comes from the status byte; checking that byte first keeps malformed
  // messages from reaching the device.
  const platform::ShortMessageBytes out = platform::UnpackShortMessage(message);
  const BYTE status = out.bytes[0];
  if (status < 0x80 || status == 0xF0 || status == 0xF7) return MMSYSERR_INVALPARAM;
  if (!port->Device().Connected()) return MMSYSERR_NODRIVER;
  return port->Device().SendShort(out.bytes, out.length);
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(header, headerSize) || !ValidBuffer(*header)) return MMSYSERR_INVALPARAM;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Prepare, *port)) return failure;
  return Prepare(port->Device().Connected(), *header);
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(header, headerSize) || !ValidBuffer(*header)) return MMSYSERR_INVALPARAM;
  if (!port->Device().Connected()) return MMSYSERR_NODRIVER;
  if (MMRESULT refused = CheckQueueable(*header)) return refused;
  // Queued before the driver sees it: LongDone may come from the driver's thread before
  // SendLong has even returned.
  ChangeHeaderFlags(*header, MHDR_INQUEUE, MHDR_DONE);
  const MMRESULT result = port->Device().SendLong(header);
  // On failure only the queued flag is cleared; the done flag, cleared above, stays clear.
  if (result != MMSYSERR_NOERROR) ChangeHeaderFlags(*header, 0, MHDR_INQUEUE);
  return result;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  if (!ValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
  if (MMRESULT failure = InjectedFailure(ServiceStep::Unprepare, *port)) return failure;
  return Unprepare(*header);
}

MMRESULT midiOutReset(HMIDIOUT handle) {
  OutputPort* port = Outputs().Find(handle);
  if (port == nullptr) return MMSYSERR_INVALHANDLE;
  // No Connected check here, unlike the sending calls.
  return port->Device().Reset();
}

MMRESULT midiConnect(HMIDIIN input, HMIDIOUT output, platform::RouteFilter* filter) {
  InputPort* in = Inputs().Find(input);
  OutputPort* out = Outputs().Find(output);
  if (in == nullptr || out == nullptr) return MMSYSERR_INVALHANDLE;
  // Handles are checked before the filter, so a bad handle gives MMSYSERR_INVALHANDLE even without
  // a filter.
  if (filter == nullptr) return MMSYSERR_INVALPARAM;
  // The old route ends before the connection checks, so a NODRIVER result or a failed RouteTo
  // leaves the input with no route at all; Routes gets an entry only on success.
  EndRoute(input, *in);
  if (!in->Connected() || !out->Device().Connected()) return MMSYSERR_NODRIVER;
  const MMRESULT result = in->RouteTo(&out->Device(), filter);
  if (result == MMSYSERR_NOERROR) Routes().emplace(RouteKey(input), output);
  return result;
}

MMRESULT midiDisconnect(HMIDIIN input, HMIDIOUT output) {
  if (input == nullptr) {
    // Returns MMSYSERR_NOERROR whether or not `output` is open or has any route.
    EndRoutesTo(output);
    return MMSYSERR_NOERROR;
  }
  InputPort* in = Inputs().Find(input);
  if (in == nullptr) return MMSYSERR_INVALHANDLE;
  const HMIDIOUT routed = platform::RoutedOutput(input);
  // An input routed elsewhere, or not routed, gets MMSYSERR_INVALPARAM and keeps its route.
  if (routed == nullptr || routed != output) return MMSYSERR_INVALPARAM;
  EndRoute(input, *in);
  return MMSYSERR_NOERROR;
}

HMIDIOUT platform::RoutedOutput(HMIDIIN input) {
  const auto found = Routes().find(RouteKey(input));
  // nullptr for an input with no route, including one that is not open.
  return found == Routes().end() ? nullptr : found->second;
}

namespace platform::testing {
std::uint64_t DroppedSysexMessages(HMIDIIN handle) {
  const InputPort* port = Inputs().Find(handle);
  // 0 for a handle that is not open, the same as for an open input that has lost nothing.
  return port == nullptr ? 0 : port->DroppedSysexMessages();
}
}  // namespace platform::testing
