// vxm inspect IN.vxm [--json] [--scale M] [--offset N]: every frame as the
// engine sees it: key flag, packet place and size, the audio packet sizes
// per track, and the changed rectangles after the frame is decoded and
// copied (blit flags 0).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

constexpr const char* kInspectUsage = "usage: vxm inspect IN.vxm [--json] [--scale M] [--offset N]   (or IN.vxm|N)\n";

bool InspectNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

uint32_t InspectLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int InspectRun(const std::vector<std::string>& args) {
  bool json = false;
  uint64_t scale = 0, offset = 0;
  bool haveOffset = false;
  std::string name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kInspectUsage, stdout);
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--scale" && i + 1 < args.size() && InspectNumber(args[i + 1], scale) && scale <= 7) {
      ++i;
    } else if (a == "--offset" && i + 1 < args.size() && InspectNumber(args[i + 1], offset)) {
      ++i;
      haveOffset = true;
    } else if (name.empty() && a.rfind("--", 0) != 0) {
      name = a;
    } else {
      std::fputs(kInspectUsage, stderr);
      return 1;
    }
  }
  if (name.empty()) {
    std::fputs(kInspectUsage, stderr);
    return 1;
  }
  const size_t bar = name.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    if (!InspectNumber(name.substr(bar + 1), offset)) {
      std::fputs(kInspectUsage, stderr);
      return 1;
    }
    name.resize(bar);
  }
  PlatformFile file = FileOpen(name.c_str());
  if (file == kFileInvalid || FileSeek(file, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
    if (file != kFileInvalid) FileClose(file);
    std::fprintf(stderr, "Error opening file.\n");
    return 1;
  }
  Movie* m = MovieOpen(&file, OpenFileHandle | OpenNoReadThread | uint32_t(scale << kOpenScaleShift));
  if (m == nullptr) {
    std::fprintf(stderr, "%s\n", MovieGetLastError());
    FileClose(file);
    return 1;
  }
  // A 32-bit surface of the output size receives each copy.
  std::vector<uint8_t> surface(size_t(m->width) * m->height * 4);
  if (!json) std::printf("%6s %3s %10s %8s  %-16s %s\n", "frame", "key", "offset", "size", "audio", "rects");
  int result = 0;
  for (uint32_t n = 1; n <= m->frameCount; ++n) {
    const uint32_t start = m->frameIndex[n - 1] & ~kIndexKeyFrame;
    const uint32_t size = (m->frameIndex[n] & ~kIndexKeyFrame) - start;
    const bool key = (m->frameIndex[n - 1] & kIndexKeyFrame) != 0;
    std::string audio = json ? "[" : "";
    const uint8_t* p = m->packet;
    const uint8_t* end = m->packet + m->packetBytes;
    for (uint32_t t = 0; t < m->trackCount; ++t) {
      uint32_t s = 0;
      if (end - p >= 4) {
        s = InspectLe32(p);
        p += 4;
        p += std::min<uint64_t>(s, uint64_t(end - p));
      }
      if (t != 0) audio += ',';
      audio += std::to_string(s);
    }
    if (json) audio += "]";
    if (MovieDecodeFrame(m) != 0) {
      std::fprintf(stderr, "frame %u: the file ends early\n", n);
      result = 1;
      break;
    }
    MovieCopyToBuffer(m, surface.data(), int32_t(m->width * 4), m->height, 0, 0, 3 /* 32-bit RGB */);
    const int count = MovieGetChangedRects(m, 0);
    std::string rects = json ? "[" : "";
    for (int i = 0; i < count; ++i) {
      const MovieRect& r = m->changedRects[i];
      char text[64];
      std::snprintf(text, sizeof(text), json ? "%s[%d,%d,%d,%d]" : "%s%dx%d@%d,%d", i != 0 ? (json ? "," : " ") : "",
                    json ? r.x : r.width, json ? r.y : r.height, json ? r.width : r.x, json ? r.height : r.y);
      rects += text;
    }
    if (json) rects += "]";
    if (json) {
      std::printf("{\"frame\":%u,\"key\":%s,\"offset\":%u,\"size\":%u,\"audio\":%s,\"rects\":%s,\"damaged\":%s}\n", n,
                  key ? "true" : "false", start, size, audio.c_str(), rects.c_str(),
                  m->frameDamaged ? "true" : "false");
    } else {
      std::printf("%6u %3s %10u %8u  %-16s %s%s\n", n, key ? "yes" : "", start, size, audio.c_str(), rects.c_str(),
                  m->frameDamaged ? "  (damaged)" : "");
    }
    if (n < m->frameCount) MovieNextFrame(m);
  }
  MovieClose(m);
  FileClose(file);
  return result;
}

const VxmCommand kInspect("inspect", "inspect IN.vxm [--json] [--scale M]   per-frame packets and changed rectangles",
                          InspectRun);

}  // namespace
