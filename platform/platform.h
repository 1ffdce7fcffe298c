// The operating-system layer: the only code that knows POSIX (and, in its
// own headers, SDL2). Every service is a table of operations with a real
// back-end and a test back-end; the rest of the program calls the free
// functions below, which go through the installed table.
//
// Services: read-only files, aligned memory blocks, threads, sleeping and
// the millisecond timer, the per-user profile and the start-up line stored
// inside the executable.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- memory

// Application allocator hooks. The allocation function is asked for the
// full underlying size; returning (void*)-1 fails the allocation, returning
// null falls back to the system allocator.
using MemAllocFunction = void* (*)(size_t bytes);
using MemFreeFunction = void (*)(void* block);

// Returns a 32-byte-aligned block of `bytes` bytes, or null when bytes is 0,
// (size_t)-1 or memory is short. The bookkeeping lives in the bytes in front
// of the block: byte -1 the distance back to the underlying allocation
// (33..64), byte -2 the kind (0 system, 3 application), bytes -16..-9 the
// application release function for kind 3.
void* MemAlloc(size_t bytes);
// Releases a block from MemAlloc; null does nothing.
void MemFree(void* block);
// Installs (or, with nulls, removes) the application allocator.
void MemSetAllocator(MemAllocFunction allocate, MemFreeFunction release);

// ----------------------------------------------------------------- files

// An open read-only file; kFileInvalid when none.
using PlatformFile = intptr_t;
inline constexpr PlatformFile kFileInvalid = -1;

enum class SeekFrom { Begin, Current, End };

struct FileOps {
  // Opens for reading; a file another program still has open for writing
  // opens too. kFileInvalid on failure.
  PlatformFile (*open)(const char* path);
  // Sequential read from the current position; bytes read (0 at the end),
  // -1 on error.
  int64_t (*read)(PlatformFile file, void* buffer, size_t bytes);
  // Positioned read that leaves the current position alone.
  int64_t (*readAt)(PlatformFile file, uint64_t offset, void* buffer, size_t bytes);
  // Moves the position; returns the new position or -1.
  int64_t (*seek)(PlatformFile file, int64_t offset, SeekFrom from);
  // Total size in bytes, or -1.
  int64_t (*size)(PlatformFile file);
  void (*close)(PlatformFile file);
};

// The installed file operations (POSIX unless a test installed others).
const FileOps& PlatformFiles();
// Installs a table (null restores the POSIX one). Returns the previous one.
const FileOps* PlatformSetFileOps(const FileOps* ops);
const FileOps& PosixFileOps();

inline PlatformFile FileOpen(const char* path) { return PlatformFiles().open(path); }
inline int64_t FileRead(PlatformFile f, void* b, size_t n) { return PlatformFiles().read(f, b, n); }
inline int64_t FileReadAt(PlatformFile f, uint64_t o, void* b, size_t n) { return PlatformFiles().readAt(f, o, b, n); }
inline int64_t FileSeek(PlatformFile f, int64_t o, SeekFrom w) { return PlatformFiles().seek(f, o, w); }
inline int64_t FileSize(PlatformFile f) { return PlatformFiles().size(f); }
inline void FileClose(PlatformFile f) { PlatformFiles().close(f); }

// Writes the running executable's absolute path into out (zero-terminated).
// Returns its length, or 0 when it cannot be found or does not fit.
size_t PlatformExecutablePath(char* out, size_t capacity);

// --------------------------------------------------------- time, threads

struct ClockOps {
  // Milliseconds from a monotonic high-resolution counter, 32-bit, wrapping.
  uint32_t (*timerRead)();
  // Gives up the processor for at least ms milliseconds; 0 only yields.
  void (*sleep)(uint32_t ms);
};
const ClockOps& PlatformClock();
const ClockOps* PlatformSetClockOps(const ClockOps* ops);

// Milliseconds as a 32-bit integer from the installed clock.
inline uint32_t TimerRead() { return PlatformClock().timerRead(); }
inline void PlatformSleep(uint32_t ms) { PlatformClock().sleep(ms); }

using ThreadRoutine = void (*)(void* argument);
struct PlatformThread;  // opaque

struct ThreadOps {
  // Starts routine(argument) on a new thread; null when it cannot start.
  PlatformThread* (*start)(ThreadRoutine routine, void* argument);
  // Waits for the thread to return and releases it.
  void (*join)(PlatformThread* thread);
};
const ThreadOps& PlatformThreads();
const ThreadOps* PlatformSetThreadOps(const ThreadOps* ops);

inline PlatformThread* ThreadStart(ThreadRoutine r, void* a) { return PlatformThreads().start(r, a); }
inline void ThreadJoin(PlatformThread* t) { PlatformThreads().join(t); }
