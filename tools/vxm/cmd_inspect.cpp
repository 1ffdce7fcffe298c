// vxm inspect IN.vxm [--json | --jsonl] [--scale M] [--offset N]: every
// frame as the engine sees it: key flag, packet place and size, the audio
// packet sizes per track, and the changed rectangles after the frame is
// decoded and copied (blit flags 0). --json writes one JSON array of frame
// objects, --jsonl one frame object per line.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/vxm/command.h"
#include "vxm/vxm.h"

namespace {

// The key names here must match the objects InspectRun prints with --json and --jsonl.
constexpr const char* kInspectUsage =
    "usage: vxm inspect IN.vxm [--json | --jsonl] [--scale M] [--offset N]   (or IN.vxm|N)\n"
    "  a table of the frames: key flag, packet offset and size, sound part sizes, changed rectangles\n"
    "  --json: one JSON array of frame objects; --jsonl: one frame object per line (JSON Lines)\n"
    "  objects: {\"frame\", \"key\", \"offset\", \"size\", \"audio\": [bytes per track],\n"
    "            \"rects\": [[x, y, width, height]...], \"damaged\"}\n";

// Decimal only: "12" gives 12, while "12k" and "0x10" fail because end stops before the string's
// end. Empty text and a leading '-' are refused before the conversion.
bool InspectNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

// Little-endian: the bytes 10 00 00 00 give 16.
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
    // The last JSON option wins: "--jsonl --json" writes the array form.
    if (a == "--json" || a == "--jsonl") {
      json = true;
      lines = a == "--jsonl";
    } else if (a == "--scale" || a == "--offset") {
      // value refers to either scale or offset. A scale above 7 is refused; the value becomes
      // params.scale_mode.
      uint64_t& value = a == "--scale" ? scale : offset;
      if (i + 1 == args.size()) return VxmUsageError("inspect", a + " needs a value", kInspectUsage);
      if (!InspectNumber(args[++i], value) || (a == "--scale" && value > 7))
        return VxmUsageError("inspect", "bad value for " + a + ": " + args[i], kInspectUsage);
      // Only --offset sets haveOffset, so after --offset a '|' suffix is not parsed, while --scale
      // leaves it alone.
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
  vxm_open_params params;
  vxm_open_params_init(&params);
  params.flags = 0;
  params.scale_mode = uint32_t(scale);
  VxmInputMovie input;
  // Open has already written the reason to stderr, so only the exit code is returned.
  if (!input.Open("inspect", name, offset, params)) return 1;
  vxm_movie* m = input.movie;
  vxm_info info{};
  vxm_get_info(m, &info, sizeof info);
  // A 32-bit surface of the output size receives each copy.
  std::vector<uint8_t> surface(size_t(info.output_width) * info.output_height * 4);
  if (!json) std::printf("%6s %3s %10s %8s  %-16s %s\n", "frame", "key", "offset", "size", "audio", "rects");
  if (json && !lines) std::printf("[\n");
  int result = 0;
  // Frames are numbered from 1. A stop request ends the loop quietly with result 0, and the JSON
  // array is still closed afterwards.
  for (uint32_t n = 1; n <= info.frame_count && PlatformStopRequested() == 0; ++n) {
    vxm_packet packet{};
    // A failed read or a failed decode both count as the file ending early: result becomes 1, and
    // the frames already printed stay valid output.
    if (vxm_read_packet(m, n, &packet) == VXM_ERROR_READ || vxm_decode_next(m) != VXM_OK) {
      std::fprintf(stderr, "frame %u: the file ends early\n", n);
      result = 1;
      break;
    }
    uint64_t start = 0;
    uint32_t size = 0;
    // start is printed cut to 32 bits.
    vxm_frame_extent(m, n, &start, &size);
    // Each track's size word as stored, also where it claims more than the packet holds.
    std::string audio = json ? "[" : "";
    const uint8_t* p = packet.data;
    const uint8_t* end = packet.data + packet.size;
    // Each track part is a 4-byte little-endian size followed by its bytes. The skip is clamped to
    // the packet's end: in a 10-byte packet whose first word says 20, 20 is printed, p jumps to
    // the end, and later tracks print 0.
    for (uint32_t t = 0; t < info.track_count; ++t) {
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
    // The copy comes before vxm_get_changed_rects, so the rectangles listed are those left after
    // this frame's copy.
    vxm_copy_picture(m, surface.data(), int32_t(info.output_width * 4), info.output_height, 0, 0, VXM_FORMAT_RGB32);
    vxm_rect rectList[8];
    // At most 8 rectangles are fetched, and count says how many were filled.
    const int count = vxm_get_changed_rects(m, rectList, 8);
    std::string rects = json ? "[" : "";
    for (int i = 0; i < count; ++i) {
      const vxm_rect& r = rectList[i];
      char text[64];
      // The rectangle x=16, y=32, w=64, h=48 prints as "[16,32,64,48]" in JSON and as
      // "64x48@16,32" in the table. A comma or a space separates it from the rectangle before it.
      std::snprintf(text, sizeof(text), json ? "%s[%d,%d,%d,%d]" : "%s%dx%d@%d,%d", i != 0 ? (json ? "," : " ") : "",
                    json ? r.x : r.width, json ? r.y : r.height, json ? r.width : r.x, json ? r.height : r.y);
      rects += text;
    }
    if (json) rects += "]";
    vxm_picture picture{};
    vxm_get_picture(m, &picture, sizeof picture);
    const bool key = packet.key_frame != 0;
    if (json) {
      // In the array form every object after the first is preceded by ",\n", so the last one has
      // no trailing comma. JSON Lines ends each object with its own newline.
      std::printf("%s{\"frame\":%u,\"key\":%s,\"offset\":%u,\"size\":%u,\"audio\":%s,\"rects\":%s,\"damaged\":%s}",
                  !lines && n > 1 ? ",\n" : "", n, key ? "true" : "false", uint32_t(start), size, audio.c_str(),
                  rects.c_str(), picture.damaged ? "true" : "false");
      if (lines) std::printf("\n");
    } else {
      std::printf("%6u %3s %10u %8u  %-16s %s%s\n", n, key ? "yes" : "", uint32_t(start), size, audio.c_str(),
                  rects.c_str(), picture.damaged ? "  (damaged)" : "");
    }
  }
  if (json && !lines) std::printf("\n]\n");
  return result;
}

// Constructing this static object at startup adds the command to VxmCommands.
const VxmCommand kInspect("inspect", "inspect IN.vxm [--json|--jsonl] [--scale M]   per-frame packets and changed rectangles",
                          InspectRun);

}  // namespace
