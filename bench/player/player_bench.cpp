// A/V drift of the whole player on the test back-ends: a 10-minute movie
// with music plays on the virtual clock, its sound on the test sound device
// (whose clock can run fast or slow against the timer), and at every frame
// presented the picture's time (frame number over the rate) is compared with
// the sound the device has played. Reported: the offset at the start, how
// far it moved by the end (the drift) and the largest move on the way, in
// milliseconds; one frame is 33.3 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder/encoder.h"
#include "platform/display_testing.h"
#include "platform/platform.h"
#include "platform/sound_testing.h"
#include "platform/testing.h"
#include "platform/ui_testing.h"
#include "player/player.h"

namespace {

constexpr uint32_t kSide = 16;
constexpr uint32_t kRate = 30;
constexpr uint32_t kSeconds = 600;
constexpr uint32_t kSampleRate = 22050;
constexpr uint32_t kChannels = 2;

// 10 minutes of a small moving picture and a stereo tone, encoded once.
const std::vector<uint8_t>& LongMovie() {
  static const std::vector<uint8_t> movie = [] {
    MovieEncodeSettings settings;
    settings.width = settings.height = kSide;
    settings.rateNumerator = kRate;
    settings.quality = 30;
    MovieAudioTrack track;
    track.sampleRate = kSampleRate;
    track.channels = kChannels;
    track.samples.resize(size_t{kSampleRate} * kSeconds * kChannels);
    for (size_t i = 0; i < track.samples.size() / kChannels; ++i) {
      const double t = double(i) / kSampleRate;
      track.samples[2 * i] = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
      track.samples[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 660 * t));
    }
    std::string error;
    MovieEncoder* encoder = MovieEncoderOpen(settings, {track}, &error);
    std::vector<uint8_t> bytes;
    if (encoder == nullptr) {
      std::fprintf(stderr, "player_bench: %s\n", error.c_str());
      return bytes;
    }
    Picture picture;
    PictureResize(&picture, kSide, kSide);
    for (uint32_t f = 0; f < kRate * kSeconds && error.empty(); ++f) {
      for (uint32_t i = 0; i < kSide * kSide; ++i) picture.y[i] = uint8_t(i * 7 + f * 3);
      MovieEncoderAddFrame(encoder, picture, nullptr, 0, &error);
    }
    if (error.empty()) MovieEncoderBytes(encoder, &bytes, &error);
    MovieEncoderClose(encoder);
    if (!error.empty()) std::fprintf(stderr, "player_bench: %s\n", error.c_str());
    return bytes;
  }();
  return movie;
}

// The virtual clock moves only with the player's own sleeps. The engine's
// service thread also sleeps between its rounds; on a plain virtual clock
// those sleeps would move the time too, as fast as the thread can loop, so
// here they wait a little real time instead.
struct PlayerThreadClock {
  static inline VirtualClock* clock = nullptr;
  static inline std::thread::id player;
  static uint32_t Read() { return clock->now(); }
  static void Sleep(uint32_t ms) {
    if (std::this_thread::get_id() == player) {
      clock->advance(ms);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(ms == 0 ? 1 : 100));
    }
  }
};
constexpr ClockOps kPlayerThreadClock = {
    .timerRead = &PlayerThreadClock::Read,
    .sleep = &PlayerThreadClock::Sleep,
};

struct DriftProbe {
  TestSoundDevice* sound;
  uint32_t bufferBytes = 0;
  uint32_t lastPosition = 0;
  uint64_t playedBytes = 0;
  bool started = false;
  double startOffset = 0, lastOffset = 0, largestMove = 0;
  uint32_t frames = 0;
  uint32_t firstAt = 0, lastAt = 0, longestGap = 0, longestGapFrame = 0;

