// The header back-end: a ring of 16 headers of 1/16 s each. The device is
// started once half a second is queued (or all 16 headers hold sound), then
// fed one header at a time; free headers are found by polling their done
// flags, which the device sets.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "sound/sound_internal.h"

namespace {

constexpr int32_t kHeaderCount = 16;

struct WaveOutState {
  const SoundDeviceOps* ops;
  uint32_t volume;
  uint32_t pan;
  uint32_t started;
  uint32_t paused;
  int32_t fillHeader;
  int32_t lastHeader;
  uint64_t queuedBeforeStart;
  uint32_t startThreshold;
  uint32_t chunkBytes;
  SoundWave* device;
  SoundHeader** headers;
  uint8_t* memory;
  uint32_t rate, bits, channels;
};

WaveOutState* StateOf(SoundOutput* s) { return SoundStateOf<WaveOutState>(s); }

bool HeaderDone(const SoundHeader* h) {
  return (h->flags.load(std::memory_order_acquire) & kSoundHeaderDone) != 0;
}

void HeaderWrite(WaveOutState* w, int32_t index, uint32_t bytes) {
  if (w->device == nullptr) return;
  SoundHeader* h = w->headers[index];
  h->bufferLength = bytes;
  h->flags.fetch_and(~kSoundHeaderDone, std::memory_order_relaxed);
  w->ops->waveWrite(w->device, h);
}

void DeviceClose(WaveOutState* w) {
  if (w->device != nullptr) {
    w->ops->waveReset(w->device);
    for (int32_t i = 0; i < kHeaderCount; ++i) {
      SoundHeader* h = w->headers[i];
      h->bufferLength = w->chunkBytes;
      w->ops->waveUnprepare(w->device, h);
      h->flags.fetch_or(kSoundHeaderDone, std::memory_order_relaxed);
    }
    w->ops->waveClose(w->device);
    w->device = nullptr;
  }
  // Forgotten as well as freed: a later failed reopen must not free it twice.
  MemFree(w->memory);
  w->memory = nullptr;
  w->headers = nullptr;
}

bool DeviceOpen(WaveOutState* w) {
  const SoundFormat format{w->rate, w->bits, w->channels};
  const uint64_t bytesPerSecond = SoundFormatBytesPerSecond(format);
  // A/16 and A/2 rounded up to multiples of 32 (whole sample frames).
  w->chunkBytes = static_cast<uint32_t>((bytesPerSecond * 1000 / 16000 + 31) & ~uint64_t{31});
  w->startThreshold = static_cast<uint32_t>((bytesPerSecond * 1000 / 2000 + 31) & ~uint64_t{31});
  w->started = 0;
  w->queuedBeforeStart = 0;
  w->lastHeader = w->fillHeader = -1;
  // One block: the 16 chunks, the table of header addresses, the headers.
  const size_t chunksBytes = size_t{kHeaderCount} * w->chunkBytes;
  const size_t tableBytes = kHeaderCount * sizeof(SoundHeader*);
  w->memory = static_cast<uint8_t*>(MemAlloc(chunksBytes + tableBytes + kHeaderCount * sizeof(SoundHeader)));
  if (w->memory == nullptr) return false;
  w->headers = reinterpret_cast<SoundHeader**>(w->memory + chunksBytes);
  auto* headers = reinterpret_cast<SoundHeader*>(w->memory + chunksBytes + tableBytes);
  for (int32_t i = 0; i < kHeaderCount; ++i) {
    w->headers[i] = new (&headers[i]) SoundHeader;
    w->headers[i]->data = w->memory + size_t(i) * w->chunkBytes;
  }
  std::memset(w->memory, SoundSilenceByte(w->bits), chunksBytes);
  if (w->ops->waveOpen(&w->device, &format) != kSoundOk || w->device == nullptr) {
    w->device = nullptr;
    DeviceClose(w);
    return false;
  }
  for (int32_t i = 0; i < kHeaderCount; ++i) {
    SoundHeader* h = w->headers[i];
    h->bufferLength = w->chunkBytes;
    w->ops->wavePrepare(w->device, h);
    h->flags.fetch_or(kSoundHeaderDone, std::memory_order_release);
  }
  return true;
}

void Apply(WaveOutState* w) {
  uint64_t left = w->volume, right = w->volume;
  if (w->pan > 32767) {
    left = uint64_t{w->volume} * (65536 - w->pan) / 32769;
  } else {
    right = uint64_t{w->volume} * w->pan / 32767;
  }
  if (w->device != nullptr) {
    w->ops->waveSetVolume(w->device, static_cast<uint32_t>(left + right * 65536));
  }
}

uint32_t WaveOutReady(SoundOutput* s) {
  WaveOutState* w = StateOf(s);
  if (w->paused || !s->enabled || w->device == nullptr) return 0;
  if (w->started) {
    bool allDone = true;
    for (int32_t i = 0; i < kHeaderCount && allDone; ++i) allDone = HeaderDone(w->headers[i]);
    if (allDone) {
      // Run dry: prime a fresh half second from header 0.
      s->skipped = 1;
      w->started = 0;
      w->queuedBeforeStart = 0;
      w->lastHeader = w->fillHeader = -1;
    }
  }
  const int32_t next = (w->lastHeader + 1) % kHeaderCount;
  if (HeaderDone(w->headers[next])) {
    w->fillHeader = next;
    return 1;
  }
  w->fillHeader = -1;
  for (int32_t i = 0; i < kHeaderCount; ++i) {
    if (HeaderDone(w->headers[i])) {
      w->fillHeader = i;
      return 1;
    }
  }
  return 0;
}

uint32_t WaveOutGetChunk(SoundOutput* s, void** address, uint32_t* bytes) {
  WaveOutState* w = StateOf(s);
  if (w->fillHeader == -1 || w->memory == nullptr) return 0;
  *address = w->headers[w->fillHeader]->data;
  *bytes = w->chunkBytes;
  return 1;
}

uint32_t WaveOutCommit(SoundOutput* s, uint32_t bytes) {
  WaveOutState* w = StateOf(s);
  if (w->fillHeader == -1 || w->memory == nullptr) return 0;
  const uint32_t n = std::min(bytes, w->chunkBytes);
  w->lastHeader = w->fillHeader;
  w->fillHeader = -1;
  w->queuedBeforeStart += n;
  if (w->started) {
    HeaderWrite(w, w->lastHeader, n);
    return 1;
  }
  // Before the start headers go out whole: what lies past n is silence, not
  // sound left over from an earlier pass.
  std::memset(w->headers[w->lastHeader]->data + n, SoundSilenceByte(w->bits), w->chunkBytes - n);
  // Start on the threshold, or when the last header is taken: the next grant
  // would be header 0 again, still waiting to be written.
  if (w->queuedBeforeStart >= w->startThreshold || w->lastHeader == kHeaderCount - 1) {
    w->started = 1;
    for (int32_t i = 0; i <= w->lastHeader; ++i) HeaderWrite(w, i, w->chunkBytes);
  }
  return 1;
}

uint32_t WaveOutSetVolume(SoundOutput* s, uint32_t volume) {
  WaveOutState* w = StateOf(s);
  w->volume = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{volume} + 1, 65536) * 32767 / 65536);
  Apply(w);
  return 1;
}

