// Test helper: a short generated clip decoded frame after frame (each frame
// referring to the one before), folded into one 64-bit digest of every
// picture, alpha plane and change map the decoder produced. Golden digests
// pin the decoder's output bit for bit across its kernel variants.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tests/fixtures/value_stream_scratch.h"
#include "tests/video/frame_builder.h"
#include "video/video.h"

struct DigestClip {
  uint32_t width, height;
  bool oldLayout, withAlpha, oneBuffer;
  BlockMix mix;
};

// FNV-1a over the bytes, continued from h.
inline uint64_t DigestBytes(uint64_t h, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// Decodes `frames` generated frames of `clip` with `kernels` (null: the
// decoder's own choice) and returns the digest; `damaged` counts the frames
// reported damaged. A helper thread, when given, is lent to every frame with
// its area (which must outlive the helper's tasks).
inline uint64_t DigestClipDecode(const DigestClip& clip, int frames, const VideoKernels* kernels, int& damaged,
                                 const VideoHelperThread* helper = nullptr, VideoHelperArea* helperArea = nullptr) {
  auto round8 = [](uint32_t v) { return (v + 7) & ~7u; };
  const uint32_t P = 2 * round8((clip.width + 1) / 2), Q = 2 * round8((clip.height + 1) / 2);
  const uint32_t lw = round8(clip.width), lh = round8(clip.height);
  const uint32_t cw = round8((clip.width + 1) / 2), ch = round8((clip.height + 1) / 2);
  std::vector<uint8_t> pictures[2], alpha[2], map((P / 16) * (Q / 16), 0);
  for (int k = 0; k < 2; ++k) {
    pictures[k].resize(size_t{P} * Q * 3 / 2);
    for (size_t i = 0; i < pictures[k].size(); ++i) pictures[k][i] = static_cast<uint8_t>(i * (k ? 13 : 31) + 7);
    alpha[k].assign(size_t{P} * Q, static_cast<uint8_t>(0x40 + k));
  }
  uint32_t sizes[9];
  ValueStreamStorageSizes(P, sizes);
  std::vector<std::vector<uint8_t>> areas(9);
  uint8_t* ptr[9];
  for (int i = 0; i < 9; ++i) {
    areas[i].assign(sizes[i], 0);
    ptr[i] = areas[i].data();
  }
  std::vector<uint8_t> record(ValueStreamStorageRecordBytes());
  ValueStreamStorage* storage = ValueStreamStorageInit(record.data(), ptr, P);
  std::mt19937 rng(clip.width * 1000003u + clip.height);
  uint64_t h = 0xCBF29CE484222325ull;
  int current = 0;
  damaged = 0;
  for (int f = 0; f < frames; ++f) {
    // The planes drawn last to first (second chroma plane first): the order
    // in which the recorded digests were made.
    std::vector<uint8_t> planes[4];
    for (int p = 3; p >= (clip.withAlpha ? 0 : 1); --p)
      planes[p] = p < 2 ? RandomPlane(lw, lh, P, Q, rng, clip.mix).Build()
                        : RandomPlane(cw, ch, P / 2, Q / 2, rng, clip.mix).Build();
    std::vector<uint8_t> data = BuildFrame(planes[0], planes[1], planes[2], planes[3], clip.withAlpha, clip.oldLayout);
    const int next = clip.oneBuffer ? current : current ^ 1;
    VideoFrameInput in{};
    in.newPicture = pictures[next].data();
    in.previousPicture = pictures[current].data();
    in.newAlpha = alpha[next].data();
    in.previousAlpha = alpha[current].data();
    in.changeMap = map.data();
    in.width = clip.width;
    in.height = clip.height;
    in.lumaStride = P;
    in.lumaRows = Q;
    in.data = data.data();
    in.dataEnd = data.data() + data.size();
    in.streams = storage;
    in.openFlags = (clip.oldLayout ? kOpenOldPlaneLayout : 0) | (clip.withAlpha ? kOpenAlpha : 0);
    in.videoFlags = clip.withAlpha ? kVideoFlagAlpha : 0;
    in.kernels = kernels;
    in.helper = helper;
    in.helperArea = helperArea;
    VideoFrameResult r = DecodeVideoFrame(in);
    damaged += r.damaged;
    h = DigestBytes(h, pictures[next]);
    h = DigestBytes(h, alpha[next]);
    h = DigestBytes(h, map);
    h = (h ^ (r.damaged ? 1u : 0u) ^ (uint64_t(r.end - data.data()) << 1)) * 0x100000001B3ull;
    std::fill(map.begin(), map.end(), 0);
    current = next;
  }
  return h;
}
