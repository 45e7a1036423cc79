#pragma once
// The plain integer types that the MIDI, memory and window services of this platform use.
// Sizes follow the names: WORD is 16 bits, DWORD 32 bits, the _PTR kinds pointer-sized.
#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using MMRESULT = std::uint32_t;
using MMVERSION = std::uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Opaque window handle of a notification window (see NotifyWindow.h).
struct HWND__;
using HWND = HWND__*;

// The first message number free for a program's own use.
constexpr UINT WM_USER = 0x0400;
