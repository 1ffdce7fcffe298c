#include "tests/fuzz/fuzz_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "tests/fuzz/fuzz_targets.h"
#include "video/video.h"

void FuzzResetEnginePending() {
  MovieSetOpenRate(-1, -1);
  MovieSetOpenTrack(-1);
  MovieSetOpenReadSpeed(-1);
  MovieSetOpenBufferSize(-1);
}

namespace {

// One watch at a time; the engine's background thread may allocate too, so
// the counters are guarded.
struct WatchState {
  std::mutex mutex;
  std::unordered_map<void*, size_t> sizes;
  uint64_t liveBytes = 0, peakBytes = 0, largest = 0, refuseAbove = 0;
};
WatchState* gWatch = nullptr;

void* WatchAllocate(size_t bytes) {
  WatchState& w = *gWatch;
  std::lock_guard<std::mutex> lock(w.mutex);
  if (bytes > w.largest) w.largest = bytes;
  if (bytes > w.refuseAbove) return reinterpret_cast<void*>(-1);
  void* p = std::malloc(bytes);
  if (p == nullptr) return reinterpret_cast<void*>(-1);
  w.sizes[p] = bytes;
  w.liveBytes += bytes;
  if (w.liveBytes > w.peakBytes) w.peakBytes = w.liveBytes;
  return p;
}

// Blocks made under a watch may be released after it ended.
void WatchRelease(void* block) {
  if (WatchState* w = gWatch) {
    std::lock_guard<std::mutex> lock(w->mutex);
    auto it = w->sizes.find(block);
    if (it != w->sizes.end()) {
      w->liveBytes -= it->second;
      w->sizes.erase(it);
    }
  }
  std::free(block);
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

FuzzAllocationWatch::FuzzAllocationWatch(uint64_t refuseAbove) {
  gWatch = new WatchState;
  gWatch->refuseAbove = refuseAbove;
  MemSetAllocator(&WatchAllocate, &WatchRelease);
}

FuzzAllocationWatch::~FuzzAllocationWatch() {
  MemSetAllocator(nullptr, nullptr);
  WatchState* w = gWatch;
  gWatch = nullptr;
  delete w;
}

int FuzzAllocationWatch::Live() const {
  std::lock_guard<std::mutex> lock(gWatch->mutex);
  return int(gWatch->sizes.size());
}
uint64_t FuzzAllocationWatch::PeakBytes() const {
  std::lock_guard<std::mutex> lock(gWatch->mutex);
  return gWatch->peakBytes;
}
uint64_t FuzzAllocationWatch::LargestRequest() const {
  std::lock_guard<std::mutex> lock(gWatch->mutex);
  return gWatch->largest;
}

uint64_t FuzzOpenMemoryBound(const uint8_t* bytes, size_t size) {
  // Fixed costs: history rings, the copy's scratch, a pending read buffer of
  // up to 1 MiB, rounding of every piece.
  uint64_t bound = (uint64_t(4) << 20) + 8 * uint64_t(size);
  if (size < kMovieHeaderBytes) return bound;
  const uint64_t width = Le32(bytes + 20), height = Le32(bytes + 24);
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return bound;
  const uint64_t chromaStride = ((width + 1) / 2 + 7) / 8 * 8, chromaRows = ((height + 1) / 2 + 7) / 8 * 8;
  const uint64_t lumaBytes = 4 * chromaStride * chromaRows;
  // Two pictures of luma and two chroma planes, two alpha planes, the map.
  bound += 2 * (lumaBytes + 2 * chromaStride * chromaRows) + 2 * lumaBytes + lumaBytes / 256;
  uint32_t areas[9];
  ValueStreamStorageSizes(uint32_t(2 * chromaStride), areas);
  for (uint32_t a : areas) bound += a;
  bound += 64 * 2 * chromaStride * 4;  // line-doubling rows of the widest format
  return bound;
}

namespace {

// The scratch folder and the files made in it, removed when the process ends.
struct Scratch {
  std::string folder;
  std::vector<std::string> files;
  std::mutex mutex;
};

Scratch& ScratchState() {
  static Scratch* scratch = [] {
    auto* s = new Scratch;
#ifdef _WIN32
    // The replay under Wine: the system's temporary folder, a name of its own.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 16 && s->folder.empty() && !error; ++attempt) {
      const std::filesystem::path folder = base / ("vexo-fuzz-" + std::to_string(std::random_device{}()));
      if (std::filesystem::create_directory(folder, error)) s->folder = folder.generic_string();
    }
#else
    struct stat st;
    std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/vexo-fuzz-XXXXXX";
    s->folder = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
    std::atexit([] {
      Scratch& z = ScratchState();
      std::error_code ignored;
      for (const std::string& f : z.files) std::filesystem::remove(f, ignored);
      // The profile writer may leave its temporary file only on a crash.
      if (!z.folder.empty()) std::filesystem::remove(z.folder, ignored);
    });
    return s;
  }();
  return *scratch;
}

}  // namespace

std::string FuzzScratchPath(const char* name) {
  Scratch& s = ScratchState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string path = (s.folder.empty() ? std::string("/tmp") : s.folder) + "/" + name;
  if (std::find(s.files.begin(), s.files.end(), path) == s.files.end()) s.files.push_back(path);
  return path;
}

bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
#ifdef _WIN32
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  return done == size;
#endif
}

