// The player-like frame loop of the engine's sound tests (on the fixtures of
// sound_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include "tests/movie/sound_fixture.h"
#include "tests/movie/test_util.h"

// Drives a movie the way the player does, on the test's clock.
struct EngineLoop {
  OwnerClock& clock;
  EngineSound* sound;
  Movie* m;
  uint8_t surface[16] = {};
  // Waits (1 ms at a time, the device playing along) until the frame is
  // due; returns the milliseconds waited.
  uint32_t WaitDue() {
    const uint32_t start = clock.now();
    for (int guard = 0; guard < 200000; ++guard) {
      if (MovieWait(m) == 0) return clock.now() - start;
      Tick(1);
    }
    ADD_FAILURE() << "the frame never came due";
    return clock.now() - start;
  }
  void Tick(uint32_t ms) {
    // A pump takes microseconds: virtual time does not pass while the
    // background thread is in one (a preempted holder would otherwise keep
    // the ring locked for virtual seconds).
    std::atomic_ref<uint8_t> lock(m->soundLock);
    while (lock.load() != 0) std::this_thread::yield();
    clock.advance(ms);
    if (sound != nullptr) sound->device.sync();
  }
  // One frame: due, decoded, copied (to no surface: the late test still
  // runs), next.
  int Frame() {
    WaitDue();
    EXPECT_EQ(MovieDecodeFrame(m), 0);
    const int late = MovieCopyToBuffer(m, surface, 0, 0, 0, 0, FormatNone);
    MovieNextFrame(m);
    return late;
  }
  // Stays on the current frame for ms, pumping as the player's waits do.
  void Idle(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      Tick(1);
      MovieService(m);
    }
  }
};
