// Internal: the plane bit reader. Bits are taken from the least significant
// end of little-endian words, which is the same order as taking the bytes in
// turn and each byte from its low bit, so the reader loads eight bytes at a
// time without caring where words start.
//
// Reads never touch a byte at or past `size`: the cache is filled with zero
// bits there instead, and the caller asks Overrun() (once per block) whether
// any bit that was actually consumed lay past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct BitReader {
  const uint8_t* data = nullptr;  // first byte of the plane
  size_t size = 0;                // bytes that may be read
  size_t pos = 0;                 // bytes moved into the cache (may pass size)
  uint64_t cache = 0;             // unconsumed bits at the bottom
  unsigned bits = 0;              // valid bits in the cache

  void Init(const uint8_t* start, size_t bytes) {
    data = start;
    size = bytes;
    pos = 0;
    cache = 0;
    bits = 0;
  }

  // Tops the cache up to at least 56 valid bits. Bits above `bits` always hold
  // the stream's true next bits or zeros, so OR-ing a reload is harmless.
  void Refill() {
    // pos counts bytes of a buffer in memory, so pos + 8 cannot wrap; said
    // here because the compiler otherwise considers a wrapped pos for small
    // sizes and warns of a load before the start.
    if (pos > SIZE_MAX / 2) __builtin_unreachable();
    if (pos + 8 <= size) {
      uint64_t w;
      std::memcpy(&w, data + pos, 8);
      cache |= w << bits;
      pos += (63 - bits) >> 3;
      bits |= 56;
    } else {
      RefillSlow();
    }
  }

  void RefillSlow() {
    while (bits <= 56) {
      uint64_t byte = pos < size ? data[pos] : 0;
      cache |= byte << bits;
      ++pos;
      bits += 8;
    }
  }

  // Next n bits (1..32) as an unsigned value, first-read bit lowest.
  uint32_t Read(unsigned n) {
    if (bits < n) Refill();
    uint32_t v = static_cast<uint32_t>(cache & ((uint64_t{1} << n) - 1));
    cache >>= n;
    bits -= n;
    return v;
  }

  uint32_t ReadBit() {
    if (bits == 0) Refill();
    uint32_t v = static_cast<uint32_t>(cache & 1);
    cache >>= 1;
    bits -= 1;
    return v;
  }

  // The next bit, when the caller knows the cache holds it.
  uint32_t TakeBit() {
    uint32_t v = static_cast<uint32_t>(cache & 1);
    cache >>= 1;
    bits -= 1;
    return v;
  }

  // Next n bits (n <= 56) without consuming them.
  uint32_t Peek(unsigned n) {
    if (bits < n) Refill();
    return static_cast<uint32_t>(cache & ((uint64_t{1} << n) - 1));
  }

  void Skip(unsigned n) {
    cache >>= n;
    bits -= n;
  }

  // Decodes one symbol with a combined table whose entries hold the code
  // length in the high nibble and the delivered value in the low nibble.
  uint32_t Decode(const uint8_t* table, unsigned width) {
    uint32_t e = table[Peek(width)];
    Skip(e >> 4);
    return e & 15;
  }

  // The same without topping the cache up: the caller refilled and knows
  // that enough bits are left (a refill leaves at least 56).
  uint32_t DecodeHeld(const uint8_t* table, unsigned width) {
    uint32_t e = table[cache & ((1u << width) - 1)];
    Skip(e >> 4);
    return e & 15;
  }

  uint64_t ConsumedBits() const { return uint64_t{pos} * 8 - bits; }
  bool Overrun() const { return ConsumedBits() > uint64_t{size} * 8; }
  // Bytes from the plane start to the first 32-bit word none of whose bits
  // was consumed.
  size_t WordEnd() const { return static_cast<size_t>((ConsumedBits() + 31) / 32 * 4); }
};
