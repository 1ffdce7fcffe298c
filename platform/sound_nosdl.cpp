// Built instead of the SDL2 back-end when SDL2 is switched off: no sound
// device unless a test installs one.
#include "platform/sound_device.h"

const SoundDeviceOps* SdlSoundDeviceOps() { return nullptr; }
uint32_t SdlSoundLastPeriodFrames() { return 0; }
const char* SdlSoundLastProblem() { return "built without a sound library"; }
