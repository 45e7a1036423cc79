#pragma once
// The words that the MIDI service and the MIDI systems under it share: device handles, result
// codes, callback messages, open and header flags, the long-message header and the capability
// records. Holds no calls, so that a MIDI system can speak the service's language without
// depending on the service.
#include "platform/Types.h"

struct HMIDIIN__;
using HMIDIIN = HMIDIIN__*;
struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;
// Either kind of device handle, as the driver callback receives it.
struct HDRVR__;
using HDRVR = HDRVR__*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOMAP = 66;
constexpr MMRESULT MIDIERR_NOTREADY = 67;
constexpr MMRESULT MIDIERR_NODEVICE = 68;
constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;

// Driver callback messages.
constexpr UINT MIM_OPEN = 961;
constexpr UINT MIM_CLOSE = 962;
constexpr UINT MIM_DATA = 963;
constexpr UINT MIM_LONGDATA = 964;
constexpr UINT MIM_ERROR = 965;
constexpr UINT MIM_LONGERROR = 966;
constexpr UINT MOM_OPEN = 967;
constexpr UINT MOM_CLOSE = 968;
constexpr UINT MOM_DONE = 969;
// This service's own: an input lost messages before any buffer or callback could take them
// (nothing was free to hold them). param1 is how many were lost since the last such report.
constexpr UINT MIM_DROPPED = 0x3F0;
// The same numbers as posted window messages.
constexpr UINT MM_MIM_DATA = MIM_DATA;
constexpr UINT MM_MOM_DONE = MOM_DONE;

// Open flags.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// The output device that stands for "the default output".
constexpr UINT MIDI_MAPPER = static_cast<UINT>(-1);

// Header flags.
constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;

// Capability records hold a device's whole name; device names on this platform can be long.
constexpr std::size_t MAXPNAMELEN = 128;

// A long-message buffer header. Laid out to 64 bytes on a 64-bit platform.
struct MIDIHDR {
  char* lpData;           // the buffer
  DWORD dwBufferLength;   // its size in bytes
  DWORD dwBytesRecorded;  // bytes filled by an input device
  DWORD_PTR dwUser;       // the owner's own value
  DWORD dwFlags;          // MHDR_ flags
  DWORD dwOffset;         // reserved
  MIDIHDR* lpNext;        // reserved for the driver
  DWORD_PTR reserved;     // reserved for the driver
  DWORD dwReserved[4];    // reserved for the driver
};
using LPMIDIHDR = MIDIHDR*;
static_assert(sizeof(MIDIHDR) == 64, "the header size passed to every header call is 64");

struct MIDIINCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwSupport;
  // This service's own, last so that a caller passing a shorter record still gets the rest:
  // the client (program or hardware) whose port the device is, as the MIDI system names it.
  // The device name alone does not always tell: on ALSA a port named after its client is
  // listed without the client's name in front.
  char szClient[MAXPNAMELEN];
  // Which client of that name: devices of one client have the same number, those of two
  // clients never do, even when the names are equal. Compared within one list; 0 for the
  // mapper, which is a client of its own.
  DWORD dwClientNumber;
};

struct MIDIOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  WORD wTechnology;
  WORD wVoices;
  WORD wNotes;
  WORD wChannelMask;
  DWORD dwSupport;
  // This service's own, as in MIDIINCAPSA.
  char szClient[MAXPNAMELEN];
  DWORD dwClientNumber;
};

// wTechnology values.
constexpr WORD MOD_MIDIPORT = 1;
constexpr WORD MOD_MAPPER = 5;

// The driver callback passed to midiInOpen and midiOutOpen with CALLBACK_FUNCTION. It is called
// on a thread of the MIDI system, never on the thread that opened the device, except that the
// buffers returned by midiInReset come back on the thread that calls midiInReset.
using MidiCallbackFn = void (*)(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                DWORD_PTR param2);
