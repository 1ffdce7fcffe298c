// Engine costs: opening a 720x480 movie (file and memory), delivering
// packets through the ring against a plain memcpy of the same bytes, and
// the changed-rectangle search.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "movie/movie.h"
#include "tests/fixtures/vxm_builder.h"

namespace {

// 300 frames of about 12 KB (about 3 Mbit/s at 30 fps), one key frame a second.
const std::vector<uint8_t>& Movie720() {
  // The lambda runs once, on first use, and every benchmark in the process shares the bytes it
  // built. The fixed seed 1 makes every run build the same movie.
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(1);
    VxmBuilder b;
    b.width = 720;
    b.height = 480;
    b.rateNumerator = 30;
    // The first argument is true on frames 0, 30, 60 … 270, which gives ten of them over 300
    // frames. The second argument is drawn from 8000 to 15999, averaging about 12000.
    for (int i = 0; i < 300; ++i) b.addFrame(i % 30 == 0, 8000 + rng() % 8000);
    return b.build();
  }();
  return bytes;
}

const std::string& Movie720Path() {
  static const std::string path = [] {
    // mkstemp replaces the six X in name in place. Afterwards name holds the path of the created
    // file, which is what gets returned.
    char name[] = "/tmp/vexo_bench_XXXXXX";
    const int fd = mkstemp(name);
    const auto& m = Movie720();
    // A failed create, or a write shorter than the movie, aborts the process. Otherwise the file
    // benchmarks would open a missing or truncated movie.
    if (fd < 0 || write(fd, m.data(), m.size()) != ssize_t(m.size())) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

void BM_OpenClose720x480File(benchmark::State& state) {
  const std::string& path = Movie720Path();
  uint32_t memory = 0;
  for (auto _ : state) {
    Movie* m = MovieOpen(path.c_str(), OpenNoReadThread);
    if (m == nullptr) state.SkipWithError(MovieGetLastError());
    memory = m->memoryTotal;
    MovieClose(m);
  }
  // Only the memoryTotal of the last iteration's open is reported; every iteration opens the same
  // file.
  state.counters["memoryTotal"] = memory;
}
BENCHMARK(BM_OpenClose720x480File)->Unit(benchmark::kMicrosecond);

void BM_OpenClose720x480Memory(benchmark::State& state) {
  const auto& bytes = Movie720();
  for (auto _ : state) {
    Movie* m = MovieOpen(bytes.data(), OpenFromMemory);
    // DoNotOptimize keeps the compiler from treating the open as unused.
    benchmark::DoNotOptimize(m);
    MovieClose(m);
  }
}
BENCHMARK(BM_OpenClose720x480Memory)->Unit(benchmark::kMicrosecond);

// Every packet of the movie through the ring (idle reads from the owner's
// thread, as MovieWait does), against copying the same bytes from memory.
void BM_RingDeliversAllPackets(benchmark::State& state) {
  const std::string& path = Movie720Path();
  // The size is set before the open that passes OpenReadBufferSize. The registered arguments are
  // 64 KiB and 1 MiB.
  MovieSetOpenBufferSize(int32_t(state.range(0)));
  Movie* m = MovieOpen(path.c_str(), OpenNoReadThread | OpenReadBufferSize);
  if (m == nullptr) {
    state.SkipWithError(MovieGetLastError());
    return;
  }
  for (auto _ : state) {
    for (uint32_t n = 0; n < m->frameCount; ++n) {
      // Each of the frameCount steps calls idleRead once, then advances with MovieNextFrame.
      m->reader.idleRead(&m->reader);
      MovieNextFrame(m);
      benchmark::DoNotOptimize(m->packet);
    }
  }
  // Each pass counts the whole file size, headers included. That matches the bytes
  // BM_MemcpySameBytes copies, so the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Movie720().size()));
  MovieClose(m);
}
BENCHMARK(BM_RingDeliversAllPackets)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  const auto& bytes = Movie720();
  std::vector<uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    // ClobberMemory makes the copied bytes count as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

void BM_ChangedRects720x480(benchmark::State& state) {
  const auto& bytes = Movie720();
  Movie* m = MovieOpen(bytes.data(), OpenFromMemory);
  std::mt19937 rng(5);
  // There are sixteen maps of one byte per block, starting at zero. range(0) random positions are
  // set to 1 in each map; repeats can hit the same block, so a map holds at most that many changed
  // blocks.
  std::vector<std::vector<uint8_t>> maps(16, std::vector<uint8_t>(m->blockCount));
  for (auto& map : maps)
    for (int k = 0; k < int(state.range(0)); ++k) map[rng() % map.size()] = 1;
  size_t i = 0;
  for (auto _ : state) {
    // Cycling through the prebuilt maps keeps map building out of the timing and varies the
    // pattern between iterations.
    std::memcpy(m->changeMap, maps[i++ % maps.size()].data(), m->blockCount);
    // This is reset together with the new map on every iteration, so the count left by the
    // previous call is not kept.
    m->changedRectCount = -1;
    benchmark::DoNotOptimize(MovieGetChangedRects(m, 0));
  }
  MovieClose(m);
}
BENCHMARK(BM_ChangedRects720x480)->Arg(10)->Arg(200)->Arg(1350);

}  // namespace

BENCHMARK_MAIN();
