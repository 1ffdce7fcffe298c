// vexoplay: the movie player executable on the SDL2 back-ends.
#include "platform/display_device.h"
#include "platform/platform.h"
#include "platform/sound_device.h"
#include "platform/ui_device.h"
#include "player/player.h"

int main(int argc, char** argv) {
  // Before SDL starts: it keeps a handler it finds installed, and the
  // player's loop then ends cleanly on SIGINT and SIGTERM.
  PlatformCatchStopSignals();
  PlatformSetDisplayOps(&SdlDisplayOps());
  PlatformSetUiOps(&SdlUiOps());
  PlatformSetSoundDevice(SystemSoundDeviceOps());
  const int code = PlayerMain(argc, argv);
  PlatformEndByStopSignal();
  return code;
}
