// vexoplay: the movie player executable on the SDL2 back-ends.
#include "platform/display_device.h"
#include "platform/sound_device.h"
#include "platform/ui_device.h"
#include "player/player.h"

int main(int argc, char** argv) {
  PlatformSetDisplayOps(&SdlDisplayOps());
  PlatformSetUiOps(&SdlUiOps());
  PlatformSetSoundDevice(SystemSoundDeviceOps());
  return PlayerMain(argc, argv);
}