  static void Presented(void* context, uint32_t width, uint32_t, int32_t frame) {
    auto& p = *static_cast<DriftProbe*>(context);
    if (width != kSide) return;  // the closing card
    const int buffer = p.sound->lastBuffer();
    if (buffer < 0) return;
    p.sound->sync();
    const uint32_t now = TimerRead();
    if (frame == 1) p.firstAt = now;
    if (frame > 1) {
      const uint32_t gap = now - p.lastAt;
      if (gap > p.longestGap) {
        p.longestGap = gap;
        p.longestGapFrame = uint32_t(frame);
      }
    }
    p.lastAt = now;
    if (p.bufferBytes == 0) p.bufferBytes = uint32_t(p.sound->bufferBytes(buffer).size());
    // The device plays round a looping buffer: add up the cursor's moves.
    const uint32_t position = p.sound->position(buffer);
    p.playedBytes += (position + p.bufferBytes - p.lastPosition) % p.bufferBytes;
    p.lastPosition = position;
    const double picture = double(frame - 1) * 1000.0 / kRate;
    const double played = double(p.playedBytes) * 1000.0 / (kSampleRate * kChannels * 2);
    const double offset = picture - played;
    // The offset settles once the sound is running; measure from frame 30.
    if (frame == 30) {
      p.startOffset = offset;
      p.started = true;
    }
    if (p.started) p.largestMove = std::max(p.largestMove, std::fabs(offset - p.startOffset));
    p.lastOffset = offset;
    p.frames = uint32_t(frame);
  }
};

// Argument: the sound device's clock skew in parts per million.
void BM_AvDrift(benchmark::State& state) {
  const std::vector<uint8_t>& movie = LongMovie();
  if (movie.empty()) {
    state.SkipWithError("the movie could not be encoded");
    return;
  }
  DriftProbe probe;
  for (auto _ : state) {
    VirtualClock clock(5000);
    PlayerThreadClock::clock = &clock;
    PlayerThreadClock::player = std::this_thread::get_id();
    const ClockOps* virtualOps = PlatformSetClockOps(&kPlayerThreadClock);
    MemoryFiles files;
    files.add("long.vxm", movie);
    TestDisplay display;
    TestUi ui;
    TestSoundOptions options;
    options.followClock = true;
    options.ppm = int32_t(state.range(0));
    options.capture = false;
    TestSoundDevice sound(options);
    const SoundDeviceOps* previous = PlatformSetSoundDevice(sound.ops());
    const std::string profile = "/tmp/player_bench_profile." + std::to_string(getpid()) + ".ini";
    ProfileSetPath(profile.c_str());
    PlayerSetSiteRoot("");
    probe = DriftProbe{&sound};
    PlayerHooks hooks = {nullptr, &DriftProbe::Presented, &probe};
    PlayerSetHooks(&hooks);
    const char* argv[] = {"vexoplay", "/k", "long.vxm"};
    const int code = PlayerMain(3, argv);
    PlayerSetHooks(nullptr);
    ProfileSetPath(nullptr);
    std::remove(profile.c_str());
    PlatformSetSoundDevice(previous);
    PlatformSetClockOps(virtualOps);
    if (code != 0) state.SkipWithError("the player failed");
  }
  state.counters["frames"] = probe.frames;
  state.counters["start_offset_ms"] = probe.startOffset;
  state.counters["drift_ms"] = probe.lastOffset - probe.startOffset;
  state.counters["largest_move_ms"] = probe.largestMove;
  // Virtual time from the first frame to the last, and the longest time
  // between two frames (a frame time is 33 ms; a longer gap means the
  // picture waited, and the device went on round its buffer meanwhile, so
  // the played-sound count above misses whole buffers).
  state.counters["virtual_s"] = (probe.lastAt - probe.firstAt) / 1000.0;
  state.counters["longest_gap_ms"] = probe.longestGap;
  state.counters["longest_gap_frame"] = probe.longestGapFrame;
}
BENCHMARK(BM_AvDrift)->Arg(0)->Arg(500)->Arg(-500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
