// The second decoding thread a movie may be given (MovieSetDecodeThreads):
// one long-lived thread that draws the rows of the planes the calling thread
// parses, handed over through its area. The decoded pictures are the same
// with or without it.
//
// The calling thread never waits for it: a frame's rows are drawn by
// whichever thread gets to them, so a helper the system has not scheduled
// in time costs the frame nothing but its help. Between calls it polls for
// a short while and only then sleeps on a condition variable: waking a
// sleeping thread costs tens to hundreds of microseconds on virtual machines.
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
  std::condition_variable wake;
  // Calls asked for; the helper runs the task whenever this moved past the
  // count it last began. A call asked for while the last one still runs is
  // served by one more run. Raised under the mutex, so a sleeper cannot miss
  // it; read without it while polling.
  std::atomic<uint32_t> asked{0};
  // The same task and argument at every call of a movie; atomic as a call
  // may store them while the helper reads them.
  std::atomic<void (*)(void*)> task{nullptr};
  std::atomic<void*> argument{nullptr};
  std::atomic<bool> quit{false};
  PlatformThread* thread = nullptr;
  VideoHelperThread hook{};
  void* memory = nullptr;
  VideoHelperArea* area = nullptr;
};

namespace {

// How long the helper polls for the next call before it sleeps: about as
// long as a decoding loop needs between frames, which a player showing
// frames on a clock does not spend polling.
constexpr std::chrono::microseconds kHelperPoll{300};

// True once ready() holds, false after `limit` without it. Spins between
// looks and yields the processor only every 50 us: a thread that yields may
// lose its processor for a whole time slice to any other runnable thread,
// however low its priority.
template <typename Ready>
bool PollFor(Ready ready, std::chrono::microseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto yielded = start;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      ThreadSpinPause();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= limit) return false;
    if (now - yielded >= std::chrono::microseconds(50)) {
      std::this_thread::yield();
      yielded = now;
    }
  }
}

void HelperMain(void* self) {
  auto* h = static_cast<MovieDecodeHelper*>(self);
  uint32_t begun = 0;
  const auto called = [h, &begun] {
    return h->asked.load(std::memory_order_acquire) != begun || h->quit.load(std::memory_order_acquire);
  };
  for (;;) {
    if (!PollFor(called, kHelperPoll)) {
      std::unique_lock<std::mutex> lock(h->mutex);
      h->wake.wait(lock, called);
    }
    if (h->quit.load(std::memory_order_acquire)) return;
    begun = h->asked.load(std::memory_order_acquire);
    h->task.load(std::memory_order_relaxed)(h->argument.load(std::memory_order_relaxed));
  }
}

bool HelperStart(void* context, void (*task)(void*), void* argument) {
  auto* h = static_cast<MovieDecodeHelper*>(context);
  h->task.store(task, std::memory_order_relaxed);
  h->argument.store(argument, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    h->asked.fetch_add(1, std::memory_order_release);
  }
  h->wake.notify_one();
  return true;
}

// Joins the thread (its last call finished) before the area goes.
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
  MemFree(h->memory);
  delete h;
}

MovieDecodeHelper* HelperCreate(uint32_t lumaStride, uint32_t lumaRows) {
  auto* h = new (std::nothrow) MovieDecodeHelper;
  if (h == nullptr) return nullptr;
  h->memory = MemAlloc(VideoHelperAreaBytes(lumaStride, lumaRows));
  if (h->memory != nullptr) h->area = VideoHelperAreaInit(h->memory, lumaStride, lumaRows);
  if (h->area != nullptr) h->thread = ThreadStart(HelperMain, h);
  if (h->area == nullptr || h->thread == nullptr) {
    HelperDestroy(h);
    return nullptr;
  }
  h->hook = {HelperStart, h};
  return h;
}

}  // namespace

uint32_t MovieSetDecodeThreads(Movie* m, uint32_t threads) {
  if (m == nullptr) return 0;
  if (threads < 2) {
    HelperDestroy(m->decodeHelper);
    m->decodeHelper = nullptr;
  } else if (m->decodeHelper == nullptr) {
    m->decodeHelper = HelperCreate(m->lumaStride, m->lumaRows);
  }
  return m->decodeHelper != nullptr ? 2 : 1;
}

void MovieDecodeHelperLend(const Movie* m, VideoFrameInput& in) {
  if (m->decodeHelper == nullptr) return;
  in.helper = &m->decodeHelper->hook;
  in.helperArea = m->decodeHelper->area;
}
