// vxm info FILE|- [--offset N] (or FILE|N): the header, the tracks, the
// frame index, the duration and the derived values of a movie; the open's
// error text on a bad one; the real size and the complete frames of a movie
// cut short.
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "movie/movie.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

// Printed to stdout for --help, and passed to VxmUsageError when the command line is refused.
constexpr const char* kInfoUsage =
    "usage: vxm info FILE|- [--offset N]   (or FILE|N; \"-\": the movie from standard input)\n";

// Splits "name|offset" and --offset N; false with error set on a malformed
// command line.
bool InfoParse(const std::vector<std::string>& args, std::string& name, uint64_t& offset, std::string* error) {
  // With no '|' suffix and no --offset, the movie is read from the first byte of the input.
  offset = 0;
  bool haveOffset = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--offset") {
      // Each refusal uses the comma operator: it sets *error, then returns false. "--offset" as
      // the last argument has no value to read.
      if (i + 1 == args.size()) return *error = "--offset needs a value", false;
      char* end = nullptr;
      // Base 0 takes decimal, 0x hex and leading-0 octal, so "0x100" gives 256 and "010" gives 8.
      // strtoull would wrap "-1" to a huge value, so a leading '-' is refused, and so is an empty
      // value.
      offset = std::strtoull(args[++i].c_str(), &end, 0);
      if (end == nullptr || *end != '\0' || args[i].empty() || args[i][0] == '-')
        return *error = "bad value for --offset: " + args[i], false;
      haveOffset = true;
    } else if (name.empty() && (args[i] == "-" || args[i].rfind("-", 0) != 0)) {
      name = args[i];
    } else {
      return *error = (args[i].rfind("-", 0) == 0 ? "unknown option " : "more than one file: ") + args[i], false;
    }
  }
  if (name.empty()) return *error = "a movie file is needed", false;
  // rfind uses the last '|', so "a|b|12" gives the name "a|b" and offset 12. The suffix is read in
  // base 10 only, so "movie|0x10" and "movie|" are refused. When --offset was given, the '|' text
  // stays part of the file name.
  const size_t bar = name.rfind('|');
  if (bar != std::string::npos && !haveOffset) {
    char* end = nullptr;
    const std::string digits = name.substr(bar + 1);
    offset = std::strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return *error = "bad offset after '|' in " + name, false;
    name.resize(bar);
  }
  return true;
}

// "1 h 02 min 03.250 s" style: hours only when there are some.
std::string InfoDuration(uint64_t milliseconds) {
  char text[64];
  const uint64_t s = milliseconds / 1000, ms = milliseconds % 1000;
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", (unsigned long long)(s / 3600),
                  (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60), (unsigned long long)ms);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", (unsigned long long)(s / 60), (unsigned long long)(s % 60),
                  (unsigned long long)ms);
  return text;
}

