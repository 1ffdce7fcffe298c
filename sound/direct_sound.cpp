// The looping-buffer back-end: one looping buffer of four equal chunks per
// output. While priming, chunks 0-3 are granted in turn; then playback starts
// and the chunk the play cursor has just left is refilled, so new sound is
// written three chunks ahead of what is heard. The play cursor is polled; no
// threads, notifications or timers.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "sound/sound_internal.h"

namespace {

constexpr uint32_t kChunkCount = 4;
constexpr uint32_t kCooperativePriority = 2;
constexpr uint32_t kBufferFlags = 0x180E0;  // position, global focus, volume, pan, frequency controls
// A lost buffer is restored and retried 10 ms apart, at most this often per
// call (one second); the next call tries again.
constexpr int kLostRetries = 100;

// Process-wide device state, shared by every output of this back-end. Only
// DirectSoundSystem, SoundOpen and SoundClose change it, on the main thread.
struct DirectSoundShared {
  const SoundDeviceOps* ops = nullptr;  // the back-end the device belongs to
  SoundDevice* device = nullptr;
  bool owned = false;
  int users = 0;
  bool formatPrimaryPending = false;
  bool emulated = false;
  SoundBuffer* primary = nullptr;
};
DirectSoundShared gShared;

struct DirectSoundState {
  const SoundDeviceOps* ops;
  SoundBuffer* buffer;
  uint32_t bufferBytes;
  uint32_t chunkCount;
  uint32_t chunkBytes;
  uint32_t rate, bits, channels;
  uint32_t volume;
  uint32_t pan;
  uint32_t primed;
  uint32_t playing;
  int32_t playChunk;
  int32_t fillChunk;
  uint32_t stopped;
  uint32_t lockedBytes;
  void* lockedAddress;
  void* secondAddress;
  uint32_t secondBytes;
};

DirectSoundState* StateOf(SoundOutput* s) { return SoundStateOf<DirectSoundState>(s); }

bool DeviceAcquire() {
  DirectSoundShared& g = gShared;
  if (++g.users > 1) return true;
  if (g.owned) {
    if (g.ops->create(&g.device) != kSoundOk || g.device == nullptr) {
      g.device = nullptr;
      --g.users;
      return false;
    }
    g.formatPrimaryPending = g.ops->setCooperativeLevel(g.device, kCooperativePriority) == kSoundOk;
  }
  uint32_t caps = 0;
  g.emulated = g.ops->getCaps(g.device, &caps) == kSoundOk && (caps & kSoundCapsEmulated) != 0;
  return true;
}

void DeviceRelease() {
  DirectSoundShared& g = gShared;
  if (g.users == 0 || --g.users > 0 || !g.owned) return;
  // The primary buffer belongs to the device: it goes with it, so that a
  // later device never sees a handle of an earlier one.
  if (g.primary != nullptr) {
    g.ops->releaseBuffer(g.primary);
    g.primary = nullptr;
  }
  g.ops->release(g.device);
  g.device = nullptr;
}

// Lock with the bounded lost-buffer retry.
int32_t LockRetry(DirectSoundState* d, uint32_t offset, uint32_t bytes, void** first,
                  uint32_t* firstBytes, void** second, uint32_t* secondBytes) {
  int32_t r = d->ops->lock(d->buffer, offset, bytes, first, firstBytes, second, secondBytes);
  for (int tries = 0; r == kSoundBufferLost && tries < kLostRetries; ++tries) {
    PlatformSleep(10);
    d->ops->restore(d->buffer);
    r = d->ops->lock(d->buffer, offset, bytes, first, firstBytes, second, secondBytes);
  }
  return r;
}

int32_t PlayRetry(DirectSoundState* d) {
  int32_t r = d->ops->play(d->buffer, kSoundPlayLooping);
  for (int tries = 0; r == kSoundBufferLost && tries < kLostRetries; ++tries) {
    PlatformSleep(10);
    d->ops->restore(d->buffer);
    r = d->ops->play(d->buffer, kSoundPlayLooping);
  }
  return r;
}

void FillSilence(DirectSoundState* d, void* address, uint32_t bytes) {
  if (address != nullptr && bytes > 0) std::memset(address, SoundSilenceByte(d->bits), bytes);
}

void ChunkSilence(DirectSoundState* d, int32_t chunk) {
  void *first = nullptr, *second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  if (LockRetry(d, static_cast<uint32_t>(chunk) * d->chunkBytes, d->chunkBytes, &first, &firstBytes,
                &second, &secondBytes) != kSoundOk) {
    return;
  }
  FillSilence(d, first, firstBytes);
  FillSilence(d, second, secondBytes);
  d->ops->unlock(d->buffer, first, firstBytes, second, secondBytes);
}

void BufferSilence(DirectSoundState* d) {
  void *first = nullptr, *second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  if (LockRetry(d, 0, d->bufferBytes, &first, &firstBytes, &second, &secondBytes) != kSoundOk) return;
  // A short first region is not filled, but it is unlocked all the same.
  if (firstBytes == d->bufferBytes) FillSilence(d, first, firstBytes);
  d->ops->unlock(d->buffer, first, firstBytes, second, secondBytes);
}

// Gives up a lock the pump took but never committed.
void GrantUnlock(DirectSoundState* d) {
  if (d->lockedAddress == nullptr) return;
  d->ops->unlock(d->buffer, d->lockedAddress, d->lockedBytes, d->secondAddress, d->secondBytes);
  d->lockedAddress = d->secondAddress = nullptr;
  d->lockedBytes = d->secondBytes = 0;
}

void Apply(DirectSoundState* d) {
  if (d->buffer == nullptr) return;
  const int16_t* t = SoundAttenuationTable();
  d->ops->setFrequency(d->buffer, d->rate);
  const uint32_t p = (d->pan * 127 + 32768) / 65536;
  int32_t pan = 0;
  if (p < 64) pan = t[2 * p];
  if (p > 64) pan = -t[254 - 2 * p];
  if (pan > -25 && pan < 25) pan = 0;
  d->ops->setPan(d->buffer, pan);
  d->ops->setVolume(d->buffer, t[d->volume * 127 / 32767]);
}

// The chunk holding the play cursor, or -1 when the position is unknown.
int32_t CursorChunk(DirectSoundState* d) {
  uint32_t play = 0, write = 0;
  if (d->ops->getCurrentPosition(d->buffer, &play, &write) != kSoundOk) return -1;
  return static_cast<int32_t>((play % d->bufferBytes) / d->chunkBytes);
}

int32_t ChunkNext(int32_t chunk) { return (chunk + 1) % static_cast<int32_t>(kChunkCount); }

uint32_t DirectSoundReady(SoundOutput* s) {
  DirectSoundState* d = StateOf(s);
  // Refuses when paused (stopped) or disabled: a paused output does not
  // finish priming and start, and a disabled one does not watch its rewound
  // cursor and report underruns.
  if (d->buffer == nullptr || d->stopped || !s->enabled) return 0;
  if (!d->playing) {
    if (d->fillChunk != -1) return 1;
    if (d->primed < kChunkCount) {
      d->fillChunk = static_cast<int32_t>(d->primed++);
      return 1;
    }
    // All four chunks primed: start. A failed start is tried again next call.
    if (PlayRetry(d) != kSoundOk) return 0;
    d->playing = 1;
    d->fillChunk = -1;
    const int32_t cur = CursorChunk(d);
    d->playChunk = cur == -1 ? 0 : cur;
    return 0;
  }
  const int32_t cur = CursorChunk(d);
  // A failed position query counts as a cursor that has not moved.
  if (cur == -1) return 0;
  if (d->fillChunk != -1) {
    if (cur == d->playChunk) return 1;
    // The granted chunk was not committed in time: silence it and every
    // chunk the cursor passed, moving the grant along.
    GrantUnlock(d);
    s->skipped = 1;
    while (d->playChunk != cur) {
      ChunkSilence(d, d->fillChunk);
      d->fillChunk = ChunkNext(d->fillChunk);
      d->playChunk = ChunkNext(d->playChunk);
    }
    return 1;
  }
  if (cur == d->playChunk) return 0;
  const int32_t missed = (cur - d->playChunk - 1 + static_cast<int32_t>(kChunkCount)) %
                         static_cast<int32_t>(kChunkCount);
  if (missed > 0) {
    s->skipped = 1;
    for (int32_t i = 0; i < missed; ++i) {
      ChunkSilence(d, d->playChunk);
      d->playChunk = ChunkNext(d->playChunk);
    }
  }
  d->fillChunk = cur == 0 ? static_cast<int32_t>(kChunkCount) - 1 : cur - 1;
  d->playChunk = cur;
  return 1;
}

uint32_t DirectSoundGetChunk(SoundOutput* s, void** address, uint32_t* bytes) {
  DirectSoundState* d = StateOf(s);
  if (d->fillChunk == -1 || d->lockedAddress != nullptr) return 0;
  void *first = nullptr, *second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  if (LockRetry(d, static_cast<uint32_t>(d->fillChunk) * d->chunkBytes, d->chunkBytes, &first,
                &firstBytes, &second, &secondBytes) != kSoundOk) {
    return 0;
  }
  if (first == nullptr || firstBytes == 0) {
    d->ops->unlock(d->buffer, first, firstBytes, second, secondBytes);
    return 0;
  }
  d->lockedAddress = first;
  d->lockedBytes = firstBytes;
  d->secondAddress = second;
  d->secondBytes = secondBytes;
  *address = first;
  *bytes = firstBytes;
  return 1;
}

uint32_t DirectSoundCommit(SoundOutput* s, uint32_t bytes) {
  DirectSoundState* d = StateOf(s);
  if (d->fillChunk == -1 || d->lockedAddress == nullptr) return 0;
  const uint32_t n = std::min(bytes, d->lockedBytes);
  FillSilence(d, static_cast<uint8_t*>(d->lockedAddress) + n, d->lockedBytes - n);
  GrantUnlock(d);
  d->fillChunk = -1;
  return 1;
}

uint32_t DirectSoundSetVolume(SoundOutput* s, uint32_t volume) {
  DirectSoundState* d = StateOf(s);
  d->volume = std::min<uint32_t>(volume, 32767);
  Apply(d);
  return 1;
}

uint32_t DirectSoundSetPan(SoundOutput* s, uint32_t pan) {
  DirectSoundState* d = StateOf(s);
  d->pan = std::min<uint32_t>(pan, 65536);
  Apply(d);
  return 1;
}

uint32_t DirectSoundPause(SoundOutput* s, uint32_t pause) {
  DirectSoundState* d = StateOf(s);
  if (d->buffer == nullptr) return d->stopped;
  if (pause != 0) {
    if (d->playing) d->ops->stop(d->buffer);
    d->stopped = 1;
  } else {
    // A disabled output stays still: restarting its rewound buffer would
    // make the next priming race a running cursor.
    if (d->playing && s->enabled) PlayRetry(d);
    d->stopped = 0;
  }
  return d->stopped;
}

uint32_t DirectSoundEnable(SoundOutput* s, uint32_t on) {
  DirectSoundState* d = StateOf(s);
  if (d->buffer == nullptr) return s->enabled;
  if (on != 0 && !s->enabled) {
    d->playChunk = d->fillChunk = -1;
    d->primed = 0;
    d->playing = 0;
    s->enabled = 1;
  } else if (on == 0 && s->enabled) {
    GrantUnlock(d);
    d->ops->stop(d->buffer);
    d->ops->setCurrentPosition(d->buffer, 0);
    BufferSilence(d);
    s->enabled = 0;
  }
  return s->enabled;
}

void DirectSoundClose(SoundOutput* s) {
  DirectSoundState* d = StateOf(s);
  if (d->buffer == nullptr) return;
  GrantUnlock(d);
  d->ops->stop(d->buffer);
  d->stopped = 1;
  d->ops->releaseBuffer(d->buffer);
  d->buffer = nullptr;
  s->enabled = 0;
  DeviceRelease();
}

uint32_t DirectSoundOpen(SoundOutput* s, uint32_t rate, uint32_t bits, uint32_t channels,
                         uint32_t /*openFlags*/, Movie* /*movie*/) {
  SoundOutputZero(s);
  if (!SoundFormatAccepted(rate, bits, channels) || gShared.ops == nullptr) return 0;
  if (!DeviceAcquire()) return 0;
  DirectSoundShared& g = gShared;
  DirectSoundState* d = SoundStateCreate<DirectSoundState>(s);
  d->ops = g.ops;
  s->sampleRate = d->rate = rate;
  s->bitsPerSample = d->bits = bits;
  s->channels = d->channels = channels;
  const SoundFormat format{rate, bits, channels};
  const uint64_t bytesPerSecond = SoundFormatBytesPerSecond(format);

  if (g.formatPrimaryPending) {
    SoundBufferDesc primaryDesc;
    primaryDesc.flags = kSoundBufferPrimary;
    if (g.primary == nullptr && g.ops->createBuffer(g.device, &primaryDesc, &g.primary) != kSoundOk) {
      g.primary = nullptr;
    }
    if (g.primary != nullptr) {
      g.ops->setFormat(g.primary, &format);
      g.ops->play(g.primary, kSoundPlayLooping);
    }
    g.formatPrimaryPending = false;
  }

  // About 100 ms per chunk (175 ms on emulated drivers, which lag), as a
  // power of two so that chunks stay whole sample frames.
  const uint64_t target = std::max<uint64_t>((g.emulated ? 175 : 100) * bytesPerSecond / 1000, 1);
  uint32_t chunkBytes = 1;
  while (chunkBytes < target) chunkBytes *= 2;
  d->chunkCount = kChunkCount;
  d->chunkBytes = chunkBytes;
  d->bufferBytes = kChunkCount * chunkBytes;
  s->latencyMs = static_cast<uint32_t>(uint64_t{3} * chunkBytes * 1000 / bytesPerSecond);

  SoundBufferDesc desc;
  desc.flags = kBufferFlags;
  desc.bytes = d->bufferBytes;
  desc.format = format;
  if (g.ops->createBuffer(g.device, &desc, &d->buffer) != kSoundOk || d->buffer == nullptr) {
    // The device acquired above is given back, and the record left zeroed.
    SoundOutputZero(s);
    DeviceRelease();
    return 0;
  }
  s->chunkSourceBytes = bits == 8 ? 2 * chunkBytes : chunkBytes;
  d->volume = d->pan = 32767;
  Apply(d);
  BufferSilence(d);
  d->playChunk = d->fillChunk = -1;
  d->primed = d->playing = d->stopped = 0;
  s->enabled = 1;
  s->SoundReady = &DirectSoundReady;
  s->SoundGetChunk = &DirectSoundGetChunk;
  s->SoundCommit = &DirectSoundCommit;
  s->SoundSetVolume = &DirectSoundSetVolume;
  s->SoundSetPan = &DirectSoundSetPan;
  s->SoundPause = &DirectSoundPause;
  s->SoundEnable = &DirectSoundEnable;
  s->SoundClose = &DirectSoundClose;
  return 1;
}

}  // namespace

SoundOpenFunction DirectSoundSystem(void* device) {
  DirectSoundShared& g = gShared;
  // Switching devices under open outputs would strand their buffers.
  if (g.users > 0) {
    return device == nullptr || device == g.device ? (g.ops != nullptr ? &DirectSoundOpen : nullptr)
                                                   : nullptr;
  }
  g.ops = PlatformSoundDevice();
  if (g.ops == nullptr) return nullptr;
  g.device = static_cast<SoundDevice*>(device);
  g.owned = device == nullptr;
  // Probe: create the device once to learn that it works, then let it go;
  // the first SoundOpen creates it anew.
  if (!DeviceAcquire()) return nullptr;
  DeviceRelease();
  return &DirectSoundOpen;
}
