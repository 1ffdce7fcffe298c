// vxm: the VXM toolkit. Dispatches to the registered commands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
  for (const VxmCommand* c : VxmCommands()) std::fprintf(out, "  %s\n", c->synopsis);
  std::fprintf(out, "\nvxm COMMAND --help describes a command.\n");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const VxmCommand* c : VxmCommands()) {
    if (std::strcmp(c->name, argv[1]) == 0) return c->run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "vxm: unknown command '%s' (see vxm --help)\n", argv[1]);
  return 1;
}
