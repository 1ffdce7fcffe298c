// vxm info FILE [--offset N] (or FILE|N): the header, the tracks, the frame
// index and the derived values of a movie; the open's error text on a bad one.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

constexpr const char* kInfoUsage = "usage: vxm info FILE [--offset N]   (or FILE|N)\n";

// Splits "name|offset" and --offset N; false on a malformed command line.
bool InfoParse(const std::vector<std::string>& args, std::string& name, uint64_t& offset) {
  offset = 0;
  bool haveOffset = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--offset" && i + 1 < args.size()) {
      char* end = nullptr;
      offset = std::strtoull(args[++i].c_str(), &end, 0);
      if (end == nullptr || *end != '\0' || args[i].empty() || args[i][0] == '-') return false;
      haveOffset = true;
    } else if (name.empty() && args[i].rfind("--", 0) != 0) {
      name = args[i];
    } else {
      return false;
    }
  }
  if (name.empty()) return false;
  const size_t bar = name.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    char* end = nullptr;
    const std::string digits = name.substr(bar + 1);
    offset = std::strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return false;
    name.resize(bar);
  }
  return true;
}

int InfoRun(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kInfoUsage, stdout);
    return 0;
  }
  std::string name;
  uint64_t offset = 0;
  if (!InfoParse(args, name, offset)) {
    std::fputs(kInfoUsage, stderr);
    return 1;
  }
  PlatformFile file = FileOpen(name.c_str());
  if (file == kFileInvalid || FileSeek(file, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
    if (file != kFileInvalid) FileClose(file);
    std::fprintf(stderr, "%s\n", "Error opening file.");
    return 1;
  }
  // A small buffer keeps the open from preloading the whole movie.
  MovieSetOpenBufferSize(4096);
  Movie* m = MovieOpen(&file, OpenFileHandle | OpenReadBufferSize | OpenNoReadThread | OpenNoPrefill);
  if (m == nullptr) {
    std::fprintf(stderr, "%s\n", MovieGetLastError());
    FileClose(file);
    return 1;
  }
  MovieHeader h{};
  h.sizeMinus8 = m->sizeMinus8;
  h.frameCount = m->frameCount;
  h.largestFrame = m->largestFrame;
  h.indexCount = m->indexCount;
  h.width = m->sourceWidth;
  h.height = m->sourceHeight;
  h.rateNumerator = m->fileRateNumerator;
  h.rateDenominator = m->fileRateDenominator;
  h.videoFlags = m->videoFlags;
  h.trackCount = m->trackCount;
  const MovieDerived d = MovieDeriveValues(h, m->frameIndex);
  uint8_t revision[4] = {0};
  FileReadAt(file, offset, revision, 4);

  std::printf("file            %s (movie at byte %" PRIu64 ")\n", name.c_str(), offset);
  std::printf("revision        VXM%c\n", revision[3]);
  std::printf("size            %" PRIu64 " bytes\n", uint64_t(h.sizeMinus8) + 8);
  std::printf("picture         %u x %u\n", h.width, h.height);
  std::printf("frame rate      %u/%u (%.3f fps)\n", h.rateNumerator, h.rateDenominator,
              double(h.rateNumerator) / h.rateDenominator);
  std::printf("frames          %u (index describes %u)\n", h.frameCount, h.indexCount);
  std::printf("largest frame   %u bytes\n", h.largestFrame);
  std::printf("video flags     0x%08x%s%s", h.videoFlags, (h.videoFlags & kVideoAlpha) ? " alpha" : "",
              (h.videoFlags & kVideoGrayscale) ? " grayscale" : "");
  if ((h.videoFlags & kVideoScaleMask) != 0) std::printf(" scale-mode %u", (h.videoFlags & kVideoScaleMask) >> 28);
  std::printf("\n");
  std::printf("tracks          %u\n", h.trackCount);
  for (uint32_t t = 0; t < h.trackCount; ++t) {
    const uint32_t f = m->trackFormat[t];
    std::printf("  track %u: id %u, %u Hz, %s, %u-bit, %s, decoded size %u\n", t, m->trackIds[t], f & kTrackRateMask,
                (f & kTrackStereo) ? "stereo" : "mono", (f & kTrack16Bit) ? 16 : 8,
                (f & kTrackPlayable) ? "playable" : "not playable", m->trackDecodedSize[t]);
  }
  std::printf("key frames      %u of %u%s\n", d.keyFrameCount, h.frameCount,
              d.keyFramesOnly ? " (key frames only)" : "");
  std::printf("first packet    at %u\n", m->frameIndex[0] & ~kIndexKeyFrame);
  std::printf("peak data rate  %u bytes/s, from frame %u\n", d.peakOneSecondBytes, d.peakFrame + 1);
  std::printf("average rate    %u bytes/s\n", d.averageDataRate);
  std::printf("average frame   %u bytes\n", d.averageFrameSize);
  MovieClose(m);
  FileClose(file);
  return 0;
}

const VxmCommand kInfo("info", "info FILE [--offset N]     header, tracks, frame index and data rates", InfoRun);

}  // namespace
