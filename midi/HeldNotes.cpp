/*
 * Keeps what an output holds as bits: two 64-bit words per channel cover its 128 notes, and one
 * 16-bit mask holds the sustain pedals. Track turns a short message into a SetHeld or a pedal
 * change, while the queries and copies only load. Every access is a relaxed atomic, relying on one
 * writer at a time.
 */
#include "midi/HeldNotes.h"

THeldNotes::THeldNotes(const THeldNotes& other) {
  *this = other;
}

// Copies word by word, so a copy taken while a route writes may show some words from before a
// change and some from after it.
THeldNotes& THeldNotes::operator=(const THeldNotes& other) {
  for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
    for (std::size_t word = 0; word < notes_[channel].size(); ++word) {
      notes_[channel][word].store(other.notes_[channel][word].load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    }
  }
  sustained_.store(other.sustained_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

// The caller keeps channel below 16 and note below 128. Note 70 lands in word 1, bit 6.
void THeldNotes::SetHeld(std::uint8_t channel, std::uint8_t note, bool held) noexcept {
  Word& word = notes_[channel][note / kWordBits];
  const std::uint64_t bit = std::uint64_t{1} << (note % kWordBits);
  // Load and store rather than a read-modify-write: only one thread writes.
  const std::uint64_t bits = word.load(std::memory_order_relaxed);
  word.store(held ? (bits | bit) : (bits & ~bit), std::memory_order_relaxed);
}

void THeldNotes::Track(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  const std::uint8_t kind = status & 0xF0;
  const std::uint8_t channel = status & 0x0F;
  if (data1 >= kNotes) return;  // not a data byte: nothing the receiver would act on
  if (kind == kNoteOn) {
    SetHeld(channel, data1, data2 != 0);
  } else if (kind == kNoteOff) {
    SetHeld(channel, data1, false);
  } else if (kind == kControlChange && data1 == kSustainPedal) {
    // Channel 3's pedal is bit 0x0008: a value of 64 sets it and 63 clears it. Other controllers
    // and message kinds change nothing.
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    const std::uint16_t pedals = sustained_.load(std::memory_order_relaxed);
    sustained_.store(data2 >= kPedalDown ? (pedals | bit) : (pedals & ~bit),
                     std::memory_order_relaxed);
  }
}

bool THeldNotes::IsHeld(std::uint8_t channel, std::uint8_t note) const {
  return (notes_[channel][note / kWordBits].load(std::memory_order_relaxed) >> (note % kWordBits) &
          1u) != 0;
}

bool THeldNotes::IsSustained(std::uint8_t channel) const {
  return (sustained_.load(std::memory_order_relaxed) >> channel & 1u) != 0;
}

// A pedal held down with no notes held still counts as not empty.
bool THeldNotes::Empty() const {
  if (sustained_.load(std::memory_order_relaxed) != 0) return false;
  for (const auto& channel : notes_) {
    for (const Word& word : channel) {
      if (word.load(std::memory_order_relaxed) != 0) return false;
    }
  }
  return true;
}

void THeldNotes::Clear() {
  for (auto& channel : notes_) {
    for (Word& word : channel) word.store(0, std::memory_order_relaxed);
  }
  sustained_.store(0, std::memory_order_relaxed);
}
