// The second decoding thread a movie may be given (MovieSetDecodeThreads):
// one long-lived thread that takes one plane per frame, with its own value
// stream storage. The decoded pictures are the same with or without it.
//
// Each side first polls for the other for a short while and only then
// sleeps on a condition variable: waking a sleeping thread costs tens to
// hundreds of microseconds on virtual machines, as much as the helper's
// plane takes, and a frame needs two hand-overs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "movie/movie.h"
#include "platform/platform.h"
#include "video/video.h"

struct MovieDecodeHelper {
  std::mutex mutex;
  std::condition_variable wake, done;
  // The plane in hand, null when idle; set and cleared under the mutex so a
  // sleeper cannot miss it, read without it while polling.
  std::atomic<void (*)(void*)> task{nullptr};
  void* argument = nullptr;  // written before task is set
  std::atomic<bool> quit{false};
  PlatformThread* thread = nullptr;
  VideoHelperThread hook{};
  ValueStreamStorage* streams = nullptr;
  void* record = nullptr;
  uint8_t* areas[9] = {};
};

namespace {

// How long each side polls before it sleeps. The caller waits at most one
// plane's time, idle anyway; the helper keeps polling about as long as a
// decoding loop needs between frames, which a player showing frames on a
// clock does not spend polling.
constexpr std::chrono::microseconds kCallerPoll{4000};
constexpr std::chrono::microseconds kHelperPoll{300};

// True once ready() holds, false after `limit` without it. Yields the
// processor between looks, so a thread that needs this core gets it.
template <typename Ready>
bool PollFor(Ready ready, std::chrono::microseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
}

void HelperMain(void* self) {
  auto* h = static_cast<MovieDecodeHelper*>(self);
  const auto called = [h] {
    return h->task.load(std::memory_order_acquire) != nullptr || h->quit.load(std::memory_order_acquire);
  };
  for (;;) {
    if (!PollFor(called, kHelperPoll)) {
      std::unique_lock<std::mutex> lock(h->mutex);
      h->wake.wait(lock, called);
    }
    void (*task)(void*) = h->task.load(std::memory_order_acquire);
    if (task == nullptr) return;  // asked to quit while idle
    task(h->argument);
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      h->task.store(nullptr, std::memory_order_release);
    }
    h->done.notify_one();
  }
}

bool HelperStart(void* context, void (*task)(void*), void* argument) {
  auto* h = static_cast<MovieDecodeHelper*>(context);
  h->argument = argument;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    h->task.store(task, std::memory_order_release);
  }
  h->wake.notify_one();
  return true;
}

void HelperWait(void* context) {
  auto* h = static_cast<MovieDecodeHelper*>(context);
  const auto finished = [h] { return h->task.load(std::memory_order_acquire) == nullptr; };
  if (PollFor(finished, kCallerPoll)) return;
  std::unique_lock<std::mutex> lock(h->mutex);
  h->done.wait(lock, finished);
}

void HelperDestroy(MovieDecodeHelper* h) {
  if (h == nullptr) return;
  if (h->thread != nullptr) {
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      h->quit.store(true, std::memory_order_release);
    }
    h->wake.notify_one();
    ThreadJoin(h->thread);
  }
  for (uint8_t* area : h->areas) MemFree(area);
  MemFree(h->record);
  delete h;
}

MovieDecodeHelper* HelperCreate(uint32_t lumaStride) {
  auto* h = new (std::nothrow) MovieDecodeHelper;
  if (h == nullptr) return nullptr;
  uint32_t sizes[9];
  ValueStreamStorageSizes(lumaStride, sizes);
  bool ok = (h->record = MemAlloc(ValueStreamStorageRecordBytes())) != nullptr;
  for (int i = 0; i < 9 && ok; ++i) ok = (h->areas[i] = static_cast<uint8_t*>(MemAlloc(sizes[i]))) != nullptr;
  if (ok) h->streams = ValueStreamStorageInit(h->record, h->areas, lumaStride);
  if (ok) h->thread = ThreadStart(HelperMain, h);
  if (h->streams == nullptr || h->thread == nullptr) {
    HelperDestroy(h);
    return nullptr;
  }
  h->hook = {HelperStart, HelperWait, h};
  return h;
}

}  // namespace

uint32_t MovieSetDecodeThreads(Movie* m, uint32_t threads) {
  if (m == nullptr) return 0;
  if (threads < 2) {
    HelperDestroy(m->decodeHelper);
    m->decodeHelper = nullptr;
  } else if (m->decodeHelper == nullptr) {
    m->decodeHelper = HelperCreate(m->lumaStride);
  }
  return m->decodeHelper != nullptr ? 2 : 1;
}

void MovieDecodeHelperLend(const Movie* m, VideoFrameInput& in) {
  if (m->decodeHelper == nullptr) return;
  in.helper = &m->decodeHelper->hook;
  in.helperStreams = m->decodeHelper->streams;
}
