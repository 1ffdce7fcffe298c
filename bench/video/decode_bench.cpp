// Decode time of a 720x480 frame of typical content (block mix and bit
// rate of about 3 Mbit/s at 30 frames per second, generated with the test
// frame builder), and the same time as a multiple of a 518,400-byte copy
// from a buffer larger than the cache, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "video/kernels.h"
#include "tests/video/frame_builder.h"
#include "video/coefficients.h"
#include "movie/movie.h"
#include "video/video.h"
#include "tests/fixtures/value_stream_scratch.h"

namespace {

constexpr uint32_t kWidth = 720, kHeight = 480;
constexpr size_t kFrameBytes = 720 * 480 * 3 / 2;  // 518,400
constexpr size_t kColdBytes = size_t{256} << 20;   // far larger than any cache

struct Clip {
  std::vector<std::vector<uint8_t>> frames;
  size_t totalBytes = 0;
  uint32_t width = kWidth, height = kHeight, lumaStride = kWidth, lumaRows = kHeight;
  uint32_t openFlags = 0, videoFlags = 0;
  double rate = 30;
};

// The video parts of every frame of a movie file (VEXO_BENCH_CLIP), taken
// from the packets the engine loads; empty when unset or unreadable.
Clip MovieClip() {
  Clip c;
  const char* path = std::getenv("VEXO_BENCH_CLIP");
  if (path == nullptr || *path == 0) return c;
  Movie* m = MovieOpen(path, OpenNoReadThread);
  if (m == nullptr) {
    std::fprintf(stderr, "VEXO_BENCH_CLIP: %s\n", MovieGetLastError());
    return c;
  }
  c.width = m->sourceWidth;
  c.height = m->sourceHeight;
  c.lumaStride = m->lumaStride;
  c.lumaRows = m->lumaRows;
  c.openFlags = m->openFlags & ~uint32_t(OpenAlpha);
  c.videoFlags = m->videoFlags;
  c.rate = m->rateDenominator ? double(m->rateNumerator) / m->rateDenominator : 30;
  for (uint32_t n = 1; n <= m->frameCount; ++n) {
    const uint8_t* p = m->packet;
    const uint8_t* end = m->packet + m->packetBytes;
    for (uint32_t t = 0; t < m->trackCount && end - p >= 4; ++t) {
      uint32_t size;
      std::memcpy(&size, p, 4);
      p += 4 + std::min<size_t>(size, size_t(end - p - 4));
    }
    c.frames.emplace_back(p, end);
    c.totalBytes += size_t(end - p);
    if (n < m->frameCount) MovieNextFrame(m);
  }
  MovieClose(m);
  return c;
}

const Clip& TypicalClip() {
  static const Clip clip = [] {
    Clip c;
    std::mt19937 rng(2718);
    // Mostly unchanged and moved blocks, a tenth transformed: about 12.5 KB
    // per frame, 3 Mbit/s at 30 frames per second.
    BlockMix mix;
    mix.copy = 75;
    mix.moved = 14;
    mix.inter = 4;
    mix.intra = 2;
    mix.residual = 2;
    mix.solid = 2;
    mix.doubled = 1;
    mix.twoColour = 1;
    mix.runs = 0;
    mix.literal = 0;
    for (int i = 0; i < 8; ++i) {
      std::vector<uint8_t> frame =
          BuildFrame({}, RandomPlane(720, 480, 720, 480, rng, mix).Build(),
                     RandomPlane(360, 240, 360, 240, rng, mix).Build(), RandomPlane(360, 240, 360, 240, rng, mix).Build(),
                     false, false);
      c.totalBytes += frame.size();
      c.frames.push_back(std::move(frame));
    }
    return c;
  }();
  return clip;
}

// This thread's processor time in seconds: the machine is shared, and time
// spent waiting for a processor must not count.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds for one 518,400-byte copy whose source comes from memory.
double ColdCopySeconds() {
  static const double seconds = [] {
    std::vector<uint8_t> source(kColdBytes, 1), dest(kFrameBytes);
    for (size_t i = 0; i < source.size(); i += 4096) source[i] = static_cast<uint8_t>(i);
    size_t slots = kColdBytes / kFrameBytes, slot = 0;
    std::vector<double> runs;
    for (int r = 0; r < 200; ++r) {
      double t0 = ThreadSeconds();
      std::memcpy(dest.data(), source.data() + slot * kFrameBytes, kFrameBytes);
      benchmark::DoNotOptimize(dest.data());
      double t1 = ThreadSeconds();
      slot = (slot + 7) % slots;
      runs.push_back(t1 - t0);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return seconds;
}

struct Decoder {
  std::vector<uint8_t> pictures[2], map;
  ValueStreamScratch scratch;
  int current = 0;
  const Clip& clip;
  explicit Decoder(const Clip& c) : scratch(c.lumaStride), clip(c) {
    for (auto& p : pictures) p.assign(size_t(c.lumaStride) * c.lumaRows * 3 / 2, 0);
    map.assign((c.lumaStride / 16) * (c.lumaRows / 16) + 16, 0);
  }
  bool Decode(const std::vector<uint8_t>& frame) {
    VideoFrameInput in{};
    in.newPicture = pictures[current ^ 1].data();
    in.previousPicture = pictures[current].data();
    in.changeMap = map.data();
    in.width = clip.width;
    in.height = clip.height;
    in.lumaStride = clip.lumaStride;
    in.lumaRows = clip.lumaRows;
    in.openFlags = clip.openFlags;
    in.videoFlags = clip.videoFlags;
    in.data = frame.data();
    in.dataEnd = frame.data() + frame.size();
    in.streams = scratch.storage;
    current ^= 1;
    return !DecodeVideoFrame(in).damaged;
  }
};

void DecodeClip(benchmark::State& state, const Clip& clip) {
  if (clip.frames.empty()) {
    state.SkipWithError("no clip (set VEXO_BENCH_CLIP to a movie file)");
    return;
  }
  Decoder decoder(clip);
  size_t i = 0;
  bool ok = true;
  for (auto _ : state) {
    ok &= decoder.Decode(clip.frames[i]);
    i = (i + 1) % clip.frames.size();
  }
  if (!ok) state.SkipWithError("a frame decoded as damaged");
  double perFrame = clip.totalBytes / double(clip.frames.size());
  state.counters["frame_bytes"] = perFrame;
  state.counters["Mbit_s"] = perFrame * 8 * clip.rate / 1e6;
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(TransformVariantName());
}

void BM_DecodeFrame720x480(benchmark::State& state) { DecodeClip(state, TypicalClip()); }
BENCHMARK(BM_DecodeFrame720x480)->Unit(benchmark::kMicrosecond);

const Clip& FileClip() {
  static const Clip clip = MovieClip();
  return clip;
}
void BM_DecodeMovieFile(benchmark::State& state) { DecodeClip(state, FileClip()); }
BENCHMARK(BM_DecodeMovieFile)->Unit(benchmark::kMicrosecond);

// The copy the decode time is compared with.
void BM_ColdCopy518400(benchmark::State& state) {
  std::vector<uint8_t> source(kColdBytes, 1), dest(kFrameBytes);
  size_t slots = kColdBytes / kFrameBytes, slot = 0;
  for (auto _ : state) {
    std::memcpy(dest.data(), source.data() + slot * kFrameBytes, kFrameBytes);
    benchmark::DoNotOptimize(dest.data());
    slot = (slot + 7) % slots;
  }
}
BENCHMARK(BM_ColdCopy518400)->Unit(benchmark::kMicrosecond);

// Each kernel level's transform per block.
void BM_Transform(benchmark::State& state, const VideoKernels* kernels) {
  if (kernels == nullptr) {
    state.SkipWithError("not on this processor");
    return;
  }
  std::mt19937 rng(1);
  std::vector<int16_t> coef(64 * 256, 0);
  for (size_t b = 0; b < 256; ++b)
    for (int k = 0; k < 6; ++k) coef[b * 64 + rng() % 24] = static_cast<int16_t>(int(rng() % 41) - 20);
  uint8_t out[64];
  size_t b = 0;
  for (auto _ : state) {
    kernels->transform(coef.data() + b * 64, DequantIntra(3), out);
    benchmark::DoNotOptimize(out);
    b = (b + 1) & 255;
  }
}
const VideoKernels* LevelIfPresent(uint32_t level, const VideoKernels* kernels) {
  return (PlatformCpuFeaturesDetected() & level) ? kernels : nullptr;
}
BENCHMARK_CAPTURE(BM_Transform, plain, &VideoKernelsPlain());
BENCHMARK_CAPTURE(BM_Transform, sse2, LevelIfPresent(CpuSse2, VideoKernelsSse2()));
BENCHMARK_CAPTURE(BM_Transform, avx2, LevelIfPresent(CpuAvx2, VideoKernelsAvx2()));

// Wall time of MovieDecodeFrame per frame of the file clip, the path vxm
// decode takes, with one decoding thread and with two (luma drawn on a helper), in
// alternating rounds over the clip. Wall time, as the second thread's work
// shows only there; on a machine whose other core is busy the two-thread
// figure keeps little of its gain.
void EngineWallTimes() {
  const char* path = std::getenv("VEXO_BENCH_CLIP");
  if (path == nullptr || *path == 0) return;
  std::vector<double> wall[2];
  for (int round = 0; round < 6; ++round) {
    for (uint32_t threads : {1u, 2u}) {
      Movie* m = MovieOpen(path, OpenNoReadThread);
      if (m == nullptr) return;
      if (MovieSetDecodeThreads(m, threads) != threads) {
        std::printf("engine: %u decoding threads could not be set up\n", threads);
        MovieClose(m);
        return;
      }
      for (uint32_t n = 1; n <= m->frameCount; ++n) {
        auto t0 = std::chrono::steady_clock::now();
        MovieDecodeFrame(m);
        auto t1 = std::chrono::steady_clock::now();
        wall[threads - 1].push_back(std::chrono::duration<double>(t1 - t0).count());
        if (n < m->frameCount) MovieNextFrame(m);
      }
      MovieClose(m);
    }
  }
  double median[2], mean[2];
  for (int t = 0; t < 2; ++t) {
    mean[t] = 0;
    for (double w : wall[t]) mean[t] += w / double(wall[t].size());
    std::sort(wall[t].begin(), wall[t].end());
    median[t] = wall[t][wall[t].size() / 2];
  }
  std::printf("engine (MovieDecodeFrame), file clip, wall time per frame: one thread median %.1f us (mean %.1f us), "
              "two threads median %.1f us (mean %.1f us); two / one %.2f (mean %.2f)\n",
              median[0] * 1e6, mean[0] * 1e6, median[1] * 1e6, mean[1] * 1e6, median[1] / median[0], mean[1] / mean[0]);
}

}  // namespace

// Prints the decode time as a multiple of the cold copy after the runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // One more direct measurement for the ratio, both halves in this process.
  double copy = ColdCopySeconds();
  for (const Clip* clip : {&TypicalClip(), &FileClip()}) {
    if (clip->frames.empty()) continue;
    Decoder decoder(*clip);
    std::vector<double> runs;
    // Whole rounds of the clip, so that the mean weighs every frame alike.
    const size_t frames = clip->frames.size(), rounds = (400 + frames - 1) / frames;
    for (size_t r = 0; r < rounds * frames; ++r) {
      double t0 = ThreadSeconds();
      decoder.Decode(clip->frames[r % clip->frames.size()]);
      double t1 = ThreadSeconds();
      runs.push_back(t1 - t0);
    }
    double mean = 0;
    for (double t : runs) mean += t / double(runs.size());
    // Frames of one clip can differ widely in size (an encoder may code some
    // finer than the rest): the mean time of the frames larger than the mean
    // frame, and of the others, with their average sizes; printed where the
    // two sizes differ by more than half.
    const double meanBytes = clip->totalBytes / double(frames);
    double time[2] = {}, bytes[2] = {};
    size_t count[2] = {};
    for (size_t r = 0; r < runs.size(); ++r) {
      const size_t size = clip->frames[r % frames].size();
      const int larger = double(size) > meanBytes;
      time[larger] += runs[r];
      bytes[larger] += double(size);
      ++count[larger];
    }
    std::sort(runs.begin(), runs.end());
    double decode = runs[runs.size() / 2];
    // The fastest tenth shows the decoder with the least interference from
    // other work on the machine.
    double quiet = runs[runs.size() / 10];
    std::printf("%s %ux%u, %.0f bytes per frame: thread time per frame median %.1f us (10th percentile %.1f us), "
                "cold 518,400-byte copy %.1f us, ratio %.2fx (%.2fx); mean %.1f us, ratio %.2fx (%s)\n",
                clip == &TypicalClip() ? "generated" : "file", clip->width, clip->height,
                clip->totalBytes / double(clip->frames.size()), decode * 1e6, quiet * 1e6, copy * 1e6, decode / copy,
                quiet / copy, mean * 1e6, mean / copy, TransformVariantName());
    if (count[0] != 0 && count[1] != 0 && bytes[1] / double(count[1]) > 1.5 * bytes[0] / double(count[0]))
      std::printf("  %zu of %zu frames larger than the mean (%.0f bytes on average): mean %.1f us, ratio %.2fx; "
                  "the others (%.0f bytes): mean %.1f us, ratio %.2fx\n",
                  count[1] / rounds, frames, bytes[1] / double(count[1]), time[1] / double(count[1]) * 1e6,
                  time[1] / double(count[1]) / copy, bytes[0] / double(count[0]), time[0] / double(count[0]) * 1e6,
                  time[0] / double(count[0]) / copy);
  }
  EngineWallTimes();
  benchmark::Shutdown();
  return 0;
}