// ----------------------------------------------------------- sound output

namespace {

// Back-end words: [0] the chunk, [1] its size in device bytes, [2] paused,
// [3] a chunk is granted and not yet committed, [4] chunks queued, [5] the
// time the oldest queued chunk started playing. Like a real device it holds
// four chunks of a tenth of a second and plays them in real time, so a pump
// that fills every free chunk comes to an end.
uint8_t* ChunkOf(const SoundOutput* o) { return reinterpret_cast<uint8_t*>(o->backend[0]); }

uint32_t FakeReady(SoundOutput* o) {
  if (o->enabled == 0 || o->backend[2] != 0 || o->backend[3] != 0) return 0;
  const uint32_t now = TimerRead();
  const uint32_t played = (now - uint32_t(o->backend[5])) / 100;
  if (played != 0) {
    o->backend[4] = o->backend[4] > played ? o->backend[4] - played : 0;
    o->backend[5] = now;
  }
  return o->backend[4] < 4 ? 1 : 0;
}

uint32_t FakeGetChunk(SoundOutput* o, void** address, uint32_t* bytes) {
  if (FakeReady(o) == 0) return 0;
  *address = ChunkOf(o);
  *bytes = uint32_t(o->backend[1]);
  o->backend[3] = 1;
  return 1;
}

uint32_t FakeCommit(SoundOutput* o, uint32_t bytes) {
  FuzzCheck(o->backend[3] == 1, "sound: a commit follows a granted chunk");
  FuzzCheck(bytes <= o->backend[1], "sound: a commit fits its chunk");
  o->backend[3] = 0;
  if (o->backend[4]++ == 0) o->backend[5] = TimerRead();
  return 1;
}

uint32_t FakeSetValue(SoundOutput*, uint32_t) { return 0; }

uint32_t FakePause(SoundOutput* o, uint32_t pause) {
  o->backend[2] = pause != 0 ? 1 : 0;
  return uint32_t(o->backend[2]);
}

uint32_t FakeEnable(SoundOutput* o, uint32_t on) {
  o->enabled = on != 0 ? 1 : 0;
  o->backend[3] = 0;
  o->backend[4] = 0;
  return o->enabled;
}

void FakeClose(SoundOutput* o) {
  delete[] ChunkOf(o);
  o->backend[0] = 0;
  o->enabled = 0;
}

SoundOpenFunction FakeSystem(void*) { return &FuzzSoundOpen; }

}  // namespace

uint32_t FuzzSoundOpen(SoundOutput* o, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                       uint32_t, Movie*) {
  if (sampleRate < kSoundMinRate || sampleRate > kSoundMaxRate || (channels != 1 && channels != 2) ||
      (bitsPerSample != 8 && bitsPerSample != 16))
    return 0;
  *o = SoundOutput{};
  o->SoundReady = &FakeReady;
  o->SoundGetChunk = &FakeGetChunk;
  o->SoundCommit = &FakeCommit;
  o->SoundSetVolume = &FakeSetValue;
  o->SoundSetPan = &FakeSetValue;
  o->SoundPause = &FakePause;
  o->SoundEnable = &FakeEnable;
  o->SoundClose = &FakeClose;
  // A tenth of a second per chunk, in whole sample frames.
  const uint32_t frame = 2 * channels;
  o->chunkSourceBytes = std::max<uint32_t>(sampleRate / 10, 16) * frame;
  const uint32_t deviceBytes = o->chunkSourceBytes / 16 * bitsPerSample;
  o->backend[0] = reinterpret_cast<uintptr_t>(new uint8_t[deviceBytes]);
  o->backend[1] = deviceBytes;
  o->enabled = 1;
  o->latencyMs = 100;
  o->sampleRate = sampleRate;
  o->bitsPerSample = bitsPerSample;
  o->channels = channels;
  return 1;
}

void FuzzInstallSound() {
  static const bool installed = MovieSetSoundSystem(&FakeSystem, nullptr) != 0;
  (void)installed;
}
