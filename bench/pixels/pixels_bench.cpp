// Whole 720x480 frame copies per format and scale mode on both arithmetic
// paths, next to libyuv's converters on the same planes and a plain write
// of an RGB32 frame. Frames per second are the items per second; GB/s are
// the bytes written per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixels/pixels.h"

#ifdef VEXO_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#endif

namespace {

// This is the source size. The scale modes below double one or both sides of it.
constexpr int kWidth = 720, kHeight = 480;

// One buffer holds 720x480 luma followed by two quarter-size chroma planes of 86400 bytes each,
// 518400 bytes in all. Every byte is 16 plus 0..219 from seed 1.
struct Frame {
  std::vector<uint8_t> planes;
  PixelSource source;
  Frame() : planes(kWidth * kHeight * 3 / 2) {
    std::mt19937 rng(1);
    for (auto& b : planes) b = static_cast<uint8_t>(16 + rng() % 220);
    source.luma = planes.data();
    source.firstChroma = planes.data() + kWidth * kHeight;
    source.secondChroma = source.firstChroma + kWidth * kHeight / 4;
    source.lumaStride = kWidth;
    source.lumaRows = kHeight;
    source.width = kWidth;
    source.height = kHeight;
  }
};

// The frame is built once and shared by every benchmark, so filling it is never timed.
const Frame& TheFrame() {
  static const Frame frame;
  return frame;
}

// Items are frames, so items per second and the fps rate counter both give frames per second.
// Bytes are what each frame writes.
void Report(benchmark::State& state, size_t bytesPerFrame) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerFrame));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: surface format, scale mode, 1 = SIMD path (0 = plain).
void BM_FrameCopy(benchmark::State& state) {
  const auto format = static_cast<uint32_t>(state.range(0));
  const auto mode = static_cast<uint32_t>(state.range(1));
  const bool simd = state.range(2) != 0;
  // Modes 3, 4 and 5 double the width, and modes 1, 2, 4 and 5 double the height. For example,
  // mode 1 writes 720x960 and mode 4 writes 1440x960.
  const int hf = (mode >= 3 && mode <= 5) ? 2 : 1, vf = (mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 2 : 1;
  const int width = kWidth * hf, height = kHeight * vf;
  const int pitch = width * PixelBytesPerPixel(format);
  // YV12 output adds half of the luma size for its two chroma planes; every other format is pitch
  // times height.
  const size_t bytes = format == FormatYv12 ? size_t(pitch) * height * 3 / 2 : size_t(pitch) * height;
  std::vector<uint8_t> out(bytes + 64);
  // The 64 spare bytes leave room to start dest at a 32-byte boundary. The offset is 0..31; an
  // address ending in 0x08 gives 24.
  uint8_t* dest = out.data() + (32 - reinterpret_cast<uintptr_t>(out.data()) % 32) % 32;
  PixelCopyState* copy = PixelCopyStateCreate();
  // The format sits in the low bits and the mode is shifted by CopyScaleShift. CopyNoMmx is added
  // only when range(2) is 0.
  const uint32_t flags = format | mode << CopyScaleShift | CopyWholePicture | (simd ? 0 : CopyNoMmx);
  for (auto _ : state) {
    PixelCopyPicture(copy, &TheFrame().source, dest, pitch, height, 0, 0, flags);
    benchmark::ClobberMemory();
  }
  PixelCopyStateDestroy(copy);
  state.SetLabel(simd ? PixelSimdName() : "plain");
  Report(state, bytes);
}

void FrameCopyArgs(benchmark::internal::Benchmark* b) {
  // The seven cases each run with simd 1 and then 0, making 14 benchmarks. The doubled modes 1 and
  // 4 are measured only for RGB32.
  const int64_t cases[][2] = {{FormatRgb32, 0}, {FormatRgb565, 0}, {FormatRgb24, 0}, {FormatYuy2, 0},
                              {FormatYv12, 0},  {FormatRgb32, 1},  {FormatRgb32, 4}};
  b->ArgNames({"format", "mode", "simd"});
  for (const auto& c : cases)
    for (int simd : {1, 0}) b->Args({c[0], c[1], simd});
}
BENCHMARK(BM_FrameCopy)->Apply(FrameCopyArgs)->Unit(benchmark::kMicrosecond);

void BM_WriteRgb32Frame(benchmark::State& state) {
  std::vector<uint8_t> out(kWidth * kHeight * 4);
  uint8_t value = 0;
  for (auto _ : state) {
    // The fill value changes every iteration, so each pass writes different bytes from the last.
    std::memset(out.data(), ++value, out.size());
    benchmark::ClobberMemory();
  }
  Report(state, out.size());
}
BENCHMARK(BM_WriteRgb32Frame)->Unit(benchmark::kMicrosecond);

#ifdef VEXO_HAVE_LIBYUV
// libyuv takes U before V; our first chroma plane is V.
void BM_LibyuvI420ToARGB(benchmark::State& state) {
  const Frame& f = TheFrame();
  std::vector<uint8_t> out(kWidth * kHeight * 4);
  for (auto _ : state) {
    // Luma stride is 720 and chroma stride 360, since each chroma plane is half the width.
    libyuv::I420ToARGB(f.source.luma, kWidth, f.source.secondChroma, kWidth / 2, f.source.firstChroma, kWidth / 2,
                       out.data(), kWidth * 4, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  Report(state, out.size());
}
BENCHMARK(BM_LibyuvI420ToARGB)->Unit(benchmark::kMicrosecond);

void BM_LibyuvI420ToRGB565(benchmark::State& state) {
  const Frame& f = TheFrame();
  std::vector<uint8_t> out(kWidth * kHeight * 2);
  for (auto _ : state) {
    libyuv::I420ToRGB565(f.source.luma, kWidth, f.source.secondChroma, kWidth / 2, f.source.firstChroma,
                         kWidth / 2, out.data(), kWidth * 2, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  Report(state, out.size());
}
BENCHMARK(BM_LibyuvI420ToRGB565)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
