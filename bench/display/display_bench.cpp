// Frames per second and present latency of the blitting styles on the SDL2
// back-end (software renderer), against a plain path: convert into a
// buffer, update a texture, copy it and present. 720x480 frames, whole or
// with the changed areas of a typical frame (about a sixth of the picture).
// Run it inside a virtual X server (xvfb-run) or with SDL_VIDEODRIVER=dummy.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "display/display.h"
#include "pixels/pixels.h"

namespace {

constexpr int kWidth = 720, kHeight = 480;
constexpr int kMapColumns = kWidth / 16, kMapRows = kHeight / 16;

struct Picture {
  std::vector<uint8_t> planes;
  std::vector<uint8_t> map;
  PixelSource source;
  std::vector<BlitRect> rects;  // covering the changed areas
  explicit Picture(unsigned seed) {
    std::mt19937 random(seed);
    planes.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    for (auto& b : planes) b = static_cast<uint8_t>(random());
    map.assign(static_cast<size_t>(kMapColumns) * kMapRows, 0);
    // Two changed regions: a moving figure and a ticker line.
    rects = {{160, 96, 192, 160}, {0, 416, 720, 32}};
    for (const BlitRect& r : rects) {
      for (int y = r.y / 16; y < (r.y + r.height) / 16; ++y) {
        for (int x = r.x / 16; x < (r.x + r.width) / 16; ++x) map[y * kMapColumns + x] = 1;
      }
    }
    source.luma = planes.data();
    source.firstChroma = planes.data() + kWidth * kHeight;
    source.secondChroma = source.firstChroma + kWidth * kHeight / 4;
    source.lumaStride = kWidth;
    source.lumaRows = kHeight;
    source.width = source.outputWidth = kWidth;
    source.height = source.outputHeight = kHeight;
    source.changeMap = map.data();
    source.mapColumns = kMapColumns;
    source.blockCount = kMapColumns * kMapRows;
  }
};

// Two pictures, shown in turn: a frame equal to the last one would let the
// back-end skip its present.
Picture& TestPicture(int which = 0) {
  static Picture pictures[2] = {Picture(7), Picture(8)};
  return pictures[which & 1];
}

bool StartDisplay() {
  static bool ok = [] {
    setenv("SDL_RENDER_DRIVER", "software", 0);
    // As the back-end does: the window surface reaches the server without
    // an OpenGL texture, for the plain path too, whichever runs first.
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
    PlatformSetDisplayOps(&SdlDisplayOps());
    return true;
  }();
  return ok;
}

DisplayWindow* BenchWindow() {
  static DisplayWindow* window = [] {
    DisplayWindow* w = PlatformDisplay().windowCreate("display bench", kWidth, kHeight, 0);
    if (w) {
      PlatformDisplay().windowPlace(w, 0, 0, kWidth, kHeight);
      PlatformDisplay().windowShow(w, 1);
    }
    return w;
  }();
  return window;
}

void ReportLatency(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["present_p50_us"] = micros[micros.size() / 2];
  state.counters["present_p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Plain path: convert into a buffer, update a streaming texture, copy it,
// present.
void BM_Baseline(benchmark::State& state) {
  StartDisplay();
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no SDL video");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("baseline", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
               : nullptr;
  if (!texture) {
    state.SkipWithError("no renderer");
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
  std::vector<double> latency;
  int frame = 0;
  for (auto _ : state) {
    PixelCopyPicture(nullptr, &TestPicture(++frame).source, buffer.data(), kWidth * 4, kHeight, 0, 0,
                     FormatRgb32 | CopyWholePicture);
    auto start = Clock::now();
    SDL_UpdateTexture(texture, nullptr, buffer.data(), kWidth * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    latency.push_back(Since(start));
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, latency);
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

// One style: lock, copy, unlock, blit. range(0) = style, range(1) = 1 for
// the changed rectangles only.
void BM_Style(benchmark::State& state) {
  StartDisplay();
  DisplayWindow* window = BenchWindow();
  uint32_t style = static_cast<uint32_t>(state.range(0));
  bool changed = state.range(1) != 0;
  BlitBuffer* b = window ? BlitBufferOpen(window, kWidth, kHeight, style) : nullptr;
  if (!b) {
    state.SkipWithError(BlitBufferGetError());
    return;
  }
  // The first frame is whole; the measured ones convert what changed.
  BlitBufferLock(b);
  PixelCopyPicture(nullptr, &TestPicture().source, b->bits, b->pitch, b->height, 0, 0, (b->flags & 15) | CopyWholePicture);
  BlitBufferUnlock(b);
  BlitBufferBlit(b, nullptr, 1);
  std::vector<double> latency;
  uint32_t whole = changed ? 0 : CopyWholePicture;
  int frame = 0;
  for (auto _ : state) {
    Picture& picture = TestPicture(++frame);
    if (!BlitBufferLock(b)) {
      state.SkipWithError("lock failed");
      break;
    }
    PixelCopyPicture(nullptr, &picture.source, b->bits, b->pitch, b->height, 0, 0, (b->flags & 15) | whole);
    auto start = Clock::now();
    BlitBufferUnlock(b);  // direct styles present here
    if (b->flags & BlitDirect) {
      // The engine gives a direct style no rectangles to blit.
    } else if (changed) {
      BlitBufferBlit(b, picture.rects.data(), static_cast<int32_t>(picture.rects.size()));
    } else {
      BlitBufferBlit(b, nullptr, 1);
    }
    latency.push_back(Since(start));
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, latency);
  BlitBufferClose(b);
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Style)
    ->ArgNames({"style", "changed"})
    ->ArgsProduct({{1, 2, 9, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
