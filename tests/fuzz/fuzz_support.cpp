#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "movie/movie.h"
#include "platform/platform.h"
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

std::string FuzzScratchPath(const char* name) {
  static const std::string folder = [] {
    struct stat st;
    std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/' && base == "/tmp") base = t;
    std::string pattern = base + "/vexo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string("/tmp");
    return pattern;
  }();
  return folder + "/" + name;
}

bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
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
}
