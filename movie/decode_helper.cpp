// The second decoding thread a movie may be given (MovieSetDecodeThreads):
// one long-lived thread that takes one plane per frame, with its own value
// stream storage, woken and waited for through a mutex and two condition
// variables. The decoded pictures are the same with or without it.
#include <condition_variable>
#include <mutex>
#include <new>

#include "movie/movie.h"
#include "platform/platform.h"
#include "video/video.h"

struct MovieDecodeHelper {
  std::mutex mutex;
  std::condition_variable wake, done;
  void (*task)(void*) = nullptr;  // the plane in hand; null when idle
  void* argument = nullptr;
  bool quit = false;
  PlatformThread* thread = nullptr;
  VideoHelperThread hook{};
  ValueStreamStorage* streams = nullptr;
  void* record = nullptr;
  uint8_t* areas[9] = {};
};

namespace {

void HelperMain(void* self) {
  auto* h = static_cast<MovieDecodeHelper*>(self);
  std::unique_lock<std::mutex> lock(h->mutex);
  for (;;) {
    h->wake.wait(lock, [h] { return h->task != nullptr || h->quit; });
    if (h->task == nullptr) return;  // asked to quit while idle
    void (*task)(void*) = h->task;
    void* argument = h->argument;
    lock.unlock();
    task(argument);
    lock.lock();
    h->task = nullptr;
    h->done.notify_one();
  }
}

bool HelperStart(void* context, void (*task)(void*), void* argument) {
  auto* h = static_cast<MovieDecodeHelper*>(context);
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    h->task = task;
    h->argument = argument;
  }
  h->wake.notify_one();
  return true;
}

void HelperWait(void* context) {
  auto* h = static_cast<MovieDecodeHelper*>(context);
  std::unique_lock<std::mutex> lock(h->mutex);
  h->done.wait(lock, [h] { return h->task == nullptr; });
}

void HelperDestroy(MovieDecodeHelper* h) {
  if (h == nullptr) return;
  if (h->thread != nullptr) {
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      h->quit = true;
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
