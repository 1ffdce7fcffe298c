// Fixtures for the engine's sound tests and benchmarks: a clock that only
// the driving thread moves, the engine's sound back-end pointed at the test
// device, and movies with real encoded sound. No test framework here.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "movie/movie.h"
#include "encoder/encoder.h"
#include "pixels/pixels.h"
#include "platform/sound_testing.h"
#include "sound/sound.h"
#include "platform/testing.h"
#include "tests/fixtures/vxm_builder.h"

// Virtual milliseconds that move only when the test's thread sleeps or
// advances them. The movie's background thread sleeps for real (briefly)
// without moving the clock, so it runs beside the test as it would beside a
// player, while every time the engine and the device see is the test's.
class OwnerClock {
 public:
  explicit OwnerClock(uint32_t start = 1000) : now_(start), owner_(std::this_thread::get_id()) {
    Instance() = this;
    previous_ = PlatformSetClockOps(&kOps);
  }
  ~OwnerClock() {
    PlatformSetClockOps(previous_);
    Instance() = nullptr;
  }
  OwnerClock(const OwnerClock&) = delete;
  OwnerClock& operator=(const OwnerClock&) = delete;
  uint32_t now() const { return now_.load(); }
  void advance(uint32_t ms) { now_.fetch_add(ms); }

 private:
  static OwnerClock*& Instance() {
    static OwnerClock* instance = nullptr;
    return instance;
  }
  static uint32_t Read() { return Instance()->now_.load(); }
  static void Sleep(uint32_t ms) {
    OwnerClock* c = Instance();
    if (ms != 0 && std::this_thread::get_id() == c->owner_) {
      c->now_.fetch_add(ms);
    } else if (ms != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      std::this_thread::yield();
    }
  }
  static constexpr ClockOps kOps = {
      .timerRead = &OwnerClock::Read,
      .sleep = &OwnerClock::Sleep,
};
  std::atomic<uint32_t> now_;
  std::thread::id owner_;
  const ClockOps* previous_;
};

// The engine keeps one sound selector for good once a movie has opened its
// sound, so the tests install this one and point it at the back-end they want.
inline SoundOpenFunction& EngineTestTarget() {
  static SoundOpenFunction target = nullptr;
  return target;
}
inline uint32_t EngineTestOpen(SoundOutput* o, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t flags,
                               Movie* m) {
  if (EngineTestTarget() == nullptr) {
    std::memset(o, 0, sizeof(*o));
    return 0;
  }
  return EngineTestTarget()(o, rate, bits, channels, flags, m);
}
inline SoundOpenFunction EngineTestSystem(void*) { return &EngineTestOpen; }

enum class SoundModel { Buffer, Headers };

