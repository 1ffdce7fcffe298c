// Test back-ends of the platform services.
#include "platform/testing.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// The static Read, Sleep, Open, Start and Allocate functions have no object argument, so they find
// the installed fake through these pointers. At most one fake of each kind works at a time.
VirtualClock* gVirtualClock = nullptr;
MemoryFiles* gMemoryFiles = nullptr;
FailingThreads* gFailingThreads = nullptr;
FailingAllocator* gFailingAllocator = nullptr;

}  // namespace

// ---------------------------------------------------------------- clock

uint32_t VirtualClock::Read() { return gVirtualClock->now_.load(); }

void VirtualClock::Sleep(uint32_t ms) {
  VirtualClock* c = gVirtualClock;
  c->sleepCalls_.fetch_add(1);
  // A zero sleep yields the real thread and leaves virtual time alone, but it still counts as a
  // call.
  if (ms == 0) {
    sched_yield();
    return;
  }
  c->slept_.fetch_add(ms);
  uint32_t longest = c->longest_.load();
  // Keeps the largest single sleep. A failed compare_exchange_weak reloads longest, so the loop
  // ends once ms is no larger or the swap succeeds.
  while (ms > longest && !c->longest_.compare_exchange_weak(longest, ms)) {
  }
  // Sleep returns at once, and virtual time jumps by the full ms.
  c->now_.fetch_add(ms);
}

VirtualClock::VirtualClock(uint32_t start) : now_(start) {
  static const ClockOps ops = {
      .timerRead = &VirtualClock::Read,
      .sleep = &VirtualClock::Sleep,
};
  // The global is set before the ops go in, so the first call through them finds the clock.
  gVirtualClock = this;
  previous_ = PlatformSetClockOps(&ops);
}

VirtualClock::~VirtualClock() {
  // The previous ops are restored before the global is cleared, so the installed functions never
  // read a null clock.
  PlatformSetClockOps(previous_);
  gVirtualClock = nullptr;
}

// ---------------------------------------------------------------- files

MemoryFiles::MemoryFiles() {
  static const FileOps ops = {
      .open = &MemoryFiles::Open,
      .read = &MemoryFiles::Read,
      .readAt = &MemoryFiles::ReadAt,
      .seek = &MemoryFiles::Seek,
      .size = &MemoryFiles::Size,
      .close = &MemoryFiles::Close,
};
  gMemoryFiles = this;
  previous_ = PlatformSetFileOps(&ops);
}

MemoryFiles::~MemoryFiles() {
  PlatformSetFileOps(previous_);
  gMemoryFiles = nullptr;
}

void MemoryFiles::add(const std::string& name, std::vector<uint8_t> contents, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[name] = Entry{std::move(contents), behaviour};
}

void MemoryFiles::setBehaviour(const std::string& name, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown name gets a new empty entry that carries this behaviour.
  files_[name].behaviour = behaviour;
}

int MemoryFiles::openFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(handles_.size());
}

PlatformFile MemoryFiles::Open(const char* path) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  // A null path is looked up as the empty name.
  auto it = m->files_.find(path != nullptr ? path : "");
  if (it == m->files_.end()) return kFileInvalid;
  PlatformFile h = m->nextHandle_++;
  m->handles_[h] = Handle{&it->second, 0};
  return h;
}

// The caller holds mutex_. Worked case: size 100, endAt 60, maxPerRead 16, offset 50, bytes 32
// gives end 60 and n = min(32, 10, 16) = 10. With failAt 55 that read returns -1 and copies
// nothing.
int64_t MemoryFiles::readFrom(Handle& h, uint64_t offset, void* buffer, size_t bytes) {
  const Behaviour& b = h.entry->behaviour;
  readCalls_.fetch_add(1);
  if (b.msPerRead != 0 && gVirtualClock != nullptr) gVirtualClock->advance(b.msPerRead);
  const uint64_t end = std::min<uint64_t>(h.entry->data.size(), b.endAt);
  if (offset >= end) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>({bytes, end - offset, b.maxPerRead}));
  if (b.failAt >= offset && b.failAt < offset + n) return -1;
  std::memcpy(buffer, h.entry->data.data() + offset, n);
  bytesRead_.fetch_add(n);
  return static_cast<int64_t>(n);
}

