// Sound devices of the platform layer. Two device models, one operations
// table:
//  - a looping-buffer device: a device object that creates looping buffers;
//    a buffer plays from a play cursor round and round, and the caller
//    writes into it between Lock and Unlock;
//  - a header device: an output that plays caller-owned headers in write
//    order and sets each header's done flag after its last byte.
// Back-ends: SDL2 (one audio device per buffer or header output, a callback
// pulling from our memory) and a test back-end whose play position moves when
// a test says so or with the virtual clock (platform/sound_testing.h).
//
// Threads: a device may read buffer memory and header data from its own
// thread. Buffer writes go through Lock/Unlock (Lock hands out a shadow that
// Unlock publishes), and a header's data belongs to the device from the write
// until its done flag is set (release), so correct callers never race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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
//
// Laid out like the system's own wave header record (eight pointer-sized or
// 32-bit words: 32 bytes on 32-bit Windows), so that the Win32 back-end hands
// these headers to the system as they are and the done flag the caller polls
// is the one the system sets. The slots the portable back-ends do not use
// keep the record's shape.
struct SoundHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  uint32_t deviceBytes = 0;     // device: bytes of this header already played
  uintptr_t user = 0;
  std::atomic<uint32_t> flags{0};
  uint32_t loops = 0;
  SoundHeader* next = nullptr;  // device: queue link
  uintptr_t reserved = 0;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the done flag is one 32-bit word");
static_assert(sizeof(SoundHeader) == 4 * sizeof(void*) + 4 * sizeof(uint32_t),
              "a header has the shape of the system's wave header record");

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

// The installed sound device back-end; null when there is none. None until a
// program installs one (platform/service_table.h: a slot left null fails).
const SoundDeviceOps* PlatformSoundDevice();
// Installs a back-end (null: none at all). Returns the previous one.
const SoundDeviceOps* PlatformSetSoundDevice(const SoundDeviceOps* ops);
// The SDL2 back-end; null when built without SDL2.
const SoundDeviceOps* SdlSoundDeviceOps();
// The Win32 back-end: the looping buffers on DirectSound (dsound.dll,
// loaded when the first device is created), the header device on waveOut.
// Null outside Windows.
const SoundDeviceOps* Win32SoundDeviceOps();
// The desktop's own back-end, the one programs that play sound install:
// Win32's on Windows, SDL2's elsewhere (null when there is neither).
// PlatformSetSoundDevice(SystemSoundDeviceOps()).
const SoundDeviceOps* SystemSoundDeviceOps();
// The SDL2 back-end's obtained callback period in sample frames of the last
// device it opened (0 before any).
uint32_t SdlSoundLastPeriodFrames();
// Why the SDL2 back-end could not create its device ("" when it could).
const char* SdlSoundLastProblem();
// Why the desktop's back-end could not create its last device ("" when it
// could), for a message that says more than "no sound device".
const char* SystemSoundLastProblem();
