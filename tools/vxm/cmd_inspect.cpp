// vxm inspect IN.vxm [--json | --jsonl] [--scale M] [--offset N]: every
// frame as the engine sees it: key flag, packet place and size, the audio
// packet sizes per track, and the changed rectangles after the frame is
// decoded and copied (blit flags 0). --json writes one JSON array of frame
// objects, --jsonl one frame object per line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

constexpr const char* kInspectUsage =
    "usage: vxm inspect IN.vxm [--json | --jsonl] [--scale M] [--offset N]   (or IN.vxm|N)\n"
    "  a table of the frames: key flag, packet offset and size, sound part sizes, changed rectangles\n"
    "  --json: one JSON array of frame objects; --jsonl: one frame object per line (JSON Lines)\n"
    "  objects: {\"frame\", \"key\", \"offset\", \"size\", \"audio\": [bytes per track],\n"
    "            \"rects\": [[x, y, width, height]...], \"damaged\"}\n";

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
  if (VxmAsksHelp(args)) {
    std::fputs(kInspectUsage, stdout);
    return 0;
  }
  bool json = false, lines = false;
  uint64_t scale = 0, offset = 0;
  bool haveOffset = false;
  std::string name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json" || a == "--jsonl") {
      json = true;
      lines = a == "--jsonl";
    } else if (a == "--scale" || a == "--offset") {
      uint64_t& value = a == "--scale" ? scale : offset;
      if (i + 1 == args.size()) return VxmUsageError("inspect", a + " needs a value", kInspectUsage);
      if (!InspectNumber(args[++i], value) || (a == "--scale" && value > 7))
        return VxmUsageError("inspect", "bad value for " + a + ": " + args[i], kInspectUsage);
      haveOffset = haveOffset || a == "--offset";
    } else if (name.empty() && a.rfind("-", 0) != 0) {
      name = a;
    } else {
      return VxmUsageError("inspect", (a.rfind("-", 0) == 0 ? "unknown option " : "more than one file: ") + a,
                           kInspectUsage);
    }
  }
  if (name.empty()) return VxmUsageError("inspect", "a movie file is needed", kInspectUsage);
  const size_t bar = name.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    if (!InspectNumber(name.substr(bar + 1), offset))
      return VxmUsageError("inspect", "bad offset after '|' in " + name, kInspectUsage);
    name.resize(bar);
  }
  PlatformFile file = FileOpen(name.c_str());
  if (file == kFileInvalid || FileSeek(file, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
    if (file != kFileInvalid) FileClose(file);
    std::fprintf(stderr, "Error opening file.\n");
    return VxmFail("inspect", VxmOpenProblem(name));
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
  if (json && !lines) std::printf("[\n");
  int result = 0;
  for (uint32_t n = 1; n <= m->frameCount && PlatformStopRequested() == 0; ++n) {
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
      std::printf("%s{\"frame\":%u,\"key\":%s,\"offset\":%u,\"size\":%u,\"audio\":%s,\"rects\":%s,\"damaged\":%s}",
                  !lines && n > 1 ? ",\n" : "", n, key ? "true" : "false", start, size, audio.c_str(), rects.c_str(),
                  m->frameDamaged ? "true" : "false");
      if (lines) std::printf("\n");
    } else {
      std::printf("%6u %3s %10u %8u  %-16s %s%s\n", n, key ? "yes" : "", start, size, audio.c_str(), rects.c_str(),
                  m->frameDamaged ? "  (damaged)" : "");
    }
    if (n < m->frameCount) MovieNextFrame(m);
  }
  if (json && !lines) std::printf("\n]\n");
  MovieClose(m);
  FileClose(file);
  return result;
}

const VxmCommand kInspect("inspect", "inspect IN.vxm [--json|--jsonl] [--scale M]   per-frame packets and changed rectangles",
                          InspectRun);

}  // namespace
