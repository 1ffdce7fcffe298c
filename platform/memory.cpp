// Aligned memory blocks with their bookkeeping in front of the block.
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr size_t kOverhead = 64;
constexpr uint8_t kKindSystem = 0;
constexpr uint8_t kKindApplication = 3;

std::atomic<MemAllocFunction> gAllocate{nullptr};
std::atomic<MemFreeFunction> gRelease{nullptr};

// Places the block on the next 32-byte boundary at least 33 bytes past raw,
// so that the bytes in front of it can hold the bookkeeping.
uint8_t* PlaceBlock(void* raw, uint8_t kind) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  const uint8_t distance = static_cast<uint8_t>(kOverhead - (address % 32));
  uint8_t* block = static_cast<uint8_t*>(raw) + distance;
  block[-1] = distance;
  block[-2] = kind;
  return block;
}

// System memory: moveable global memory, locked for the block's lifetime,
// on Windows; the C heap elsewhere.
void* SystemAllocate(size_t bytes) {
#ifdef _WIN32
  HGLOBAL handle = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, bytes);
  if (handle == nullptr) return nullptr;
  void* raw = GlobalLock(handle);
  if (raw == nullptr) GlobalFree(handle);
  return raw;
#else
  return std::malloc(bytes);
#endif
}

void SystemRelease(void* raw) {
#ifdef _WIN32
  HGLOBAL handle = GlobalHandle(raw);
  GlobalUnlock(handle);
  GlobalFree(handle);
#else
  std::free(raw);
#endif
}

}  // namespace

void* MemAlloc(size_t bytes) {
  if (bytes == 0 || bytes == static_cast<size_t>(-1) || bytes > SIZE_MAX - kOverhead) return nullptr;
  const size_t total = bytes + kOverhead;
  MemAllocFunction allocate = gAllocate.load();
  MemFreeFunction release = gRelease.load();
  if (allocate != nullptr) {
    void* raw = allocate(total);
    if (raw == reinterpret_cast<void*>(-1)) return nullptr;
    if (raw != nullptr) {
      uint8_t* block = PlaceBlock(raw, kKindApplication);
      std::memcpy(block - 16, &release, sizeof release);
      return block;
    }
  }
  void* raw = SystemAllocate(total);
  if (raw == nullptr) return nullptr;
  return PlaceBlock(raw, kKindSystem);
}

void MemFree(void* block) {
  if (block == nullptr) return;
  uint8_t* bytes = static_cast<uint8_t*>(block);
  void* raw = bytes - bytes[-1];
  if (bytes[-2] == kKindApplication) {
    MemFreeFunction release;
    std::memcpy(&release, bytes - 16, sizeof release);
    if (release != nullptr) release(raw);
    return;
  }
  SystemRelease(raw);
}

void MemSetAllocator(MemAllocFunction allocate, MemFreeFunction release) {
  gAllocate.store(allocate);
  gRelease.store(release);
}
