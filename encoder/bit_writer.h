// Bit writer for the video planes and the audio blocks: bits are packed least
// significant first into little-endian 32-bit words, which is the order in
// which both decoders take them. A field of n bits goes out with its least
// significant bit first.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

// Bits needed to write v (0 for 0): the width of the fields both writers size.
inline uint32_t BitLength(uint32_t v) { return static_cast<uint32_t>(std::bit_width(v)); }

class BitWriter {
 public:
  // A counting writer only adds up lengths (for rate estimates).
  explicit BitWriter(bool countOnly = false) : countOnly_(countOnly) {}

  // Appends the low `bits` bits of value (0..32 bits).
  void Put(uint32_t value, unsigned bits) {
    if (bits == 0) return;
    total_ += bits;
    if (countOnly_) return;
    if (bits < 32) value &= (1u << bits) - 1;
    buffer_ |= uint64_t(value) << count_;
    count_ += bits;
    if (count_ >= 32) {
      words_.push_back(uint32_t(buffer_));
      buffer_ >>= 32;
      count_ -= 32;
    }
  }
  void PutBit(bool bit) { Put(bit ? 1u : 0u, 1); }

  // Appends every bit another writer holds.
  void Append(const BitWriter& other) {
    if (countOnly_ || other.countOnly_) {
      total_ += other.total_;
      return;
    }
    for (uint32_t w : other.words_) Put(w, 32);
    Put(uint32_t(other.buffer_), other.count_);
  }

  uint64_t BitCount() const { return total_; }
  // Words a reader loads to take every bit written.
  uint64_t WordCount() const { return (total_ + 31) / 32; }

  // Appends the bits, padded with zeros to a whole word, as little-endian bytes.
  void AppendBytesTo(std::vector<uint8_t>* out) const {
    auto put = [out](uint32_t w) {
      for (int i = 0; i < 4; ++i) out->push_back(uint8_t(w >> (8 * i)));
    };
    for (uint32_t w : words_) put(w);
    if (count_ > 0) put(uint32_t(buffer_));
  }

  void Clear() {
    words_.clear();
    buffer_ = 0;
    count_ = 0;
    total_ = 0;
  }

 private:
  bool countOnly_;
  std::vector<uint32_t> words_;
  uint64_t buffer_ = 0;  // pending bits, count_ < 32 of them
  unsigned count_ = 0;
  uint64_t total_ = 0;
};
