// The input channel: a ring of 4096-byte blocks that idle reads fill from
// the owner's thread or the background thread, packets delivered from the
// ring or read directly, skips inside the ring, seeks, the simulated read
// speed and the read statistics.
//
// Locking: usersLock counts foreground holders, idleLock an idle read in
// progress; both change only by atomic increment and decrement. A
// foreground operation increments usersLock and waits until idleLock is 0;
// an idle read increments both and goes on only when both then read 1, so
// it never waits. The ring itself is a single-producer single-consumer
// queue: the idle read writes a block and then publishes it by adding to
// fill; the consumer copies bytes out and then returns the room by adding
// to free. fill and free are only ever changed atomically, so the
// consumer's lock-free path cannot lose an update of the idle read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "movie/movie.h"
#include "movie/movie_internal.h"

namespace {

void ReaderLock(MovieReader* r) {
  AtomicAdd<uint8_t>(r->usersLock, 1);
  while (AtomicLoad(r->idleLock) != 0) {
    PlatformSleep(0);
    if (r->owner != nullptr) MovieService(r->owner);
  }
}

void ReaderUnlock(MovieReader* r) { AtomicSub<uint8_t>(r->usersLock, 1); }

bool ReaderTryIdleLock(MovieReader* r) {
  AtomicAdd<uint8_t>(r->idleLock, 1);
  AtomicAdd<uint8_t>(r->usersLock, 1);
  if (AtomicLoad(r->idleLock) == 1 && AtomicLoad(r->usersLock) == 1) return true;
  AtomicSub<uint8_t>(r->usersLock, 1);
  AtomicSub<uint8_t>(r->idleLock, 1);
  return false;
}

void ReaderIdleUnlock(MovieReader* r) {
  AtomicSub<uint8_t>(r->usersLock, 1);
  AtomicSub<uint8_t>(r->idleLock, 1);
}

// Reads until `size` bytes arrived or the file ends or fails: a POSIX read
// may legitimately return fewer bytes than asked. Returns the bytes read.
uint32_t ReaderFileRead(MovieReader* r, void* destination, uint32_t size) {
  uint32_t got = 0;
  while (got < size) {
    const int64_t n = FileRead(r->file, static_cast<uint8_t*>(destination) + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  AtomicAdd<uint64_t>(r->totalBytesRead, got);
  return got;
}

bool ReaderSeek(MovieReader* r, uint32_t position) {
  return FileSeek(r->file, r->baseOffset + position, SeekFrom::Begin) >= 0;
}

// Holds reading back to the simulated speed after n bytes that started at
// `start`. The debt may go negative: a read slower than the simulated speed
// lets later reads catch up. Sleeps for the debt rather than spinning.
void ReaderThrottle(MovieReader* r, uint32_t n, uint32_t start) {
  if (r->simulatedSpeed == 0) return;
  uint32_t d = TimerRead();
  const int64_t allowed = int64_t(uint64_t(n) * 1000 / r->simulatedSpeed);
  int64_t debt = int64_t(r->speedDebt) + int32_t(start - d) + allowed;
  while (debt > 0) {
    PlatformSleep(static_cast<uint32_t>(std::min<int64_t>(debt, 1000)));
    const uint32_t now = TimerRead();
    debt -= int32_t(now - d);
    d = now;
  }
  r->speedDebt = int32_t(std::max<int64_t>(debt, INT32_MIN));
}

uint32_t Remaining(uint32_t end, uint32_t position) { return end > position ? end - position : 0; }

int64_t ReaderRead(MovieReader* r, int64_t position, void* destination, uint32_t size) {
  ReaderLock(r);
  int64_t result = 0;
  if (position != -1 && uint32_t(position) != r->filePos) {
    if (!ReaderSeek(r, uint32_t(position))) {
      ReaderUnlock(r);
      return 0;
    }
    r->filePos = uint32_t(position);
  }
  const uint32_t t = TimerRead();
  const uint32_t got = ReaderFileRead(r, destination, size);
  AtomicAdd<uint32_t>(r->totalReadTime, TimerRead() - t);
  r->filePos += got;
  r->consumerPos = r->filePos;
  AtomicStore(r->usable, std::min(r->bufferSize, Remaining(AtomicLoad(r->streamEnd), r->filePos)));
  result = got;
  ReaderUnlock(r);
  return result;
}

// Takes up to `size` bytes from the ring into destination; returns how many.
uint32_t ReaderTakeFromRing(MovieReader* r, uint8_t* destination, uint32_t size) {
  const uint32_t take = std::min(AtomicLoad(r->fill), size);
  if (take == 0) return 0;
  const uint32_t first = std::min<uint32_t>(take, uint32_t(r->bufferEnd - r->readPtr));
  std::memcpy(destination, r->readPtr, first);
  std::memcpy(destination + first, r->bufferStart, take - first);
  r->readPtr += take;
  if (r->readPtr >= r->bufferEnd) r->readPtr -= r->bufferSize;
  r->consumerPos += take;
  AtomicSub(r->fill, take);
  AtomicAdd(r->free, take);
  return take;
}

uint32_t ReaderReadFrame(MovieReader* r, uint32_t frame, int64_t position, void* destination, uint32_t size) {
  if (AtomicLoad(r->failed) != 0) return 0;
  const uint32_t t0 = TimerRead();
  bool locked = false;
  if (position != -1 && uint32_t(position) != r->consumerPos) {
    ReaderLock(r);
    locked = true;
    const uint32_t target = uint32_t(position);
    if (target > r->consumerPos && target <= r->filePos) {
      // Skip forward inside the ring: the skipped bytes become free room.
      const uint32_t skip = target - r->consumerPos;
      r->consumerPos = target;
      r->readPtr += skip;
      if (r->readPtr >= r->bufferEnd) r->readPtr -= r->bufferSize;
      AtomicSub(r->fill, skip);
      AtomicAdd(r->free, skip);
    } else {
      if (!ReaderSeek(r, target)) AtomicStore<uint32_t>(r->failed, 1);
      r->filePos = r->consumerPos = target;
      AtomicStore(r->free, r->bufferSize);
      AtomicStore<uint32_t>(r->fill, 0);
      r->readPtr = r->writePtr = r->bufferStart;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  while (AtomicLoad(r->failed) == 0) {
    delivered += ReaderTakeFromRing(r, out + delivered, size - delivered);
    if (delivered == size) break;
    if (locked) {
      // The ring is empty and the idle read is kept out: read the rest
      // straight into the destination.
      const uint32_t t = TimerRead();
      const uint32_t want = size - delivered;
      const uint32_t got = ReaderFileRead(r, out + delivered, want);
      if (got < want) AtomicStore<uint32_t>(r->failed, 1);
      r->filePos += got;
      r->consumerPos = r->filePos;
      delivered += got;
      ReaderThrottle(r, got, t);
      AtomicAdd<uint32_t>(r->totalReadTime, TimerRead() - t);
      break;
    }
    ReaderLock(r);
    locked = true;
  }
  r->readTime += TimerRead() - t0;
  uint32_t usable = std::min(Remaining(AtomicLoad(r->streamEnd), r->consumerPos), r->bufferSize);
  const uint32_t fill = AtomicLoad(r->fill);
  if (uint64_t(usable) < uint64_t(fill) + kReaderBlock) usable = fill;
  AtomicStore(r->usable, usable);
  if (locked) ReaderUnlock(r);
  return delivered;
}

uint32_t ReaderRoundSize(MovieReader* r, uint32_t size) {
  ReaderLock(r);
  const uint32_t rounded = uint32_t(((uint64_t(size) + kReaderBlock - 1) / kReaderBlock) * kReaderBlock);
  ReaderUnlock(r);
  return rounded;
}

void ReaderSetBuffer(MovieReader* r, uint8_t* buffer, uint32_t size, uint32_t streamEnd, uint32_t simulatedSpeed) {
  ReaderLock(r);
  size -= size % kReaderBlock;
  r->bufferStart = r->readPtr = r->writePtr = buffer;
  r->bufferSize = size;
  AtomicStore(r->free, size);
  AtomicStore<uint32_t>(r->fill, 0);
  r->bufferEnd = buffer + size;
  AtomicStore(r->streamEnd, streamEnd);
  r->simulatedSpeed = simulatedSpeed;
  ReaderUnlock(r);
}

int32_t ReaderIdleRead(MovieReader* r) {
  if (AtomicLoad(r->failed) != 0) return 0;
  const bool busyAtStart = AtomicLoad(r->engineBusy) != 0;
  if (!ReaderTryIdleLock(r)) {
    PlatformSleep(0);
    return -1;
  }
  int32_t result = 0;
  if (AtomicLoad(r->free) < kReaderBlock || Remaining(AtomicLoad(r->streamEnd), r->filePos) < kReaderBlock) {
    // The ring cannot usefully take another block: it counts as full. The
    // stream's last partial block is left to the consumer's direct read.
    AtomicStore(r->usable, AtomicLoad(r->fill));
  } else {
    const uint32_t t = TimerRead();
    AtomicStore<uint32_t>(r->readingNow, 1);
    const uint32_t got = ReaderFileRead(r, r->writePtr, kReaderBlock);
    AtomicStore<uint32_t>(r->readingNow, 0);
    // A short block is where the file really ends (a movie cut short): the
    // stream ends there, and what arrived stays usable. Only the consumer's
    // own read of bytes past it fails the channel, so every complete frame
    // before the cut still plays.
    if (got < kReaderBlock) AtomicStore(r->streamEnd, r->filePos + got);
    r->filePos += got;
    r->writePtr += got;
    if (r->writePtr >= r->bufferEnd) r->writePtr = r->bufferStart;
    AtomicSub(r->free, got);
    const uint32_t fill = AtomicAdd(r->fill, got);  // publishes the block to the consumer
    if (fill > AtomicLoad(r->peakFill)) AtomicStore(r->peakFill, fill);
    ReaderThrottle(r, got, t);
    const uint32_t spent = TimerRead() - t;
    AtomicAdd(r->totalReadTime, spent);
    if (busyAtStart || AtomicLoad(r->engineBusy) != 0) {
      AtomicAdd(r->backgroundReadTime, spent);
    } else {
      AtomicAdd(r->idleReadTime, spent);
    }
    result = int32_t(got);
  }
  ReaderIdleUnlock(r);
  return result;
}

void ReaderClose(MovieReader* r) {
  ReaderLock(r);
  if (r->borrowedHandle == 0 && r->file != kFileInvalid) FileClose(r->file);
  r->file = kFileInvalid;
  ReaderUnlock(r);
}

}  // namespace

int ReaderOpen(MovieReader* r, const void* source, uint32_t flags) {
  std::memset(r, 0, sizeof(*r));
  r->file = kFileInvalid;
  if ((flags & OpenFileHandle) != 0) {
    if (source == nullptr) return 0;
    r->file = *static_cast<const PlatformFile*>(source);
    r->borrowedHandle = 1;
    r->baseOffset = FileSeek(r->file, 0, SeekFrom::Current);
    if (r->baseOffset < 0) return 0;
  } else {
    if (source == nullptr) return 0;
    // The platform's open already shares with writers, so a file another
    // program is still writing opens in one attempt.
    r->file = FileOpen(static_cast<const char*>(source));
    if (r->file == kFileInvalid) return 0;
  }
  r->read = ReaderRead;
  r->readFrame = ReaderReadFrame;
  r->roundSize = ReaderRoundSize;
  r->setBuffer = ReaderSetBuffer;
  r->idleRead = ReaderIdleRead;
  r->close = ReaderClose;
  return 1;
}

struct MovieThreadWake {
  std::mutex mutex;
  std::condition_variable wake;
};

namespace {

std::atomic<uint32_t> gPauseFactor{1};

// A pause of the background thread that ends early when the movie closes.
// It waits on the system's timed wait, not the installed clock: the thread
// only paces its own idle reads and services with it.
void ThreadPause(Movie* movie, uint32_t ms) {
  MovieThreadWake* w = movie->threadWake;
  const auto length = std::chrono::milliseconds(uint64_t(ms) * gPauseFactor.load());
  std::unique_lock<std::mutex> lock(w->mutex);
  w->wake.wait_for(lock, length, [movie] { return AtomicLoad(movie->threadState) != 1; });
}

}  // namespace

uint32_t MovieSetThreadPauseFactor(uint32_t factor) { return gPauseFactor.exchange(factor); }

bool MovieThreadWakeCreate(Movie* movie) {
  movie->threadWake = new (std::nothrow) MovieThreadWake;
  return movie->threadWake != nullptr;
}

void MovieThreadWakeDestroy(Movie* movie) {
  delete movie->threadWake;
  movie->threadWake = nullptr;
}

void MovieStopReadThread(Movie* movie) {
  if (AtomicLoad(movie->threadState) != 1) return;
  {
    // Under the lock, so a thread about to pause sees the request.
    std::lock_guard<std::mutex> lock(movie->threadWake->mutex);
    AtomicStore<uint32_t>(movie->threadState, 0);
  }
  movie->threadWake->wake.notify_all();
}

void ReadThreadMain(Movie* movie) {
  uint32_t next = 0;
  MovieReader* r = &movie->reader;
  while (AtomicLoad(movie->threadState) == 1) {
    if ((movie->openFlags & OpenNoReadThread) != 0 || movie->preloadedData != nullptr) {
      ThreadPause(movie, 10);
    } else {
      const int32_t got = r->idleRead(r);
      const uint64_t fill = AtomicLoad(r->fill);
      const uint64_t usable = AtomicLoad(r->usable);
      if ((fill + 1) * 100 / (usable + 1) > 50) {
        ThreadPause(movie, 5);
      } else if (got == 0 && AtomicLoad(r->failed) != 0) {
        // A failed channel reads nothing any more; do not spin on it.
        ThreadPause(movie, 10);
      }
    }
    const uint32_t t = TimerRead();
    if (int32_t(t - next) > 0) {
      next = t + 10;
      MovieService(movie);  // does nothing for a silent movie
    }
  }
  AtomicStore<uint32_t>(movie->threadState, 2);
}