uint32_t WaveOutSetPan(SoundOutput* s, uint32_t pan) {
  WaveOutState* w = StateOf(s);
  w->pan = std::min<uint32_t>(pan, 65536);
  Apply(w);
  return 1;
}

uint32_t WaveOutPause(SoundOutput* s, uint32_t pause) {
  WaveOutState* w = StateOf(s);
  if (pause != 0) {
    if (w->device != nullptr) w->ops->wavePause(w->device);
    w->paused = 1;
  } else {
    if (w->device != nullptr) w->ops->waveRestart(w->device);
    w->paused = 0;
  }
  return w->paused;
}

uint32_t WaveOutEnable(SoundOutput* s, uint32_t on) {
  WaveOutState* w = StateOf(s);
  if (on == 1 && !s->enabled) {
    if (DeviceOpen(w)) {
      s->enabled = 1;
      // A reopened device starts unpaused; keep it in step with the record.
      if (w->paused) w->ops->wavePause(w->device);
    }
  } else if (on == 0 && s->enabled) {
    DeviceClose(w);
    s->enabled = 0;
  }
  return s->enabled;
}

void WaveOutClose(SoundOutput* s) {
  DeviceClose(StateOf(s));
  s->enabled = 0;
}

uint32_t WaveOutOpen(SoundOutput* s, uint32_t rate, uint32_t bits, uint32_t channels,
                     uint32_t /*openFlags*/, Movie* /*movie*/) {
  SoundOutputZero(s);
  const SoundDeviceOps* ops = PlatformSoundDevice();
  if (!SoundFormatAccepted(rate, bits, channels) || ops == nullptr) return 0;
  WaveOutState* w = SoundStateCreate<WaveOutState>(s);
  w->ops = ops;
  s->sampleRate = w->rate = rate;
  s->bitsPerSample = w->bits = bits;
  s->channels = w->channels = channels;
  w->volume = w->pan = 32767;
  w->paused = 0;
  if (!DeviceOpen(w)) {
    SoundOutputZero(s);
    return 0;
  }
  s->enabled = 1;
  s->SoundReady = &WaveOutReady;
  s->SoundGetChunk = &WaveOutGetChunk;
  s->SoundCommit = &WaveOutCommit;
  s->SoundSetVolume = &WaveOutSetVolume;
  s->SoundSetPan = &WaveOutSetPan;
  s->SoundPause = &WaveOutPause;
  s->SoundEnable = &WaveOutEnable;
  s->SoundClose = &WaveOutClose;
  s->chunkSourceBytes = bits != 16 ? 2 * w->chunkBytes : w->chunkBytes;
  s->latencyMs = 0;
  return 1;
}

}  // namespace

SoundOpenFunction WaveOutSystem(void* /*argument*/) { return &WaveOutOpen; }
