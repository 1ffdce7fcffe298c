// vxm: the VXM toolkit. Dispatches to the registered commands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/vxm/command.h"

std::vector<const VxmCommand*>& VxmCommands() {
  static std::vector<const VxmCommand*> commands;
  return commands;
}

VxmCommand::VxmCommand(const char* n, const char* s, int (*r)(const std::vector<std::string>&))
    : name(n), synopsis(s), run(r) {
  VxmCommands().push_back(this);
}

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: vxm COMMAND [ARGS...]\n\nCommands:\n");
  // By name: the order in which the commands register themselves depends on
  // the linker, and the help must read the same on every system.
  std::vector<const VxmCommand*> commands = VxmCommands();
  std::sort(commands.begin(), commands.end(),
            [](const VxmCommand* a, const VxmCommand* b) { return std::strcmp(a->name, b->name) < 0; });
  for (const VxmCommand* c : commands) std::fprintf(out, "  %s\n", c->synopsis);
  std::fprintf(out, "\nvxm COMMAND --help describes a command.\n");
}

int main(int argc, char** argv) {
  // UTF-8 on every system (Windows hands its arguments over as UTF-16).
  const std::vector<std::string> args = PlatformArguments(argc, argv);
  if (args.size() < 2) {
    PrintUsage(stderr);
    return 1;
  }
  if (args[1] == "--help" || args[1] == "-h" || args[1] == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const VxmCommand* c : VxmCommands()) {
    if (args[1] == c->name) return c->run(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  std::fprintf(stderr, "vxm: unknown command '%s' (see vxm --help)\n", args[1].c_str());
  return 1;
}
