// Test back-ends of the platform services: a virtual clock, in-memory files
// that can read slowly, short or fail, thread starts and allocations that
// fail on request. Each is installed for the lifetime of an object and
// restores the real back-end when it goes away. Only tests link this.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

// The clock reads a counter that tests advance; PlatformSleep(ms) advances it
// by ms (0 yields the real processor), so paced loops run instantly and
// deterministically.
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 1000);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint32_t now() const { return now_.load(); }
  void set(uint32_t ms) { now_.store(ms); }
  void advance(uint32_t ms) { now_.fetch_add(ms); }
  // Total of all sleeps asked for, and the longest single one.
  uint64_t sleptMs() const { return slept_.load(); }
  uint32_t longestSleepMs() const { return longest_.load(); }
  uint64_t sleepCalls() const { return sleepCalls_.load(); }

 private:
  static uint32_t Read();
  static void Sleep(uint32_t ms);
  std::atomic<uint32_t> now_;
  std::atomic<uint64_t> slept_{0};
  std::atomic<uint32_t> longest_{0};
  std::atomic<uint64_t> sleepCalls_{0};
  const ClockOps* previous_;
};

// Files held in memory, looked up by name. Reads can be limited to a few
// bytes per call, can fail or end early at a given offset, and can cost
// virtual time (with a VirtualClock installed).
struct MemoryFileBehaviour {
  uint64_t failAt = UINT64_MAX;     // a read touching this offset returns -1
  uint64_t endAt = UINT64_MAX;      // the file seems to end here (short read)
  size_t maxPerRead = SIZE_MAX;     // at most this many bytes per call
  uint32_t msPerRead = 0;           // virtual milliseconds each read costs
};

class MemoryFiles {
 public:
  using Behaviour = MemoryFileBehaviour;

  MemoryFiles();
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  void add(const std::string& name, std::vector<uint8_t> contents, Behaviour behaviour = {});
  void setBehaviour(const std::string& name, Behaviour behaviour);
  // Statistics over all files.
  uint64_t readCalls() const { return readCalls_.load(); }
  uint64_t bytesRead() const { return bytesRead_.load(); }
  int openFiles() const;

 private:
  struct Entry {
    std::vector<uint8_t> data;
    Behaviour behaviour;
  };
  struct Handle {
    Entry* entry;
    uint64_t position;
  };
  static PlatformFile Open(const char* path);
  static int64_t Read(PlatformFile f, void* buffer, size_t bytes);
  static int64_t ReadAt(PlatformFile f, uint64_t offset, void* buffer, size_t bytes);
  static int64_t Seek(PlatformFile f, int64_t offset, SeekFrom from);
  static int64_t Size(PlatformFile f);
  static void Close(PlatformFile f);
  int64_t readFrom(Handle& h, uint64_t offset, void* buffer, size_t bytes);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> files_;
  std::map<PlatformFile, Handle> handles_;
  PlatformFile nextHandle_ = 1000;
  std::atomic<uint64_t> readCalls_{0};
  std::atomic<uint64_t> bytesRead_{0};
  const FileOps* previous_;
};

// Thread starts fail while this object says so.
class FailingThreads {
 public:
  explicit FailingThreads(int succeedFirst = 0);
  ~FailingThreads();
  int attempts() const { return attempts_.load(); }

 private:
  static PlatformThread* Start(ThreadRoutine routine, void* argument);
  static void Join(PlatformThread* thread);
  int succeedFirst_;
  std::atomic<int> attempts_{0};
  const ThreadOps* previous_;
};

// MemAlloc fails at the k-th call (1-based) and, when sticky, every call
// after it. Counts live blocks so that tests can demand that everything was
// released.
class FailingAllocator {
 public:
  explicit FailingAllocator(int failAt = 0, bool sticky = false);
  ~FailingAllocator();
  int calls() const { return calls_.load(); }
  int liveBlocks() const { return live_.load(); }

 private:
  static void* Allocate(size_t bytes);
  static void Release(void* block);
  int failAt_;
  bool sticky_;
  std::atomic<int> calls_{0};
  std::atomic<int> live_{0};
};
