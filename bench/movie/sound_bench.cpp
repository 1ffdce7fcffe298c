// A/V offset over ten virtual minutes: the track time heard on the test
// sound device (its non-silent samples) minus the picture time shown, sampled once a second while the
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
    SoundClipPlan plan;
    plan.rate = 8000;
    plan.channels = 1;
    plan.frames = 25 * 600;
    return MakeSoundClip(plan);
  }();
  return clip;
}

// Non-silent 16-bit samples a device has played so far.
size_t HeardNonzero(EngineSound& sound) {
  sound.device.sync();
  const std::vector<uint8_t> bytes = sound.model == SoundModel::Headers
                                         ? sound.device.waveCaptured(sound.device.lastWave())
                                         : sound.device.captured(sound.device.lastBuffer());
  size_t heard = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) heard += (bytes[i] | bytes[i + 1]) != 0;
  return heard;
}

// Where in the track the n-th non-silent sample lies: the source has no zero
// samples, so silence the output or the engine inserted is not track time,
// and the few samples the codec decodes to 0 are found in the decoded track.
struct TrackPositions {
  std::vector<uint32_t> nonzero;  // sample index of each nonzero decoded sample
  explicit TrackPositions(const std::vector<uint8_t>& pcm) {
    for (uint32_t i = 0; 2 * size_t(i) + 1 < pcm.size(); ++i)
      if ((pcm[2 * i] | pcm[2 * i + 1]) != 0) nonzero.push_back(i);
  }
  double samplesHeard(size_t heardNonzero) const {
    if (heardNonzero == 0) return 0;
    return heardNonzero <= nonzero.size() ? nonzero[heardNonzero - 1] + 1.0 : double(heardNonzero);
  }
};

void BM_AvOffsetTenMinutes(benchmark::State& state) {
  const SoundModel model = state.range(0) == 0 ? SoundModel::Buffer : SoundModel::Headers;
  const int32_t ppm = int32_t(state.range(1));
  const bool stall = state.range(2) != 0;
  const SoundClip& clip = TenMinuteClip();
  const uint32_t frames = clip.plan.frames;
  const double samplesPerMs = clip.plan.rate * clip.plan.channels / 1000.0;
  static const TrackPositions positions(clip.pcm);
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
        const double heard = positions.samplesHeard(HeardNonzero(sound)) / samplesPerMs;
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

// CPU per second of 44.1 kHz stereo: the whole engine cycle of a movie
// whose frames carry only sound (decode into the ring, pumps, the test
// device taking the chunks; capture off), against the audio decode of the
// same packets alone and a memcpy of the bytes, in the same run. The cycle
// minus the decode is what the ring and pump cost.
const SoundClip& StereoClip() {
  static const SoundClip clip = [] {
    SoundClipPlan plan;
    plan.rate = 44100;
    plan.frames = 25 * 20;
    return MakeSoundClip(plan);
  }();
  return clip;
}

void SetSecondsCounter(benchmark::State& state, double seconds) {
  state.counters["sound_s_per_iteration"] = seconds;
}

void BM_EngineCycleStereo44k(benchmark::State& state) {
  const SoundClip& clip = StereoClip();
  for (auto _ : state) {
    OwnerClock clock;
    TestSoundOptions options = EngineSound::FollowClock();
    options.capture = false;
    EngineSound sound(SoundModel::Buffer, options);
    Movie* m = MovieOpen(clip.file.data(), OpenFromMemory);
    uint8_t nowhere[16];
    for (uint32_t f = 1; f <= clip.plan.frames; ++f) {
      while (MovieWait(m) != 0) {
        clock.advance(1);
        sound.device.sync();
      }
      MovieDecodeFrame(m);
      MovieCopyToBuffer(m, nowhere, 0, 0, 0, 0, FormatNone);
      if (f < clip.plan.frames) MovieNextFrame(m);
    }
    MovieClose(m);
  }
  SetSecondsCounter(state, clip.plan.frames / 25.0);
}
BENCHMARK(BM_EngineCycleStereo44k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The pump alone: the ring is kept topped up by hand (the bytes are whatever
// it held) and each iteration lets one chunk of the looping buffer play
// free, then runs MovieService, which moves it into the test device
// (capture off). Bytes per second of CPU against the memcpy below.
void BM_PumpStereo44k(benchmark::State& state) {
  const SoundClip& clip = StereoClip();
  OwnerClock clock;
  TestSoundOptions options = EngineSound::FollowClock();
  options.capture = false;
  EngineSound sound(SoundModel::Buffer, options);
  Movie* m = MovieOpen(clip.file.data(), OpenFromMemory);
  MovieDecodeFrame(m);  // primes the four chunks and starts the buffer
  const uint32_t chunk = m->soundOutput.chunkSourceBytes;
  const uint32_t chunkMs = uint32_t(uint64_t(chunk) * 1000 / (44100 * 4));
  uint64_t moved = 0;
  uint32_t carry = 0;
  for (auto _ : state) {
    {
      std::atomic_ref<uint8_t> lock(m->soundLock);
      lock.fetch_add(1);
      while (lock.load() != 1) std::this_thread::yield();
      const uint32_t add = std::min(m->soundBufferSize - m->soundBytes, 2 * chunk - std::min(2 * chunk, m->soundBytes));
      m->soundWrite += add;
      if (m->soundWrite >= m->soundBufferEnd) m->soundWrite -= m->soundBufferSize;
      m->soundBytes += add;
      lock.fetch_sub(1);
    }
    const uint32_t before = m->soundBytes;
    // The chunk's duration, with the fraction carried so the cursor keeps pace.
    carry += uint32_t(uint64_t(chunk) * 1000 % (44100 * 4));
    clock.advance(chunkMs + carry / (44100 * 4));
    carry %= 44100 * 4;
    MovieService(m);
    moved += before - m->soundBytes;
  }
  state.SetBytesProcessed(int64_t(moved));
  state.counters["skips"] = m->soundSkips;
  MovieClose(m);
}
BENCHMARK(BM_PumpStereo44k)->MeasureProcessCPUTime();

void BM_AudioDecodeOnlyStereo44k(benchmark::State& state) {
  const SoundClip& clip = StereoClip();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeParts(clip.plan, clip.parts, 1, 0).size());
  SetSecondsCounter(state, clip.plan.frames / 25.0);
}
BENCHMARK(BM_AudioDecodeOnlyStereo44k)->Unit(benchmark::kMillisecond);

void BM_MemcpyStereo44k(benchmark::State& state) {
  const SoundClip& clip = StereoClip();
  std::vector<uint8_t> to(clip.pcm.size());
  for (auto _ : state) {
    // In the pump's pieces: one 32768-byte chunk at a time.
    for (size_t at = 0; at < clip.pcm.size(); at += 32768) {
      const size_t n = std::min<size_t>(32768, clip.pcm.size() - at);
      std::memcpy(to.data() + at, clip.pcm.data() + at, n);
    }
    benchmark::ClobberMemory();
  }
  SetSecondsCounter(state, clip.plan.frames / 25.0);
}
BENCHMARK(BM_MemcpyStereo44k)->Unit(benchmark::kMillisecond);

void BM_MemcpyChunk(benchmark::State& state) {
  std::vector<uint8_t> from(32768, 1), to(32768);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 32768);
}
BENCHMARK(BM_MemcpyChunk);

}  // namespace

BENCHMARK_MAIN();
