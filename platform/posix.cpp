// POSIX back-ends of the file, clock and thread services (the system
// back-ends on Linux).
#include "platform/system_backends.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// ---- files
PlatformFile PosixOpen(const char* path) {
  // A null path is rejected before any system call.
  if (path == nullptr) return kFileInvalid;
  // O_RDONLY never conflicts with a writer holding the file open.
  int fd;
  // Retries the open while a signal interrupts it, so a caught signal does not turn into a failed
  // open.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kFileInvalid;
  struct stat st;
  // Linux lets a directory be opened read-only, so directories are refused here, as is a failed
  // fstat; the descriptor is closed before returning.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kFileInvalid;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The descriptor itself is the PlatformFile; the other file operations cast it back to int.
  return fd;
}

// Fills the buffer until bytes are read or end of file, going on after short reads; an error after
// some data returns the partial count, and -1 comes only when nothing was read.
int64_t PosixRead(PlatformFile file, void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::read(static_cast<int>(file), static_cast<char*>(buffer) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// As PosixRead, but each pread starts at offset plus the bytes already read and leaves the file
// position untouched: offset 100 with a first pread of 40 bytes asks for the rest at 140.
int64_t PosixReadAt(PlatformFile file, uint64_t offset, void* buffer, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(static_cast<int>(file), static_cast<char*>(buffer) + done, bytes - done,
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t PosixSeek(PlatformFile file, int64_t offset, SeekFrom from) {
  // Any SeekFrom other than Begin or Current is taken as the end of the file.
  const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t PosixSize(PlatformFile file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void PosixClose(PlatformFile file) {
  if (file != kFileInvalid) ::close(static_cast<int>(file));
}


// ---- clock
uint32_t PosixTimerRead() {
  // CLOCK_MONOTONIC is the high-resolution counter; the origin is the first
  // call so that the 32-bit value starts near 0.
  static const uint64_t origin = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  // Milliseconds since the first call, cut to 32 bits, so the value wraps after about 49.7 days;
  // 1.5 s after the first call gives 1500000000 ns / 1000000 = 1500.
  return static_cast<uint32_t>((now - origin) / 1000000ull);
}

void PosixSleep(uint32_t ms) {
  // A zero sleep gives up the processor once instead of sleeping.
  if (ms == 0) {
    sched_yield();
    return;
  }
  // Splits the milliseconds into seconds and nanoseconds: 2500 ms becomes 2 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept time back into ts, so after a signal the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}


// ---- threads
}  // namespace

// Heap record handed to the new thread; it lives from PosixThreadStart until PosixThreadJoin
// deletes it.
struct PlatformThread {
  pthread_t handle;
  ThreadRoutine routine;
  void* argument;
};

namespace {

// Adapts ThreadRoutine to pthread's start signature and gives nullptr as the thread's result.
void* ThreadTrampoline(void* p) {
  auto* t = static_cast<PlatformThread*>(p);
  t->routine(t->argument);
  return nullptr;
}

PlatformThread* PosixThreadStart(ThreadRoutine routine, void* argument) {
  // Allocation failure returns nullptr instead of throwing.
  auto* t = new (std::nothrow) PlatformThread{{}, routine, argument};
  if (t == nullptr) return nullptr;
  // The new thread reads the record, so it is deleted here only because no thread was created.
  if (pthread_create(&t->handle, nullptr, ThreadTrampoline, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

// Blocks until the routine returns, then frees the record; each started thread must be joined
// exactly once for its record to be freed.
void PosixThreadJoin(PlatformThread* t) {
  if (t == nullptr) return;
  pthread_join(t->handle, nullptr);
  delete t;
}

}  // namespace

constexpr FileOps kSystemFileOps = {
    .open = PosixOpen,
    .read = PosixRead,
    .readAt = PosixReadAt,
    .seek = PosixSeek,
    .size = PosixSize,
    .close = PosixClose,
};
constexpr ClockOps kSystemClockOps = {.timerRead = PosixTimerRead, .sleep = PosixSleep};
constexpr ThreadOps kSystemThreadOps = {.start = PosixThreadStart, .join = PosixThreadJoin};

size_t PlatformExecutablePath(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  // readlink adds no terminator, so it gets capacity - 1 bytes and the terminator is written at n.
  ssize_t n = ::readlink("/proc/self/exe", out, capacity - 1);
  // A result filling capacity - 1 may have been cut, so it gives 0 and an empty string; with
  // capacity 16 only paths up to 14 characters succeed.
  if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return static_cast<size_t>(n);
}

std::FILE* PlatformFileOpenRead(const char* path) { return std::fopen(path, "rb"); }

std::vector<std::string> PlatformArguments(int argc, char** argv) {
  // Copies argv[0] through argv[argc - 1] into strings.
  return std::vector<std::string>(argv, argv + argc);
}
