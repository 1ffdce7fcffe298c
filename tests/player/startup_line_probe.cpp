// Prints the start-up line this executable carries, between brackets. The
// start-up line tests copy this program, rewrite the copy's line in the file
// and run it, to show that the program reads what is in its file.
#include <cstdio>

#include "platform/platform.h"

int main() {
  char line[kStartupLineBytes];
  StartupLineLoad(line, sizeof line);
  std::printf("[%s]\n", line);
  return 0;
}
