// The installed sound device back-end: SDL2 until something else is
// installed (a test device, or null for a machine without sound).
#include <atomic>

#include "platform/sound_device.h"

namespace {
std::atomic<bool> gInstalled{false};
std::atomic<const SoundDeviceOps*> gInstalledOps{nullptr};
}  // namespace

const SoundDeviceOps* PlatformSoundDevice() {
  return gInstalled.load(std::memory_order_acquire) ? gInstalledOps.load(std::memory_order_acquire)
                                                    : SdlSoundDeviceOps();
}

const SoundDeviceOps* PlatformSetSoundDevice(const SoundDeviceOps* ops) {
  const SoundDeviceOps* previous = PlatformSoundDevice();
  gInstalledOps.store(ops, std::memory_order_release);
  gInstalled.store(true, std::memory_order_release);
  return previous;
}
