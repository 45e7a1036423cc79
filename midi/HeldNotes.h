#pragma once
// The notes an output has sent On and not yet Off, and the sustain pedals it holds down.
//
// The one record that a MIDI system's thread writes: one writer at a time, which is the main
// thread while it sends, or the thread of an input routed directly to the output while that
// route serves it. The writer is handed over when a route starts and when it ends, which
// orders the two; every word is an atomic, so that the main thread may look at the record at
// any time, also while a route writes it.
#include <array>
#include <atomic>
#include <cstdint>

class THeldNotes {
 public:
  static constexpr std::uint8_t kChannels = 16;
  static constexpr std::uint8_t kNotes = 128;
  // The messages it follows (status with channel 0), and the pedal's controller: values from
  // kPedalDown up hold it.
  static constexpr std::uint8_t kNoteOff = 0x80;
  static constexpr std::uint8_t kNoteOn = 0x90;
  static constexpr std::uint8_t kControlChange = 0xB0;
  static constexpr std::uint8_t kSustainPedal = 64;
  static constexpr std::uint8_t kPedalDown = 64;
  THeldNotes() = default;
  // A snapshot of `other`, word by word.
  THeldNotes(const THeldNotes& other);
  THeldNotes& operator=(const THeldNotes& other);
  // The sending thread. Notes a short message as it leaves: Note On (velocity > 0) holds a
  // note, Note Off or Note On with velocity 0 releases it; CC 64 >= 64 holds the channel's
  // sustain pedal, < 64 lets go. Lock-free, allocation-free.
  void Track(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
  // Any thread.
  bool IsHeld(std::uint8_t channel, std::uint8_t note) const;
  bool IsSustained(std::uint8_t channel) const;
  bool Empty() const;
  // The sending thread.
  void Clear();

 private:
  static constexpr int kWordBits = 64;
  using Word = std::atomic<std::uint64_t>;
  static_assert(Word::is_always_lock_free && std::atomic<std::uint16_t>::is_always_lock_free);
  void SetHeld(std::uint8_t channel, std::uint8_t note, bool held) noexcept;
  // Relaxed throughout: a single writer at a time, and the hand-over between writers orders
  // them.
  std::array<std::array<Word, kNotes / kWordBits>, kChannels> notes_{};
  std::atomic<std::uint16_t> sustained_{0};  // bit n: channel n
};