// The test device, and the engine's sound opens going to one back-end on it
// for the lifetime of this object.
struct EngineSound {
  TestSoundDevice device;
  SoundModel model;
  EngineSound(SoundModel which, TestSoundOptions options = FollowClock()) : device(options), model(which) {
    MovieSetSoundSystem(&EngineTestSystem, nullptr);
    EngineTestTarget() = which == SoundModel::Headers ? WaveOutSystem(nullptr) : DirectSoundSystem(nullptr);
  }
  ~EngineSound() { EngineTestTarget() = nullptr; }
  static TestSoundOptions FollowClock() {
    TestSoundOptions o;
    o.followClock = true;
    return o;
  }
  // Everything the device has played so far, through every buffer or
  // header output in turn (switching sound off and on reopens outputs).
  std::vector<uint8_t> heard() {
    device.sync();
    std::vector<uint8_t> all;
    const int last = model == SoundModel::Headers ? device.lastWave() : device.lastBuffer();
    for (int i = 0; i <= last; ++i) {
      const std::vector<uint8_t> part = model == SoundModel::Headers ? device.waveCaptured(i) : device.captured(i);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
};

// A movie with one track of real encoded sound that leads the picture by
// leadMs, packed as the encoder packs it, and the PCM its packets decode to.
struct SoundClipPlan {
  uint32_t rate = 22050, channels = 2;
  bool wide = true;
  uint32_t fps = 25, frames = 75;
  uint32_t leadMs = 750;
  uint32_t countTrim = 0;  // bytes taken off every count word (a count of part frames)
  uint32_t videoBytes = 16;  // each frame's video part
};

struct SoundClip {
  SoundClipPlan plan;
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> parts;  // each frame's audio part (count word first)
  std::vector<uint8_t> pcm;                 // one pass, 16-bit, as the packets decode in order
  uint32_t decodedSize = 0;
  // The bytes a device of the track's width receives for 16-bit PCM.
  std::vector<uint8_t> device(const std::vector<uint8_t>& from) const {
    if (plan.wide) return from;
    std::vector<uint8_t> out(from.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      const int16_t s = int16_t(uint16_t(from[2 * i]) | uint16_t(from[2 * i + 1]) << 8);
      out[i] = uint8_t((s >> 8) + 128);
    }
    return out;
  }
};

// Decodes parts in order with one decoder (passes > 1 continue the same
// decoder, as looping does), each count word lowered by countCut.
inline std::vector<uint8_t> DecodeParts(const SoundClipPlan& plan, const std::vector<std::vector<uint8_t>>& parts,
                                        uint32_t passes, uint32_t countCut) {
  AudioDecoder* d = AudioDecoderOpen(plan.rate, plan.channels);
  std::vector<uint8_t> out;
  for (uint32_t p = 0; p < passes; ++p) {
    for (std::vector<uint8_t> part : parts) {
      if (part.empty()) continue;
      VxmPut32(part, 0, VxmGet32(part, 0) - countCut);
      AudioDecodePacket(d, part.data(), part.size(),
                        [](void* c, const int16_t* pcm, uint32_t bytes) {
                          auto* v = static_cast<std::vector<uint8_t>*>(c);
                          v->insert(v->end(), reinterpret_cast<const uint8_t*>(pcm),
                                    reinterpret_cast<const uint8_t*>(pcm) + bytes);
                          return true;
                        },
                        &out);
    }
  }
  AudioDecoderClose(d);
  return out;
}

inline SoundClip MakeSoundClip(const SoundClipPlan& plan) {
  SoundClip clip;
  clip.plan = plan;
  // The track is as long as the picture (and as much longer as the lead
  // exceeds 750 ms): its end arrives before the movie's last 0.75 s, where
  // the ring drains, and not earlier, so the sound never runs dry before.
  const double seconds = double(plan.frames) / plan.fps + std::max(0.0, (double(plan.leadMs) - 750) / 1000);
  const uint64_t total = uint64_t(seconds * plan.rate) * plan.channels;
  std::vector<int16_t> samples(total);
  uint32_t noise = 12345;
  for (uint64_t i = 0; i < total; ++i) {
    const double t = double(i / plan.channels) / plan.rate;
    const double f = 300 + 200 * (i % plan.channels) + 150 * std::sin(t * 3);
    noise = noise * 1664525u + 1013904223u;
    samples[i] = int16_t(9000 * std::sin(2 * std::numbers::pi * f * t) + int32_t(noise >> 24) - 128);
    if (samples[i] == 0) samples[i] = 1;  // no zero samples: silence in a capture is never the track's
  }
  AudioEncoder* enc = AudioEncoderOpen(plan.rate, plan.channels, 60);
  const uint64_t n = AudioEncoderTransformSize(enc), out = AudioEncoderBlockOutput(enc);
  VxmBuilder b;
  b.rateNumerator = plan.fps;
  b.tracks = {VxmTrackSpec{0, 0x8000'0000u | (plan.wide ? kTrack16Bit : 0) | (plan.channels == 2 ? kTrackStereo : 0) |
                                  plan.rate,
                           7}};
  uint64_t done = 0;
  std::vector<int16_t> window(n);
  for (uint32_t i = 0; i < plan.frames; ++i) {
    b.addFrame(i == 0, plan.videoBytes, 5);
    const double upTo = double(i + 1) / plan.fps + plan.leadMs / 1000.0;
    const uint64_t target = std::min<uint64_t>(uint64_t(upTo * plan.rate) * plan.channels, total);
    const uint64_t blocks = (target + out - 1) / out;
    std::vector<uint8_t> part;
    if (blocks > done) {
      const uint64_t from = std::min(done * out, total), to = std::min(blocks * out, total);
      VxmAppend32(part, uint32_t((to - from) * 2 - plan.countTrim));
      std::vector<uint8_t> body;
      for (uint64_t k = done; k < blocks; ++k) {
        for (uint64_t j = 0; j < n; ++j) window[j] = k * out + j < total ? samples[k * out + j] : 0;
        AudioEncodeBlock(enc, window.data(), &body);
      }
      part.insert(part.end(), body.begin(), body.end());
      clip.decodedSize = std::max(clip.decodedSize, uint32_t((to - from) * 2));
      done = blocks;
    }
    b.frames.back().audio = {part};
    clip.parts.push_back(part);
  }
  AudioEncoderClose(enc);
  b.tracks[0].decodedSize = clip.decodedSize;
  clip.file = b.build();
  // What the engine must play: each count cut down to whole sample frames.
  const uint32_t frameBytes = 2 * plan.channels;
  const uint32_t cut = plan.countTrim == 0 ? 0 : plan.countTrim + (frameBytes - plan.countTrim % frameBytes) % frameBytes;
  clip.pcm = DecodeParts(plan, clip.parts, 1, cut - plan.countTrim);
  return clip;
}

