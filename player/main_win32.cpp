// vexoplay.exe: the movie player on the Win32 back-ends (a GUI program: no
// console window of its own, while its stdout and stderr still reach a
// console or pipe it was started with).
#include <string>
#include <vector>

#include "platform/display_device.h"
#include "platform/platform.h"
#include "platform/sound_device.h"
#include "platform/ui_device.h"
#include "player/player.h"

int main(int argc, char** argv) {
  PlatformSetDisplayOps(&Win32DisplayOps());
  PlatformSetUiOps(&Win32UiOps());
  PlatformSetSoundDevice(SystemSoundDeviceOps());
  // The command line as UTF-8, so that any movie name opens.
  const std::vector<std::string> args = PlatformArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  return PlayerMain(static_cast<int>(args.size()), pointers.data());
}