// Returns 0 for a complete movie. It returns 1 for a refused command line, an input that cannot be
// opened, or a truncated movie; the report itself goes to stdout.
int InfoRun(const std::vector<std::string>& args) {
  if (VxmAsksHelp(args)) {
    std::fputs(kInfoUsage, stdout);
    return 0;
  }
  std::string name, error;
  uint64_t offset = 0;
  if (!InfoParse(args, name, offset, &error)) return VxmUsageError("info", error, kInfoUsage);
  // A pipe cannot seek: standard input is read whole into memory.
  std::vector<uint8_t> memory;
  // memory and file both stay alive until after MovieClose, because m reads from one of them.
  PlatformFile file = kFileInvalid;
  uint64_t available = 0;
  Movie* m = nullptr;
  if (name == "-") {
    if (!VxmReadInput(name, &memory, &error)) return VxmFail("info", error);
    // An offset equal to the input's size is allowed and leaves an empty buffer for
    // MovieMemoryCheck to judge.
    if (offset > memory.size()) return VxmFail("info", "standard input is shorter than --offset");
    // Cutting off the leading bytes makes index 0 the movie's first byte, so available and the
    // revision copy below both count from the movie's start.
    memory.erase(memory.begin(), memory.begin() + long(offset));
    available = memory.size();
    // Used in place: a short or cut stream is refused before the open reads it.
    if (const char* refusal = MovieMemoryCheck(memory.data(), memory.size())) {
      std::fprintf(stderr, "%s\n", refusal);
      return 1;
    }
    m = MovieOpen(memory.data(), OpenFromMemory | OpenNoReadThread);
  } else {
    file = FileOpen(name.c_str());
    // FileSeek reports the position it reached. Any other value than offset means the offset lies
    // beyond reach, and this is handled like a failed open.
    if (file == kFileInvalid || FileSeek(file, int64_t(offset), SeekFrom::Begin) != int64_t(offset)) {
      if (file != kFileInvalid) FileClose(file);
      std::fprintf(stderr, "%s\n", "Error opening file.");
      return VxmFail("info", VxmOpenProblem(name));
    }
    const int64_t size = FileSize(file);
    // For example, a file of 10000 bytes with offset 2000 gives 8000. A size not larger than the
    // offset, including a negative failure value, gives 0.
    available = size > int64_t(offset) ? uint64_t(size) - offset : 0;
    // A small buffer keeps the open from preloading the whole movie.
    MovieSetOpenBufferSize(4096);
    m = MovieOpen(&file, OpenFileHandle | OpenReadBufferSize | OpenNoReadThread | OpenNoPrefill);
  }
  // The engine's own error text is shown unchanged. The file handle is closed here because no
  // movie owns it.
  if (m == nullptr) {
    std::fprintf(stderr, "%s\n", MovieGetLastError());
    if (file != kFileInvalid) FileClose(file);
    return 1;
  }
  // The header is rebuilt from the opened movie's fields so that MovieDeriveValues can compute key
  // frames and data rates from it together with the frame index.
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
  // The fourth byte of the movie's first four bytes is printed after "VXM". The bytes start
  // zeroed, and the result of FileReadAt is not checked.
  uint8_t revision[4] = {0};
  if (file != kFileInvalid) FileReadAt(file, offset, revision, 4);
  else std::copy_n(memory.data(), 4, revision);
  // The header's size field counts the bytes after the first 8: sizeMinus8 = 99992 means 100000
  // bytes.
  const uint64_t headerSize = uint64_t(h.sizeMinus8) + 8;
  const uint32_t complete = VxmCompleteFrames(m->frameIndex, h.frameCount, available);
  // The product is formed in 64 bits before dividing. For example, 300 frames at 30000/1001 give
  // 300*1000*1001/30000 = 10010 ms. A zero numerator gives 0.
  const uint64_t durationMs =
      h.rateNumerator != 0 ? uint64_t(h.frameCount) * 1000 * h.rateDenominator / h.rateNumerator : 0;

  std::printf("file            %s (movie at byte %" PRIu64 ")\n", name.c_str(), offset);
  std::printf("revision        VXM%c\n", revision[3]);
  // When fewer bytes are present than the header claims, both numbers are shown.
  if (available < headerSize) {
    std::printf("size            %" PRIu64 " bytes (the header says %" PRIu64 "): truncated\n", available, headerSize);
  } else {
    std::printf("size            %" PRIu64 " bytes\n", headerSize);
  }
  std::printf("picture         %u x %u\n", h.width, h.height);
  // For example, 30000/1001 prints 29.970 fps.
  std::printf("frame rate      %u/%u (%.3f fps)\n", h.rateNumerator, h.rateDenominator,
              double(h.rateNumerator) / h.rateDenominator);
  std::printf("frames          %u (index describes %u)\n", h.frameCount, h.indexCount);
  std::printf("duration        %s (%" PRIu64 " ms)\n", InfoDuration(durationMs).c_str(), durationMs);
  // This line appears only when some frames' packets reach past the available bytes; the same case
  // makes the exit code 1.
  if (complete < h.frameCount) std::printf("truncated       %u of %u frames complete\n", complete, h.frameCount);
  std::printf("largest frame   %u bytes\n", h.largestFrame);
  std::printf("video flags     0x%08x%s%s", h.videoFlags, (h.videoFlags & kVideoAlpha) ? " alpha" : "",
              (h.videoFlags & kVideoGrayscale) ? " grayscale" : "");
  // The masked field is shifted down by 28 so it prints as a small number. Nothing is printed when
  // the field is zero.
  if ((h.videoFlags & kVideoScaleMask) != 0) std::printf(" scale-mode %u", (h.videoFlags & kVideoScaleMask) >> 28);
  std::printf("\n");
  std::printf("tracks          %u\n", h.trackCount);
  for (uint32_t t = 0; t < h.trackCount; ++t) {
    // Each track's format word packs the sample rate under kTrackRateMask together with the
    // stereo, 16-bit and playable flag bits.
    const uint32_t f = m->trackFormat[t];
    std::printf("  track %u: id %u, %u Hz, %s, %u-bit, %s, decoded size %u\n", t, m->trackIds[t], f & kTrackRateMask,
                (f & kTrackStereo) ? "stereo" : "mono", (f & kTrack16Bit) ? 16 : 8,
                (f & kTrackPlayable) ? "playable" : "not playable", m->trackDecodedSize[t]);
  }
  std::printf("key frames      %u of %u%s\n", d.keyFrameCount, h.frameCount,
              d.keyFramesOnly ? " (key frames only)" : "");
  // The key-frame bit is masked off the first index entry, leaving the position of the first
  // packet.
  std::printf("first packet    at %u\n", m->frameIndex[0] & ~kIndexKeyFrame);
  // peakFrame is printed one higher, so frames are counted from 1 as in vxm inspect.
  std::printf("peak data rate  %u bytes/s, from frame %u\n", d.peakOneSecondBytes, d.peakFrame + 1);
  std::printf("average rate    %u bytes/s\n", d.averageDataRate);
  std::printf("average frame   %u bytes\n", d.averageFrameSize);
  // The movie is closed before the file handle it reads through.
  MovieClose(m);
  if (file != kFileInvalid) FileClose(file);
  // A truncated movie still gets its full report, but the run ends with exit code 1 and a line on
  // stderr.
  if (complete < h.frameCount) {
    std::fprintf(stderr, "vxm info: %s is truncated: %u of %u frames complete\n", name.c_str(), complete,
                 h.frameCount);
    return 1;
  }
  return 0;
}

// Constructing this static object at startup adds the command to VxmCommands.
const VxmCommand kInfo("info", "info FILE|- [--offset N]   header, tracks, duration, frame index and data rates",
                       InfoRun);

}  // namespace
