// Test-side reading of encoded movies: the header fields, the packets, and
// decoding of every frame with the project's video and audio decoders, the
// way the engine lays out its buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "encoder/encoder.h"
#include "tests/fixtures/value_stream_scratch.h"
#include "video/video.h"

inline uint32_t TestLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct ParsedMovie {
  char revision = 0;
  uint32_t sizeMinus8 = 0, frameCount = 0, largestFrame = 0, indexCount = 0, width = 0, height = 0;
  uint32_t rateNumerator = 0, rateDenominator = 0, videoFlags = 0, trackCount = 0;
  std::vector<uint32_t> decodedSize, format, trackId, index;
  const uint8_t* base = nullptr;

  // Bytes of frame i and whether it is a key frame.
  const uint8_t* Packet(uint32_t i) const { return base + (index[i] & ~1u); }
  uint32_t PacketSize(uint32_t i) const { return (index[i + 1] & ~1u) - (index[i] & ~1u); }
  bool Key(uint32_t i) const { return index[i] & 1; }
  // Where the video part of frame i starts, and each track's sound part.
  const uint8_t* VideoPart(uint32_t i, std::vector<std::pair<const uint8_t*, uint32_t>>* sound = nullptr) const {
    const uint8_t* p = Packet(i);
    for (uint32_t t = 0; t < trackCount; ++t) {
      uint32_t s = TestLe32(p);
      if (sound) sound->push_back({p + 4, s});
      p += 4 + s;
    }
    return p;
  }
};

inline bool ParseMovie(const std::vector<uint8_t>& bytes, ParsedMovie* m) {
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "VXM", 3) != 0) return false;
  const uint8_t* b = bytes.data();
  m->base = b;
  m->revision = char(b[3]);
  uint32_t* fields[] = {&m->sizeMinus8, &m->frameCount, &m->largestFrame, &m->indexCount, &m->width, &m->height,
                        &m->rateNumerator, &m->rateDenominator, &m->videoFlags, &m->trackCount};
  for (int i = 0; i < 10; ++i) *fields[i] = TestLe32(b + 4 + 4 * i);
  size_t at = 44;
  for (auto* table : {&m->decodedSize, &m->format, &m->trackId})
    for (uint32_t t = 0; t < m->trackCount; ++t, at += 4) table->push_back(TestLe32(b + at));
  for (uint32_t i = 0; i <= m->indexCount; ++i, at += 4) {
    if (at + 4 > bytes.size()) return false;
    m->index.push_back(TestLe32(b + at));
  }
  return true;
}

// The engine's picture buffers for one movie, decoding frame after frame.
class TestVideoDecoder {
 public:
  TestVideoDecoder(uint32_t width, uint32_t height, uint32_t openFlags, uint32_t videoFlags)
      : width_(width), height_(height), openFlags_(openFlags), videoFlags_(videoFlags) {
    const uint32_t chromaStride = ((width + 1) / 2 + 7) / 8 * 8;
    const uint32_t chromaRows = ((height + 1) / 2 + 7) / 8 * 8;
    P_ = 2 * chromaStride;
    Q_ = 2 * chromaRows;
    const size_t bytes = size_t(P_) * Q_ + 2 * size_t(P_ / 2) * (Q_ / 2);
    for (auto& b : pictures_) b.assign(bytes, 0);
    for (auto& b : alpha_) b.assign(size_t(P_) * Q_, 0);
    changeMap_.assign(size_t(P_ / 16) * (Q_ / 16) + 1, 0);
    scratch_ = std::make_unique<ValueStreamScratch>(P_);
  }

  // Decodes one video part; the picture becomes Plane()'s content.
  VideoFrameResult Decode(const uint8_t* data, size_t size, bool key) {
    VideoFrameInput in{};
    in.newPicture = pictures_[current_ ^ 1].data();
    in.previousPicture = pictures_[current_].data();
    const bool alpha = (openFlags_ & kOpenAlpha) && (videoFlags_ & kVideoFlagAlpha);
    in.newAlpha = alpha ? alpha_[current_ ^ 1].data() : nullptr;
    in.previousAlpha = alpha ? alpha_[current_].data() : nullptr;
    in.changeMap = changeMap_.data();
    in.width = width_;
    in.height = height_;
    in.lumaStride = P_;
    in.lumaRows = Q_;
    in.data = data;
    in.dataEnd = data + size;
    in.keyFrame = key;
    in.streams = scratch_->storage;
    in.openFlags = openFlags_;
    in.videoFlags = videoFlags_;
    VideoFrameResult r = DecodeVideoFrame(in);
    current_ ^= 1;
    return r;
  }

  // Plane 0 luma, 1 and 2 the chroma planes as stored, 3 alpha.
  const uint8_t* Plane(int plane, uint32_t* stride) const {
    const uint8_t* b = pictures_[current_].data();
    *stride = plane == 0 || plane == 3 ? P_ : P_ / 2;
    if (plane == 0) return b;
    if (plane == 1) return b + size_t(P_) * Q_;
    if (plane == 2) return b + size_t(P_) * Q_ + size_t(P_ / 2) * (Q_ / 2);
    return alpha_[current_].data();
  }

 private:
  uint32_t width_, height_, openFlags_, videoFlags_;
  uint32_t P_ = 0, Q_ = 0;
  std::vector<uint8_t> pictures_[2], alpha_[2], changeMap_;
  std::unique_ptr<ValueStreamScratch> scratch_;
  int current_ = 0;
};

// Open flags the engine derives from a movie's revision and flags.
inline uint32_t TestOpenFlags(char revision, uint32_t videoFlags, bool wantAlpha = true) {
  uint32_t f = 0;
  if (revision != 'i') f |= kOpenOldPlaneLayout;
  if (revision == 'f' || revision == 'g') f |= kOpenOldestRevision;
  if (videoFlags & kVideoFlagGrayscale) f |= kOpenGrayscale;
  if (wantAlpha && (videoFlags & kVideoFlagAlpha)) f |= kOpenAlpha;
  return f;
}
