// Scripted sound device for tests (library vexo_platform_sound_testing).
// Installed for the lifetime of the object. Play positions move only when
// the test says so (play, stall) or, with followClock, by the virtual time
// that TimerRead reports whenever the device is called or sync() runs;
// startThread() syncs from a thread of its own. Played bytes are captured
// per buffer or output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound_device.h"

struct TestSoundOptions {
  bool followClock = false;  // positions follow TimerRead
  int32_t ppm = 0;           // device clock skew against TimerRead, parts per million
  bool emulated = false;     // caps report an emulated driver
  bool capture = true;       // keep played bytes (benchmarks switch it off)
};

// Failures on request. A count fails that many next calls; -1 fails all.
struct TestSoundFailures {
  int create = 0;             // device creation
  int createBuffer = 0;       // looping-buffer creation (the primary buffer included)
  int waveOpen = 0;           // header output open (first or reopen)
  int lock = 0;               // Lock fails (not lost)
  int lost = 0;               // Lock and Play report a lost buffer
  int position = 0;           // position query fails
  bool shortWholeLock = false;  // a lock of the whole buffer returns a shorter first region
};

class TestSoundDevice {
 public:
  explicit TestSoundDevice(TestSoundOptions options = {});
  ~TestSoundDevice();
  TestSoundDevice(const TestSoundDevice&) = delete;
  TestSoundDevice& operator=(const TestSoundDevice&) = delete;

  TestSoundFailures& failures();  // change only while no device thread runs
  const SoundDeviceOps* ops() const;

  // Index of the most recent looping buffer (not primary) or header output,
  // -1 when none was created.
  int lastBuffer() const;
  int lastWave() const;

  // Looping buffers, by creation index.
  void setPosition(int buffer, uint32_t position);  // moves the cursor without playing
  void play(int buffer, uint32_t bytes);            // plays bytes (captured) when playing
  uint32_t position(int buffer) const;
  bool playing(int buffer) const;
  bool alive(int buffer) const;                     // created and not released
  bool locked(int buffer) const;                    // a Lock is outstanding
  std::vector<uint8_t> bufferBytes(int buffer) const;  // the published memory
  std::vector<uint8_t> captured(int buffer) const;
  int32_t volume(int buffer) const;
  int32_t pan(int buffer) const;
  uint32_t frequency(int buffer) const;

  // Header outputs, by open index.
  void playWave(int wave, uint32_t bytes);  // plays queued headers; starved time counts apart
  bool waveOpen(int wave) const;
  bool wavePaused(int wave) const;
  uint32_t waveVolume(int wave) const;
  uint64_t waveStarvedBytes(int wave) const;
  size_t waveQueued(int wave) const;
  std::vector<uint8_t> waveCaptured(int wave) const;

  // Stops consuming for ms of virtual time from now (followClock only).
  void stall(uint32_t ms);
  // Catches positions up with TimerRead (followClock only).
  void sync();
  // A thread calling sync() about every millisecond of real time.
  void startThread();
  void stopThread();

  // Device objects alive, buffers alive (primary included), outputs open,
  // and calls counted for tests.
  int devicesAlive() const;
  int buffersAlive() const;
  int wavesOpen() const;
  int lockCalls() const;
  int restoreCalls() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  const SoundDeviceOps* previous_;
  State* previousState_;
};
