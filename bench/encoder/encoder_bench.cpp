// Encoder speed: the motion search's sums of absolute differences per
// variant, and whole 720x480 demo frames (key and inter) per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "encoder/encoder.h"
#include "encoder/sad.h"

namespace {

void BM_Sad16x16(benchmark::State& state) {
  const SadFunctions& f = SadVariant(int(state.range(0)));
  state.SetLabel(SadVariantName(int(state.range(0))));
  std::vector<uint8_t> a(64 * 64), b(64 * 64);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = uint8_t(i * 7);
    b[i] = uint8_t(i * 13 + 5);
  }
  uint32_t sum = 0;
  for (auto _ : state) {
    // Sixteen SADs per iteration, one for each horizontal offset dx of 0 to 15 in b against a
    // fixed block at a + 1. With a stride of 64, the widest reach (column 15 + 15) stays inside
    // the 64x64 buffers. The count of 16 matches SetItemsProcessed below.
    for (int dx = 0; dx < 16; ++dx) sum += f.sad16x16(a.data() + 1, 64, b.data() + dx, 64);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
// Registers one run per variant index, from 0 to SadVariantCount() - 1.
BENCHMARK(BM_Sad16x16)->DenseRange(0, SadVariantCount() - 1);

// Encodes demo frames at a quality; reports frames per second.
void BM_EncodeFrame(benchmark::State& state) {
  const double quality = double(state.range(0));
  const bool key = state.range(1) != 0;
  VideoEncoderConfig config;
  config.width = 720;
  config.height = 480;
  VideoEncoder* enc = VideoEncoderOpen(config);
  // The two rendered frames are encoded in turn, so consecutive inputs differ.
  Picture frames[2];
  for (int i = 0; i < 2; ++i) {
    PictureResize(&frames[i], 720, 480);
    DemoRenderFrame(uint32_t(i), 30000, &frames[i]);
  }
  std::vector<uint8_t> out;
  VideoFrameParams params = VideoParamsForQuality(quality);
  int n = 0;
  for (auto _ : state) {
    const Picture& p = frames[n++ & 1];
    VideoSource src{p.y.data(), p.u.data(), p.v.data(), nullptr, 720, 360, 0};
    params.key = key;
    out.clear();
    VideoEncodeFrame(enc, src, params, &out);
    VideoEncoderCommit(enc);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // out is cleared before every encode, so this is the size of the last frame only.
  state.counters["bytes"] = double(out.size());
  VideoEncoderClose(enc);
}
// Arguments are quality and key: three inter qualities, plus key frames at 60.
BENCHMARK(BM_EncodeFrame)->Args({30, 0})->Args({60, 0})->Args({85, 0})->Args({60, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
