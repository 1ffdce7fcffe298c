// The files `vxm decode` writes, apart from the decoding itself (WAV files
// come from encoder.h's one writer): a PNG encoder over zlib, and the MD5
// of a frame's bytes. Header-only: the vxm build compiles each cmd_*.cpp
// on its own, and the tests include the same code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

// -------------------------------------------------------------------- PNG

// The filters a PNG row can take: each byte minus a prediction from the
// byte `bpp` to its left (a), the one above (b) and the one above that (c).
inline uint8_t DecodePngPaeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Encodes 8-bit RGB (channels 3) or RGBA (channels 4) rows, `pitch` bytes
// apart, as a PNG file. Each row takes the filter (none, sub, up, average,
// Paeth) whose bytes, read as signed, have the smallest sum of magnitudes,
// the usual choice for photographic pictures, and the filtered rows are
// deflated by zlib at its default level. Empty when zlib fails (memory).
inline std::vector<uint8_t> DecodePngEncode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch,
                                            uint32_t channels) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto putBe = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto chunk = [&](const char* type, const uint8_t* data, size_t size) {
    putBe(png, uint32_t(size));
    const size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    if (size != 0) png.insert(png.end(), data, data + size);
    putBe(png, uint32_t(crc32(0, &png[typeAt], uInt(size + 4))));
  };

  std::vector<uint8_t> header;
  putBe(header, width);
  putBe(header, height);
  header.insert(header.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});  // depth, colour type, methods
  chunk("IHDR", header.data(), header.size());

  // The filtered image: each row is its filter's number and its bytes.
  const size_t rowBytes = size_t(width) * channels, bpp = channels;
  std::vector<uint8_t> raw((rowBytes + 1) * height);
  std::vector<uint8_t> zeros(rowBytes, 0), trial[5];
  for (std::vector<uint8_t>& t : trial) t.resize(rowBytes);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* x = pixels + r * pitch;
    const uint8_t* up = r != 0 ? pixels + (r - 1) * pitch : zeros.data();
    uint64_t best = UINT64_MAX;
    int chosen = 0;
    for (int filter = 0; filter < 5; ++filter) {
      uint8_t* out = trial[filter].data();
      uint64_t sum = 0;
      for (size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        const int prediction = filter == 0   ? 0
                               : filter == 1 ? a
                               : filter == 2 ? b
                               : filter == 3 ? (a + b) / 2
                                             : DecodePngPaeth(a, b, c);
        out[i] = uint8_t(x[i] - prediction);
        sum += uint64_t(std::abs(int(int8_t(out[i]))));
      }
      if (sum < best) {
        best = sum;
        chosen = filter;
      }
    }
    uint8_t* row = &raw[r * (rowBytes + 1)];
    row[0] = uint8_t(chosen);
    std::copy(trial[chosen].begin(), trial[chosen].end(), row + 1);
  }
  uLongf zBytes = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(zBytes);
  if (compress2(z.data(), &zBytes, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK) return {};
  z.resize(zBytes);
  // IDAT chunks of at most 1 MiB keep every chunk length far below 2^31.
  for (size_t i = 0; i < z.size(); i += size_t(1) << 20)
    chunk("IDAT", &z[i], std::min(z.size() - i, size_t(1) << 20));
  chunk("IEND", nullptr, 0);
  return png;
}

// -------------------------------------------------------------------- MD5

// MD5 of a message given in pieces.
class DecodeMd5 {
 public:
  DecodeMd5() { Reset(); }
  void Reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    used_ = 0;
  }
  void Update(const uint8_t* p, size_t n) {
    length_ += n;
    while (n > 0) {
      size_t take = std::min(n, sizeof block_ - used_);
      std::copy_n(p, take, block_ + used_);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == 64) {
        Transform(block_);
        used_ = 0;
      }
    }
  }
  // The digest in lower-case hex; starts a new message.
  std::string Hex() {
    uint64_t bits = length_ * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, 8);
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", (state_[i / 4] >> (8 * (i % 4))) & 0xFF);
    Reset();
    return out;
  }

 private:
  static uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void Transform(const uint8_t* b) {
    // Per-round shifts; the additive constants are floor(|sin(i + 1)| x 2^32).
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    static const std::array<uint32_t, 64> kSine = [] {
      std::array<uint32_t, 64> k{};
      for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
      return k;
    }();
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
             uint32_t(b[4 * i + 3]) << 24;
    uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
    // Unrolled, the round tests and the message indices fold into constants.
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (bb & c) | (~bb & d);
        g = i;
      } else if (i < 32) {
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = bb + Rotate(a + f + kSine[i] + m[g], kShift[i / 16][i % 4]);
      a = d;
      d = c;
      c = bb;
      bb = next;
    }
    state_[0] += a;
    state_[1] += bb;
    state_[2] += c;
    state_[3] += d;
  }
  uint32_t state_[4];
  uint8_t block_[64];
  uint64_t length_;
  size_t used_;
};
