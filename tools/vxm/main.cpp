// vxm: the VXM toolkit (inspect, decode, encode).
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: vxm COMMAND [ARGS]\n");
    return argc < 2 ? 1 : 0;
  }
  std::fprintf(stderr, "vxm: unknown command '%s'\n", argv[1]);
  return 1;
}
