// The Win32 sound device table: looping buffers on DirectSound, the header
// device on waveOut.
#include "platform/sound_win32.h"

namespace {

using namespace win32_sound;

// The table is constexpr, so it is built before any code runs. C++ designated initialisers must
// follow the member order of SoundDeviceOps, so a new slot goes in at its declared place. The Wave
// entries route the header device to waveOut.
constexpr SoundDeviceOps kWin32Sound = {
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

const SoundDeviceOps* Win32SoundDeviceOps() { return &kWin32Sound; }
// Returns the same table as Win32SoundDeviceOps, so on Windows the system sound device is this
// table.
const SoundDeviceOps* SystemSoundDeviceOps() { return &kWin32Sound; }
// Returns the same fixed text whichever of the two opens failed.
const char* SystemSoundLastProblem() { return "neither DirectSound nor waveOut opened a device"; }
