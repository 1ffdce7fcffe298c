// Win32 back-end of the thread service (the system back-end on Windows):
// CreateThread at normal priority, which is what the engine's background
// reader runs at on every system.
#include <windows.h>

#include <new>

#include "platform/system_backends.h"

struct PlatformThread {
  HANDLE handle;
  ThreadRoutine routine;
  void* argument;
};

namespace {

DWORD WINAPI ThreadTrampoline(LPVOID p) {
  auto* t = static_cast<PlatformThread*>(p);
  t->routine(t->argument);
  return 0;
}

PlatformThread* Win32ThreadStart(ThreadRoutine routine, void* argument) {
  auto* t = new (std::nothrow) PlatformThread{nullptr, routine, argument};
  if (t == nullptr) return nullptr;
  t->handle = CreateThread(nullptr, 0, ThreadTrampoline, t, 0, nullptr);
  if (t->handle == nullptr) {
    delete t;
    return nullptr;
  }
  return t;
}

void Win32ThreadJoin(PlatformThread* t) {
  if (t == nullptr) return;
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  delete t;
}

}  // namespace

constexpr ThreadOps kSystemThreadOps = {.start = Win32ThreadStart, .join = Win32ThreadJoin};
