// Sound devices of the platform layer. Two device models, one operations
// table:
//  - a looping-buffer device: a device object that creates looping buffers;
//    a buffer plays from a play cursor round and round, and the caller
//    writes into it between Lock and Unlock;
//  - a header device: an output that plays caller-owned headers in write
//    order and sets each header's done flag after its last byte.
// Back-ends: SDL2 (one audio device per buffer or header output, a callback
// pulling from our memory) and a test back-end whose play position moves when
// a test says so or with the virtual clock.
//
// Threads: a device may read buffer memory and header data from its own
// thread. Buffer writes go through Lock/Unlock (Lock hands out a shadow that
// Unlock publishes), and a header's data belongs to the device from the write
// until its done flag is set (release), so correct callers never race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Results of device calls.
enum SoundDeviceResult : int32_t {
  kSoundOk = 0,
  kSoundFailed = 1,
  kSoundBufferLost = 2,  // the buffer lost its memory; Restore and retry
};

inline constexpr uint32_t kSoundCapsEmulated = 0x20;   // capability flag: software-emulated driver
inline constexpr uint32_t kSoundBufferPrimary = 0x1;   // buffer description flag: the primary buffer
inline constexpr uint32_t kSoundPlayLooping = 0x1;     // play flag
inline constexpr uint32_t kSoundHeaderDone = 0x1;      // header flag: played out (or never written)
inline constexpr uint32_t kSoundHeaderPrepared = 0x2;  // header flag: set by prepare, cleared by unprepare

// PCM format: 16-bit samples are signed little-endian, 8-bit unsigned with
// 128 as silence; channels interleaved, channel 0 first.
struct SoundFormat {
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
};
// Bytes of one sample frame (all channels).
inline uint32_t SoundFormatBlockBytes(const SoundFormat& f) { return f.bits / 8 * f.channels; }
// Bytes per second.
inline uint64_t SoundFormatBytesPerSecond(const SoundFormat& f) {
  return uint64_t{f.rate} * SoundFormatBlockBytes(f);
}

struct SoundBufferDesc {
  uint32_t flags = 0;       // kSoundBufferPrimary or control flags (kept, not interpreted)
  uint32_t bytes = 0;       // buffer size; 0 for the primary buffer
  SoundFormat format;       // ignored for the primary buffer
};

struct SoundDevice;  // opaque device object
struct SoundBuffer;  // opaque looping buffer
struct SoundWave;    // opaque header output

// One header of the header device. The caller owns the memory; while a
// header is queued (written and not yet done) the device owns data, next and
// deviceBytes. flags is read by the caller with acquire ordering.
struct SoundHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  std::atomic<uint32_t> flags{0};
  SoundHeader* next = nullptr;  // device: queue link
  uint64_t deviceBytes = 0;     // device: bytes of this header already played
};
static_assert(sizeof(SoundHeader) == 32, "a header is 32 bytes");

struct SoundDeviceOps {
  // --- looping-buffer device
  // Creates the device object (starts the sound subsystem).
  int32_t (*create)(SoundDevice** device);
  // Cooperative level and capabilities; emulated drivers report kSoundCapsEmulated.
  int32_t (*setCooperativeLevel)(SoundDevice* device, uint32_t level);
  int32_t (*getCaps)(SoundDevice* device, uint32_t* flags);
  // Releases the device object; its buffers must be released first.
  void (*release)(SoundDevice* device);
  // Creates a buffer: the primary buffer (flags kSoundBufferPrimary) or a
  // looping buffer of desc->bytes in desc->format, filled with silence.
  int32_t (*createBuffer)(SoundDevice* device, const SoundBufferDesc* desc, SoundBuffer** buffer);
  int32_t (*setFormat)(SoundBuffer* buffer, const SoundFormat* format);
  int32_t (*play)(SoundBuffer* buffer, uint32_t flags);
  int32_t (*stop)(SoundBuffer* buffer);
  int32_t (*setCurrentPosition)(SoundBuffer* buffer, uint32_t position);
  // Play cursor (next byte to be heard) and write cursor (first byte safe to write).
  int32_t (*getCurrentPosition)(SoundBuffer* buffer, uint32_t* play, uint32_t* write);
  // Locks bytes from offset, wrapping into a second region at the end.
  int32_t (*lock)(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** first,
                  uint32_t* firstBytes, void** second, uint32_t* secondBytes);
  // Publishes what was written into a locked region.
  int32_t (*unlock)(SoundBuffer* buffer, void* first, uint32_t firstBytes, void* second,
                    uint32_t secondBytes);
  int32_t (*restore)(SoundBuffer* buffer);
  // Attenuation in hundredths of a decibel, -10000 (silent) ... 0.
  int32_t (*setVolume)(SoundBuffer* buffer, int32_t volume);
  // -10000 (right silent) ... 0 ... +10000 (left silent).
  int32_t (*setPan)(SoundBuffer* buffer, int32_t pan);
  int32_t (*setFrequency)(SoundBuffer* buffer, uint32_t rate);
  void (*releaseBuffer)(SoundBuffer* buffer);

  // --- header device
  int32_t (*waveOpen)(SoundWave** wave, const SoundFormat* format);
  int32_t (*wavePrepare)(SoundWave* wave, SoundHeader* header);
  int32_t (*waveUnprepare)(SoundWave* wave, SoundHeader* header);
  // Queues a header (flags without kSoundHeaderDone) to play after the others.
  int32_t (*waveWrite)(SoundWave* wave, SoundHeader* header);
  // Low word left, high word right, each 0 ... 65535.
  int32_t (*waveSetVolume)(SoundWave* wave, uint32_t leftRight);
  int32_t (*wavePause)(SoundWave* wave);
  int32_t (*waveRestart)(SoundWave* wave);
  // Marks every queued header done and empties the queue.
  int32_t (*waveReset)(SoundWave* wave);
  int32_t (*waveClose)(SoundWave* wave);
};

// The installed sound device back-end; null when there is none (no sound
// library on this machine). SDL2 unless something else was installed.
const SoundDeviceOps* PlatformSoundDevice();
// Installs a back-end (null: none at all). Returns the previous one.
const SoundDeviceOps* PlatformSetSoundDevice(const SoundDeviceOps* ops);
// The SDL2 back-end; null when built without SDL2.
const SoundDeviceOps* SdlSoundDeviceOps();
// The SDL2 back-end's obtained callback period in sample frames of the last
// device it opened (0 before any).
uint32_t SdlSoundLastPeriodFrames();
// Why the SDL2 back-end could not create its device ("" when it could).
const char* SdlSoundLastProblem();

// ------------------------------------------------------- test back-end
// Library vexo_platform_sound_testing. Installed for the lifetime of the
// object. Play positions move only when the test says so (play, stall) or,
// with followClock, by the virtual time that TimerRead reports whenever the
// device is called or sync() runs; startThread() syncs from a thread of its
// own. Played bytes are captured per buffer or output.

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
