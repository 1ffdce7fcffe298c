// A/V offset over ten virtual minutes: the track time heard on the test
// sound device minus the picture time shown, sampled once a second while the
// engine runs its player cycle on a virtual clock, for both sound outputs:
// an exact device, a device 50 ppm fast and slow (drift is reported, not
// corrected), and a one-second stall of the owner (one made-up underrun).
// Counters: offset_min/max/end in ms and the sound skips.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "tests/movie/sound_fixture.h"

namespace {

// 8 kHz mono keeps ten minutes of captured sound small (9.6 MB).
const SoundClip& TenMinuteClip() {
  static const SoundClip clip = [] {
    SoundClipSpec spec;
    spec.rate = 8000;
    spec.channels = 1;
    spec.frames = 25 * 600;
    return MakeSoundClip(spec);
  }();
  return clip;
}

size_t HeardBytes(EngineSound& sound) {
  sound.device.sync();
  if (sound.model == SoundModel::Headers) return sound.device.waveCaptured(sound.device.lastWave()).size();
  return sound.device.captured(sound.device.lastBuffer()).size();
}

void BM_AvOffsetTenMinutes(benchmark::State& state) {
  const SoundModel model = state.range(0) == 0 ? SoundModel::Buffer : SoundModel::Headers;
  const int32_t ppm = int32_t(state.range(1));
  const bool stall = state.range(2) != 0;
  const SoundClip& clip = TenMinuteClip();
  const uint32_t frames = clip.spec.frames;
  const double bytesPerMs = clip.spec.rate * clip.spec.channels * 2 / 1000.0;
  for (auto _ : state) {
    OwnerClock clock;
    TestSoundOptions options = EngineSound::FollowClock();
    options.ppm = ppm;
    EngineSound sound(model, options);
    Movie* m = MovieOpen(clip.file.data(), OpenFromMemory);
    if (m == nullptr || m->soundTrack != 0) {
      state.SkipWithError("no sound");
      MovieClose(m);
      return;
    }
    uint8_t nowhere[16];
    double low = 1e9, high = -1e9, last = 0;
    auto tick = [&](uint32_t ms) {
      std::atomic_ref<uint8_t> lock(m->soundLock);
      while (lock.load() != 0) std::this_thread::yield();
      clock.advance(ms);
      sound.device.sync();
    };
    for (uint32_t f = 1; f <= frames; ++f) {
      while (MovieWait(m) != 0) tick(1);
      MovieDecodeFrame(m);
      MovieCopyToBuffer(m, nowhere, 0, 0, 0, 0, FormatNone);
      // Sampled once a second after the first, when frame f is shown.
      if (f % 25 == 1 && f > 25) {
        const double heard = double(HeardBytes(sound)) / bytesPerMs;
        last = heard - double(f - 1) * 40;
        low = std::min(low, last);
        high = std::max(high, last);
      }
      if (stall && f == frames / 2) tick(1000);  // the owner stops for a second
      if (f < frames) MovieNextFrame(m);
    }
    state.counters["offset_min_ms"] = low;
    state.counters["offset_max_ms"] = high;
    state.counters["offset_end_ms"] = last;
    state.counters["sound_skips"] = m->soundSkips;
    state.counters["skipped_copies"] = m->skippedCopies;
    MovieClose(m);
  }
}
// model (0 buffer, 1 headers), ppm, owner stall
BENCHMARK(BM_AvOffsetTenMinutes)
    ->ArgNames({"headers", "ppm", "stall"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 50, 0})
    ->Args({0, -50, 0})
    ->Args({1, 50, 0})
    ->Args({1, -50, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
