// SDL2 back-end of the sound devices. Every looping buffer and every header
// output opens its own SDL audio device, exact in format, rate and channels
// (only the callback period may differ from the ~10 ms asked for), and one
// callback core pulls from our memory for both models:
//  - a looping buffer copies from its memory at the play cursor (an atomic),
//    wrapping, or gives silence while stopped; Lock hands out a shadow copy
//    that Unlock publishes under SDL_LockAudioDevice, so the callback never
//    reads half-written sound;
//  - a header output plays queued headers in write order and sets each
//    header's done flag (release) right after its last byte was taken.
// Volume and pan are gains applied in the callback. The device object only
// starts and stops SDL's audio subsystem; cooperative level and the primary
// buffer do nothing, and no buffer is ever lost.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sound_device.h"

namespace {

// Why the last device could not be created, as SDL put it.
char gLastProblem[256] = "";

constexpr int32_t kUnityGain = 65536;  // 16.16

struct SdlOutput {
  SDL_AudioDeviceID id = 0;
  SoundFormat format;
  bool primary = false;
  bool headers = false;
  // Looping buffer.
  std::vector<uint8_t> memory;
  std::vector<uint8_t> shadow;
  std::atomic<uint32_t> cursor{0};
  std::atomic<bool> playing{false};
  int32_t volumeDb = 0;  // hundredths of a decibel, kept to recompute gains
  int32_t panDb = 0;
  // Header output; the queue is touched only under the device lock (the
  // callback holds it while it runs).
  SoundHeader* head = nullptr;
  SoundHeader* tail = nullptr;
  std::atomic<bool> paused{false};
  // Gains of channel 0 and channel 1, 16.16.
  std::atomic<int32_t> gain0{kUnityGain};
  std::atomic<int32_t> gain1{kUnityGain};
};

std::atomic<uint32_t> gLastPeriodFrames{0};

uint8_t SilenceByte(const SoundFormat& f) { return f.bits == 8 ? 128 : 0; }

void PullLoop(SdlOutput& o, uint8_t* out, uint32_t len) {
  if (!o.playing.load(std::memory_order_acquire)) {
    std::memset(out, SilenceByte(o.format), len);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(o.memory.size());
  uint32_t cursor = o.cursor.load(std::memory_order_relaxed) % size;
  while (len > 0) {
    const uint32_t take = std::min(len, size - cursor);
    std::memcpy(out, o.memory.data() + cursor, take);
    out += take;
    len -= take;
    cursor = (cursor + take) % size;
  }
  o.cursor.store(cursor, std::memory_order_release);
}

void PullHeaders(SdlOutput& o, uint8_t* out, uint32_t len) {
  while (len > 0 && !o.paused.load(std::memory_order_acquire)) {
    SoundHeader* h = o.head;
    if (h == nullptr) break;
    const uint32_t take = static_cast<uint32_t>(
        std::min<uint64_t>(len, h->bufferLength - h->deviceBytes));
    std::memcpy(out, h->data + h->deviceBytes, take);
    out += take;
    len -= take;
    h->deviceBytes += take;
    if (h->deviceBytes == h->bufferLength) {
      o.head = h->next;
      if (o.head == nullptr) o.tail = nullptr;
      h->flags.fetch_or(kSoundHeaderDone, std::memory_order_release);
    }
  }
  std::memset(out, SilenceByte(o.format), len);
}

// Scales samples in place; channel 0 and 1 alternate in stereo.
void ApplyGains(const SdlOutput& o, uint8_t* data, uint32_t len) {
  const int32_t g0 = o.gain0.load(std::memory_order_relaxed);
  const int32_t g1 = o.format.channels == 2 ? o.gain1.load(std::memory_order_relaxed) : g0;
  if (g0 == kUnityGain && g1 == kUnityGain) return;
  const int32_t gains[2] = {g0, g1};
  if (o.format.bits == 16) {
    const uint32_t n = len / 2;
    for (uint32_t i = 0; i < n; ++i) {
      int16_t s;
      std::memcpy(&s, data + 2 * i, 2);
      s = static_cast<int16_t>((int64_t{s} * gains[i & 1]) >> 16);
      std::memcpy(data + 2 * i, &s, 2);
    }
  } else {
    for (uint32_t i = 0; i < len; ++i) {
      const int32_t s = int32_t{data[i]} - 128;
      data[i] = static_cast<uint8_t>(((s * gains[i & 1]) >> 16) + 128);
    }
  }
}

void SDLCALL SdlSoundCallback(void* user, Uint8* stream, int len) {
  SdlOutput& o = *static_cast<SdlOutput*>(user);
  const uint32_t bytes = static_cast<uint32_t>(std::max(len, 0));
  if (o.headers) {
    PullHeaders(o, stream, bytes);
  } else {
    PullLoop(o, stream, bytes);
  }
  ApplyGains(o, stream, bytes);
}

// Opens an SDL audio device exactly in the given format with a period of
// about 10 ms, already running (a stopped buffer plays silence).
bool SdlOutputOpen(SdlOutput& o) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::snprintf(gLastProblem, sizeof gLastProblem, "%s", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(o.format.rate);
  want.format = o.format.bits == 16 ? AUDIO_S16LSB : AUDIO_U8;
  want.channels = static_cast<Uint8>(o.format.channels);
  // The power of two nearest to 10 ms of frames (512 at 44.1 kHz: 11.6 ms).
  const uint32_t tenMs = std::max<uint32_t>(o.format.rate / 100, 1);
  uint32_t period = 1;
  while (period * 2 <= tenMs) period *= 2;
  if (tenMs - period > period * 2 - tenMs) period *= 2;
  want.samples = static_cast<Uint16>(std::min<uint32_t>(period, 32768));
  want.callback = &SdlSoundCallback;
  want.userdata = &o;
  SDL_AudioSpec have{};
  o.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (o.id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  gLastPeriodFrames.store(have.samples);
  SDL_PauseAudioDevice(o.id, 0);
  return true;
}

void SdlOutputClose(SdlOutput& o) {
  if (o.id == 0) return;
  SDL_CloseAudioDevice(o.id);  // waits for a running callback
  o.id = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool FormatValid(const SoundFormat& f) {
  return (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2) && f.rate > 0;
}

// 10^(hundredths dB / 2000) as 16.16.
int32_t GainOfAttenuation(int32_t hundredthsDb) {
  if (hundredthsDb <= -10000) return 0;
  if (hundredthsDb >= 0) return kUnityGain;
  return static_cast<int32_t>(std::lround(kUnityGain * std::pow(10.0, hundredthsDb / 2000.0)));
}

void UpdateBufferGains(SdlOutput& o) {
  const int64_t volume = GainOfAttenuation(o.volumeDb);
  // A negative pan attenuates the right channel, a positive one the left.
  const int64_t left = o.panDb > 0 ? GainOfAttenuation(-o.panDb) : kUnityGain;
  const int64_t right = o.panDb < 0 ? GainOfAttenuation(o.panDb) : kUnityGain;
  o.gain0.store(static_cast<int32_t>(volume * left >> 16));
  o.gain1.store(static_cast<int32_t>(volume * right >> 16));
}

SdlOutput* Of(SoundBuffer* b) { return reinterpret_cast<SdlOutput*>(b); }
SdlOutput* Of(SoundWave* w) { return reinterpret_cast<SdlOutput*>(w); }

// ------------------------------------------------------------ buffers

int32_t Create(SoundDevice** device) {
  *device = nullptr;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::snprintf(gLastProblem, sizeof gLastProblem, "%s", SDL_GetError());
    return kSoundFailed;
  }
  // The device object carries no state; any non-null handle will do.
  static int token;
  *device = reinterpret_cast<SoundDevice*>(&token);
  return kSoundOk;
}

int32_t SetCooperativeLevel(SoundDevice*, uint32_t) { return kSoundOk; }
int32_t GetCaps(SoundDevice*, uint32_t* flags) {
  *flags = 0;
  return kSoundOk;
}
void Release(SoundDevice*) { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

int32_t CreateBuffer(SoundDevice*, const SoundBufferDesc* desc, SoundBuffer** out) {
  *out = nullptr;
  auto* o = new SdlOutput;
  if ((desc->flags & kSoundBufferPrimary) != 0) {
    o->primary = true;
  } else {
    o->format = desc->format;
    if (!FormatValid(o->format) || desc->bytes == 0 ||
        desc->bytes % SoundFormatBlockBytes(o->format) != 0) {
      delete o;
      return kSoundFailed;
    }
    o->memory.assign(desc->bytes, SilenceByte(o->format));
    o->shadow = o->memory;
    if (!SdlOutputOpen(*o)) {
      delete o;
      return kSoundFailed;
    }
  }
  *out = reinterpret_cast<SoundBuffer*>(o);
  return kSoundOk;
}

int32_t SetFormat(SoundBuffer* b, const SoundFormat*) { return Of(b)->primary ? kSoundOk : kSoundFailed; }

int32_t Play(SoundBuffer* b, uint32_t) {
  Of(b)->playing.store(true, std::memory_order_release);
  return kSoundOk;
}

int32_t Stop(SoundBuffer* b) {
  Of(b)->playing.store(false, std::memory_order_release);
  return kSoundOk;
}

int32_t SetCurrentPosition(SoundBuffer* b, uint32_t position) {
  SdlOutput& o = *Of(b);
  if (o.primary) return kSoundOk;
  // Under the device lock: the callback reads and writes the cursor.
  SDL_LockAudioDevice(o.id);
  o.cursor.store(position % static_cast<uint32_t>(o.memory.size()), std::memory_order_relaxed);
  SDL_UnlockAudioDevice(o.id);
  return kSoundOk;
}

int32_t GetCurrentPosition(SoundBuffer* b, uint32_t* play, uint32_t* write) {
  SdlOutput& o = *Of(b);
  if (o.primary) return kSoundFailed;
  *play = o.cursor.load(std::memory_order_acquire);
  if (write != nullptr) *write = *play;
  return kSoundOk;
}

int32_t Lock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
             void** second, uint32_t* secondBytes) {
  SdlOutput& o = *Of(b);
  *first = *second = nullptr;
  *firstBytes = *secondBytes = 0;
  const uint32_t size = static_cast<uint32_t>(o.memory.size());
  if (o.primary || offset >= size || bytes == 0 || bytes > size) return kSoundFailed;
  // The shadow equals the memory everywhere except where a caller wrote
  // since its last unlock, so it can be handed out without copying.
  *first = o.shadow.data() + offset;
  *firstBytes = std::min(bytes, size - offset);
  if (bytes > *firstBytes) {
    *second = o.shadow.data();
    *secondBytes = bytes - *firstBytes;
  }
  return kSoundOk;
}

int32_t Unlock(SoundBuffer* b, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes) {
  SdlOutput& o = *Of(b);
  if (o.primary) return kSoundFailed;
  SDL_LockAudioDevice(o.id);
  int32_t result = kSoundOk;
  for (auto [address, n] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
    if (address == nullptr || n == 0) continue;
    const size_t at = static_cast<uint8_t*>(address) - o.shadow.data();
    if (at + n > o.shadow.size()) {
      result = kSoundFailed;
      continue;
    }
    std::memcpy(o.memory.data() + at, o.shadow.data() + at, n);
  }
  SDL_UnlockAudioDevice(o.id);
  return result;
}

int32_t Restore(SoundBuffer*) { return kSoundOk; }

int32_t SetVolume(SoundBuffer* b, int32_t volume) {
  SdlOutput& o = *Of(b);
  o.volumeDb = std::clamp(volume, -10000, 0);
  UpdateBufferGains(o);
  return kSoundOk;
}

int32_t SetPan(SoundBuffer* b, int32_t pan) {
  SdlOutput& o = *Of(b);
  o.panDb = std::clamp(pan, -10000, 10000);
  UpdateBufferGains(o);
  return kSoundOk;
}

// The device was opened at exactly the buffer's rate; another rate would
// need resampling, which nothing here asks for.
int32_t SetFrequency(SoundBuffer* b, uint32_t rate) {
  SdlOutput& o = *Of(b);
  return o.primary || rate == o.format.rate ? kSoundOk : kSoundFailed;
}

void ReleaseBuffer(SoundBuffer* b) {
  SdlOutput* o = Of(b);
  SdlOutputClose(*o);
  delete o;
}

// ------------------------------------------------------------ headers

int32_t WaveOpen(SoundWave** out, const SoundFormat* format) {
  *out = nullptr;
  if (!FormatValid(*format)) return kSoundFailed;
  auto* o = new SdlOutput;
  o->headers = true;
  o->format = *format;
  if (!SdlOutputOpen(*o)) {
    delete o;
    return kSoundFailed;
  }
  *out = reinterpret_cast<SoundWave*>(o);
  return kSoundOk;
}

int32_t WavePrepare(SoundWave*, SoundHeader* h) {
  h->flags.fetch_or(kSoundHeaderPrepared, std::memory_order_relaxed);
  return kSoundOk;
}

int32_t WaveUnprepare(SoundWave*, SoundHeader* h) {
  h->flags.fetch_and(~kSoundHeaderPrepared, std::memory_order_relaxed);
  return kSoundOk;
}

int32_t WaveWrite(SoundWave* w, SoundHeader* h) {
  SdlOutput& o = *Of(w);
  h->next = nullptr;
  h->deviceBytes = 0;
  SDL_LockAudioDevice(o.id);
  if (o.tail != nullptr) {
    o.tail->next = h;
  } else {
    o.head = h;
  }
  o.tail = h;
  SDL_UnlockAudioDevice(o.id);
  return kSoundOk;
}

int32_t WaveSetVolume(SoundWave* w, uint32_t leftRight) {
  SdlOutput& o = *Of(w);
  // 0 ... 65535 per channel onto 16.16.
  o.gain0.store(static_cast<int32_t>((leftRight & 0xFFFF) * int64_t{kUnityGain} / 65535));
  o.gain1.store(static_cast<int32_t>((leftRight >> 16) * int64_t{kUnityGain} / 65535));
  return kSoundOk;
}

int32_t WavePause(SoundWave* w) {
  Of(w)->paused.store(true, std::memory_order_release);
  return kSoundOk;
}

int32_t WaveRestart(SoundWave* w) {
  Of(w)->paused.store(false, std::memory_order_release);
  return kSoundOk;
}

int32_t WaveReset(SoundWave* w) {
  SdlOutput& o = *Of(w);
  SDL_LockAudioDevice(o.id);
  for (SoundHeader* h = o.head; h != nullptr;) {
    SoundHeader* next = h->next;
    h->flags.fetch_or(kSoundHeaderDone, std::memory_order_release);
    h = next;
  }
  o.head = o.tail = nullptr;
  SDL_UnlockAudioDevice(o.id);
  return kSoundOk;
}

int32_t WaveClose(SoundWave* w) {
  SdlOutput* o = Of(w);
  WaveReset(w);
  SdlOutputClose(*o);
  delete o;
  return kSoundOk;
}

const SoundDeviceOps kSdlOps = {
    .create = &Create,
    .setCooperativeLevel = &SetCooperativeLevel,
    .getCaps = &GetCaps,
    .release = &Release,
    .createBuffer = &CreateBuffer,
    .setFormat = &SetFormat,
    .play = &Play,
    .stop = &Stop,
    .setCurrentPosition = &SetCurrentPosition,
    .getCurrentPosition = &GetCurrentPosition,
    .lock = &Lock,
    .unlock = &Unlock,
    .restore = &Restore,
    .setVolume = &SetVolume,
    .setPan = &SetPan,
    .setFrequency = &SetFrequency,
    .releaseBuffer = &ReleaseBuffer,
    .waveOpen = &WaveOpen,
    .wavePrepare = &WavePrepare,
    .waveUnprepare = &WaveUnprepare,
    .waveWrite = &WaveWrite,
    .waveSetVolume = &WaveSetVolume,
    .wavePause = &WavePause,
    .waveRestart = &WaveRestart,
    .waveReset = &WaveReset,
    .waveClose = &WaveClose,
};

}  // namespace

const SoundDeviceOps* SdlSoundDeviceOps() { return &kSdlOps; }
uint32_t SdlSoundLastPeriodFrames() { return gLastPeriodFrames.load(); }

const char* SdlSoundLastProblem() { return gLastProblem; }
