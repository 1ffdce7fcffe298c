// Win32 back-end of the clock (the system back-end on Windows): the
// millisecond timer on the performance counter, and Sleep at the 1 ms
// scheduler period asked for once with timeBeginPeriod, since the default
// 15.6 ms period would make every pacing sleep of the player too long.
#include <windows.h>
#include <mmsystem.h>

#include "platform/system_backends.h"

namespace {

struct Counter {
  uint64_t frequency;
  uint64_t origin;
};

// The performance counter always exists on the Windows versions MinGW
// targets; the origin is the first call, so the 32-bit value starts near 0.
const Counter& PerformanceCounter() {
  static const Counter counter = [] {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return Counter{static_cast<uint64_t>(frequency.QuadPart), static_cast<uint64_t>(now.QuadPart)};
  }();
  return counter;
}

uint32_t Win32TimerRead() {
  const Counter& c = PerformanceCounter();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart) - c.origin;
  // Whole seconds first, so that ticks * 1000 cannot overflow.
  return static_cast<uint32_t>(ticks / c.frequency * 1000 + ticks % c.frequency * 1000 / c.frequency);
}

void Win32Sleep(uint32_t ms) {
  static const bool periodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)periodSet;
  Sleep(ms);
}

}  // namespace

constexpr ClockOps kSystemClockOps = {.timerRead = Win32TimerRead, .sleep = Win32Sleep};
