// The vxm command table. Each command lives in its own cmd_*.cpp and adds
// itself with a static VxmCommand, so commands can be added without
// touching the others.
#pragma once

#include <string>
#include <vector>

struct VxmCommand {
  const char* name;
  const char* synopsis;  // one line for `vxm --help`
  int (*run)(const std::vector<std::string>& args);  // args after the name
  VxmCommand(const char* n, const char* s, int (*r)(const std::vector<std::string>&));
};

// All registered commands, in registration order.
std::vector<const VxmCommand*>& VxmCommands();
