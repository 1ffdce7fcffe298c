// Helpers the harnesses share: the engine's process-wide pending values, a
// watch over MemAlloc during an open, and scratch files for readers that
// only take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Clears every pending open value, so one input cannot steer the next.
void FuzzResetEnginePending();

// Routes MemAlloc through a counter while alive: live blocks, the peak of
// live bytes, and the largest single request. A request above `refuseAbove`
// bytes is failed (and remembered) instead of being made, so a hostile
// header shows up as a finding rather than as the fuzzer running out of
// memory.
class FuzzAllocationWatch {
 public:
  explicit FuzzAllocationWatch(uint64_t refuseAbove = uint64_t(1) << 30);
  ~FuzzAllocationWatch();
  FuzzAllocationWatch(const FuzzAllocationWatch&) = delete;
  FuzzAllocationWatch& operator=(const FuzzAllocationWatch&) = delete;

  int Live() const;
  uint64_t PeakBytes() const;
  uint64_t LargestRequest() const;  // includes refused ones
};

// The most memory an open of these `size` file bytes may ask for: the
// pictures and decoder areas its header declares plus a multiple of the
// file's size. A short file must not make the engine allocate what it only
// claims to hold.
uint64_t FuzzOpenMemoryBound(const uint8_t* bytes, size_t size);

// A sound back-end with no device behind it: always ready for a chunk,
// checks that each commit fits the chunk it was granted. Lets the engine's
// decoded-sound ring, pump and audio decoding run in a harness.
struct SoundOutput;
uint32_t FuzzSoundOpen(SoundOutput* output, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                       uint32_t openFlags, struct Movie* movie);
// Installs it for every later open (once per process; the engine refuses a
// different back-end after a sound output has been opened).
void FuzzInstallSound();

// A path in a private scratch folder (tmpfs when there is one), made once per
// process; `name` is a plain file name.
std::string FuzzScratchPath(const char* name);
// Writes bytes to path (replacing it); false when the write fails.
bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);
