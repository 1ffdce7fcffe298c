// The fuzz entry points: one function per untrusted input of the program.
// The same functions run under libFuzzer (fuzz_main.cpp, clang only) and
// under the normal test run, which replays the stored corpus and every input
// that once made one of them fail (replay_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Each target takes any bytes and returns 0. A refused input is fine; a
// broken promise of the code under test goes to FuzzCheckFailed.
int FuzzContainer(const uint8_t* data, size_t size);
int FuzzVideo(const uint8_t* data, size_t size);
int FuzzAudio(const uint8_t* data, size_t size);
int FuzzEngine(const uint8_t* data, size_t size);
int FuzzCommand(const uint8_t* data, size_t size);
int FuzzProfile(const uint8_t* data, size_t size);
int FuzzY4m(const uint8_t* data, size_t size);
int FuzzWav(const uint8_t* data, size_t size);
int FuzzIo(const uint8_t* data, size_t size);
#ifndef _WIN32
int FuzzStdinMovie(const uint8_t* data, size_t size);
int FuzzStdinY4m(const uint8_t* data, size_t size);
#endif

using FuzzTarget = int (*)(const uint8_t* data, size_t size);
struct FuzzTargetEntry {
  const char* name;  // folder name under corpus/ and regressions/
  FuzzTarget run;
};
inline constexpr FuzzTargetEntry kFuzzTargets[] = {
    {"container", FuzzContainer}, {"video", FuzzVideo},     {"audio", FuzzAudio}, {"engine", FuzzEngine},
    {"command", FuzzCommand},     {"profile", FuzzProfile}, {"y4m", FuzzY4m},     {"wav", FuzzWav},
    {"io", FuzzIo},
#ifndef _WIN32
    {"stdin_movie", FuzzStdinMovie}, {"stdin_y4m", FuzzStdinY4m},
#endif
};

// Reports a broken promise: under libFuzzer it aborts (a finding); the
// replay test records a failure naming the input and goes on.
void FuzzCheckFailed(const char* what);
inline void FuzzCheck(bool condition, const char* what) {
  if (!condition) FuzzCheckFailed(what);
}

// Takes values from the front of a fuzz input; past the end every value is
// 0, so any input is a complete set of choices.
struct FuzzBytes {
  const uint8_t* at;
  size_t left;

  uint32_t TakeByte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  uint32_t Take16() { return TakeByte() | TakeByte() << 8; }
  uint32_t Take32() { return Take16() | Take16() << 16; }
  // Up to `bytes` bytes of what is left, from the front.
  const uint8_t* TakeSpan(size_t bytes, size_t* taken) {
    *taken = bytes < left ? bytes : left;
    const uint8_t* p = at;
    at += *taken;
    left -= *taken;
    return p;
  }
};
