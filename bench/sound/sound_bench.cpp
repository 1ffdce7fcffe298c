// Cost of moving one second of 44.1 kHz 16-bit stereo through each sound
// back-end (grant, copy, commit, the device taking it) against a plain
// memcpy of the same bytes in the same run, and the callback period the SDL2
// device obtains (the latency it adds).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound_testing.h"
#include "sound/sound.h"

namespace {

constexpr uint32_t kSecondBytes = 44100 * 4;

std::vector<uint8_t> SourceSecond() {
  std::vector<uint8_t> source(kSecondBytes);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  return source;
}

void BM_MemcpyOneSecond(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceSecond();
  std::vector<uint8_t> ring(131072);
  for (auto _ : state) {
    uint32_t done = 0, at = 0;
    while (done < kSecondBytes) {
      const uint32_t n = std::min<uint32_t>({11040, kSecondBytes - done, static_cast<uint32_t>(ring.size()) - at});
      std::memcpy(ring.data() + at, source.data() + done, n);
      done += n;
      at = (at + n) % static_cast<uint32_t>(ring.size());
    }
    benchmark::DoNotOptimize(ring.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{kSecondBytes} * state.iterations());
}
BENCHMARK(BM_MemcpyOneSecond);

// Fills the granted chunk from source (wrapping) and commits it; returns bytes.
uint32_t FeedChunk(SoundOutput& out, const std::vector<uint8_t>& source, uint32_t& at) {
  void* address = nullptr;
  uint32_t bytes = 0;
  if (out.SoundGetChunk(&out, &address, &bytes) == 0) return 0;
  const uint32_t n = std::min(bytes, kSecondBytes - at);
  std::memcpy(address, source.data() + at, n);
  at = (at + n) % kSecondBytes;
  out.SoundCommit(&out, n);
  return n;
}

void BM_LoopingBufferOneSecond(benchmark::State& state) {
  TestSoundOptions options;
  options.capture = false;
  TestSoundDevice device(options);
  SoundOutput out{};
  if (DirectSoundSystem(nullptr)(&out, 44100, 16, 2, 0, nullptr) == 0) {
    state.SkipWithError("open failed");
    return;
  }
  const int buffer = device.lastBuffer();
  const std::vector<uint8_t> source = SourceSecond();
  uint32_t at = 0;
  while (out.SoundReady(&out) != 0) FeedChunk(out, source, at);  // priming
  uint32_t cursor = 0;
  for (auto _ : state) {
    uint32_t done = 0;
    while (done < kSecondBytes) {
      cursor = (cursor + 32768) % 131072;  // the device crosses one chunk
      device.setPosition(buffer, cursor);
      if (out.SoundReady(&out) == 0) break;
      done += FeedChunk(out, source, at);
    }
  }
  state.SetBytesProcessed(int64_t{kSecondBytes} * state.iterations());
  out.SoundClose(&out);
}
BENCHMARK(BM_LoopingBufferOneSecond);

void BM_HeadersOneSecond(benchmark::State& state) {
  TestSoundOptions options;
  options.capture = false;
  TestSoundDevice device(options);
  SoundOutput out{};
  if (WaveOutSystem(nullptr)(&out, 44100, 16, 2, 0, nullptr) == 0) {
    state.SkipWithError("open failed");
    return;
  }
  const int wave = device.lastWave();
  const std::vector<uint8_t> source = SourceSecond();
  uint32_t at = 0;
  for (auto _ : state) {
    uint32_t done = 0;
    while (done < kSecondBytes) {
      if (out.SoundReady(&out) == 0) break;
      const uint32_t n = FeedChunk(out, source, at);
      done += n;
      device.playWave(wave, n);  // the device takes it at once
    }
  }
  state.SetBytesProcessed(int64_t{kSecondBytes} * state.iterations());
  out.SoundClose(&out);
}
BENCHMARK(BM_HeadersOneSecond);

// The period SDL grants when ~10 ms is asked for: the latency the callback
// adds on top of what the back-end queues. Uses the dummy driver unless
// SDL_AUDIODRIVER says otherwise.
void BM_SdlCallbackPeriod(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") != nullptr ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
  const SoundDeviceOps* sdl = SdlSoundDeviceOps();
  if (sdl == nullptr) {
    state.SkipWithError("built without SDL2");
    return;
  }
  const SoundDeviceOps* previous = PlatformSetSoundDevice(sdl);
  uint32_t frames = 0;
  for (auto _ : state) {
    SoundOutput out{};
    if (WaveOutSystem(nullptr)(&out, 44100, 16, 2, 0, nullptr) == 0) {
      state.SkipWithError("no SDL audio device");
      break;
    }
    frames = SdlSoundLastPeriodFrames();
    out.SoundClose(&out);
  }
  state.counters["period_frames"] = frames;
  state.counters["period_ms"] = frames * 1000.0 / 44100;
  PlatformSetSoundDevice(previous);
}
BENCHMARK(BM_SdlCallbackPeriod)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
