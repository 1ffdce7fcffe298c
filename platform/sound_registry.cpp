// The installed sound device back-end. None until a program installs one
// (the player installs SDL2's, tests their scripted device); a slot a
// back-end leaves null fails the call.
#include "platform/service_table.h"
#include "platform/sound_device.h"

namespace {

// Every stub here returns kSoundFailed, so any call that reaches this table reports failure rather
// than doing nothing silently.
int32_t Unsupported() { return kSoundFailed; }
// The handle is nulled before failing, so a caller that ignores the result never holds an
// uninitialised device.
int32_t UnsupportedCreate(SoundDevice** device) {
  *device = nullptr;
  return kSoundFailed;
}
int32_t UnsupportedDeviceCall(SoundDevice*, uint32_t) { return Unsupported(); }
int32_t UnsupportedGetCaps(SoundDevice*, uint32_t*) { return Unsupported(); }
// Release stubs do nothing because no stub ever hands out an object that could need freeing.
void UnsupportedRelease(SoundDevice*) {}
int32_t UnsupportedCreateBuffer(SoundDevice*, const SoundBufferDesc*, SoundBuffer** buffer) {
  *buffer = nullptr;
  return kSoundFailed;
}
int32_t UnsupportedSetFormat(SoundBuffer*, const SoundFormat*) { return Unsupported(); }
int32_t UnsupportedBufferCall(SoundBuffer*) { return Unsupported(); }
int32_t UnsupportedBufferValue(SoundBuffer*, uint32_t) { return Unsupported(); }
int32_t UnsupportedBufferLevel(SoundBuffer*, int32_t) { return Unsupported(); }
int32_t UnsupportedGetPosition(SoundBuffer*, uint32_t*, uint32_t*) { return Unsupported(); }
int32_t UnsupportedLock(SoundBuffer*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) {
  return Unsupported();
}
int32_t UnsupportedUnlock(SoundBuffer*, void*, uint32_t, void*, uint32_t) { return Unsupported(); }
void UnsupportedReleaseBuffer(SoundBuffer*) {}
int32_t UnsupportedWaveOpen(SoundWave** wave, const SoundFormat*) {
  *wave = nullptr;
  return kSoundFailed;
}
int32_t UnsupportedWaveHeader(SoundWave*, SoundHeader*) { return Unsupported(); }
int32_t UnsupportedWaveValue(SoundWave*, uint32_t) { return Unsupported(); }
int32_t UnsupportedWaveCall(SoundWave*) { return Unsupported(); }

// Each slot takes a stub whose signature matches it, so slots with the same shape share one stub:
// play, setCurrentPosition and setFrequency all take a buffer and a uint32_t.
constexpr SoundDeviceOps kUnsupportedSound = {
    .create = UnsupportedCreate,
    .setCooperativeLevel = UnsupportedDeviceCall,
    .getCaps = UnsupportedGetCaps,
    .release = UnsupportedRelease,
    .createBuffer = UnsupportedCreateBuffer,
    .setFormat = UnsupportedSetFormat,
    .play = UnsupportedBufferValue,
    .stop = UnsupportedBufferCall,
    .setCurrentPosition = UnsupportedBufferValue,
    .getCurrentPosition = UnsupportedGetPosition,
    .lock = UnsupportedLock,
    .unlock = UnsupportedUnlock,
    .restore = UnsupportedBufferCall,
    .setVolume = UnsupportedBufferLevel,
    .setPan = UnsupportedBufferLevel,
    .setFrequency = UnsupportedBufferValue,
    .releaseBuffer = UnsupportedReleaseBuffer,
    .waveOpen = UnsupportedWaveOpen,
    .wavePrepare = UnsupportedWaveHeader,
    .waveUnprepare = UnsupportedWaveHeader,
    .waveWrite = UnsupportedWaveHeader,
    .waveSetVolume = UnsupportedWaveValue,
    .wavePause = UnsupportedWaveCall,
    .waveRestart = UnsupportedWaveCall,
    .waveReset = UnsupportedWaveCall,
    .waveClose = UnsupportedWaveCall,
};

// constinit forces initialisation at compile time, so code that runs during static initialisation
// of other files already finds the failing table here.
constinit ServiceTable<SoundDeviceOps> gSound{&kUnsupportedSound, nullptr};

}  // namespace

const SoundDeviceOps* PlatformSoundDevice() { return gSound.Get(); }
// TestSoundDevice keeps this result and passes it back here when it is destroyed, which restores
// the back-end that was installed before it.
const SoundDeviceOps* PlatformSetSoundDevice(const SoundDeviceOps* ops) { return gSound.Install(ops); }

#ifndef _WIN32
// Without _WIN32 there is no Win32 back-end, and the system back-end is SDL's; in a build without
// SDL that is null, with a problem text that names the missing library.
const SoundDeviceOps* Win32SoundDeviceOps() { return nullptr; }
const SoundDeviceOps* SystemSoundDeviceOps() { return SdlSoundDeviceOps(); }
const char* SystemSoundLastProblem() { return SdlSoundLastProblem(); }
#endif