int64_t MemoryFiles::Read(PlatformFile f, void* buffer, size_t bytes) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  auto it = m->handles_.find(f);
  if (it == m->handles_.end()) return -1;
  int64_t n = m->readFrom(it->second, it->second.position, buffer, bytes);
  // The position moves only on a positive read, so a failed or end-of-data read can be retried
  // from the same place.
  if (n > 0) it->second.position += static_cast<uint64_t>(n);
  return n;
}

int64_t MemoryFiles::ReadAt(PlatformFile f, uint64_t offset, void* buffer, size_t bytes) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  auto it = m->handles_.find(f);
  if (it == m->handles_.end()) return -1;
  // ReadAt leaves the handle position untouched.
  return m->readFrom(it->second, offset, buffer, bytes);
}

int64_t MemoryFiles::Seek(PlatformFile f, int64_t offset, SeekFrom from) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  auto it = m->handles_.find(f);
  if (it == m->handles_.end()) return -1;
  int64_t base = from == SeekFrom::Begin     ? 0
                 : from == SeekFrom::Current ? static_cast<int64_t>(it->second.position)
                                             : static_cast<int64_t>(it->second.entry->data.size());
  // A negative target is refused. A target past the end is allowed, and reads there return 0.
  if (base + offset < 0) return -1;
  it->second.position = static_cast<uint64_t>(base + offset);
  return base + offset;
}

int64_t MemoryFiles::Size(PlatformFile f) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  auto it = m->handles_.find(f);
  if (it == m->handles_.end()) return -1;
  // Size is capped at endAt, matching where reads stop.
  return static_cast<int64_t>(std::min<uint64_t>(it->second.entry->data.size(), it->second.entry->behaviour.endAt));
}

void MemoryFiles::Close(PlatformFile f) {
  MemoryFiles* m = gMemoryFiles;
  std::lock_guard<std::mutex> lock(m->mutex_);
  // Closing an unknown handle does nothing.
  m->handles_.erase(f);
}

// -------------------------------------------------------------- threads

FailingThreads::FailingThreads(int succeedFirst) : succeedFirst_(succeedFirst) {
  static const ThreadOps ops = {
      .start = &FailingThreads::Start,
      .join = &FailingThreads::Join,
};
  gFailingThreads = this;
  previous_ = PlatformSetThreadOps(&ops);
}

FailingThreads::~FailingThreads() {
  PlatformSetThreadOps(previous_);
  gFailingThreads = nullptr;
}

PlatformThread* FailingThreads::Start(ThreadRoutine routine, void* argument) {
  FailingThreads* f = gFailingThreads;
  // Attempts are counted from 0. With succeedFirst 2, the first two starts go through and every
  // later one returns nullptr.
  if (f->attempts_.fetch_add(1) >= f->succeedFirst_) return nullptr;
  return f->previous_->start(routine, argument);
}

void FailingThreads::Join(PlatformThread* thread) { gFailingThreads->previous_->join(thread); }

// ------------------------------------------------------------ allocator

FailingAllocator::FailingAllocator(int failAt, bool sticky) : failAt_(failAt), sticky_(sticky) {
  gFailingAllocator = this;
  MemSetAllocator(&FailingAllocator::Allocate, &FailingAllocator::Release);
}

FailingAllocator::~FailingAllocator() {
  MemSetAllocator(nullptr, nullptr);
  gFailingAllocator = nullptr;
}

// Calls are numbered from 1. With failAt 3, only the third call fails; with sticky, the third and
// every later call fail. A failAt of 0 or less never fails. Failure is the address -1, not null,
// also when malloc itself fails.
void* FailingAllocator::Allocate(size_t bytes) {
  FailingAllocator* a = gFailingAllocator;
  const int call = a->calls_.fetch_add(1) + 1;
  if (a->failAt_ > 0 && (call == a->failAt_ || (a->sticky_ && call > a->failAt_))) {
    return reinterpret_cast<void*>(-1);
  }
  void* p = std::malloc(bytes);
  if (p == nullptr) return reinterpret_cast<void*>(-1);
  // live_ counts only blocks that were actually handed out.
  a->live_.fetch_add(1);
  return p;
}

void FailingAllocator::Release(void* block) {
  // The count drops only while a FailingAllocator is installed, but the block is freed either way.
  if (gFailingAllocator != nullptr) gFailingAllocator->live_.fetch_sub(1);
  std::free(block);
}
