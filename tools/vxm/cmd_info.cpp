// vxm info FILE|- [--offset N] (or FILE|N): the header, the tracks, the
// frame index, the duration and the derived values of a movie; the open's
// error text on a bad one; the real size and the complete frames of a movie
// cut short.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "tools/vxm/command.h"
#include "vxm/vxm.h"

namespace {

constexpr const char* kInfoUsage =
    "usage: vxm info FILE|- [--offset N]   (or FILE|N; \"-\": the movie from standard input)\n";

// Splits "name|offset" and --offset N; false with error set on a malformed
// command line.
bool InfoParse(const std::vector<std::string>& args, std::string& name, uint64_t& offset, std::string* error) {
  offset = 0;
  bool haveOffset = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--offset") {
      if (i + 1 == args.size()) return *error = "--offset needs a value", false;
      char* end = nullptr;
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

int InfoRun(const std::vector<std::string>& args) {
  if (VxmAsksHelp(args)) {
    std::fputs(kInfoUsage, stdout);
    return 0;
  }
  std::string name, error;
  uint64_t offset = 0;
  if (!InfoParse(args, name, offset, &error)) return VxmUsageError("info", error, kInfoUsage);
  // A small buffer keeps the open from preloading the whole movie; the
  // alpha plane is not needed.
  vxm_open_params params;
  vxm_open_params_init(&params);
  params.flags = VXM_OPEN_NO_PREFILL;
  params.read_buffer_size = 4096;
  VxmInputMovie input;
  if (!input.Open("info", name, offset, params)) return 1;
  vxm_movie* m = input.movie;
  vxm_info h{};
  vxm_get_info(m, &h, sizeof h);
  const uint64_t available = input.available;
  const uint64_t headerSize = h.movie_bytes;
  const uint32_t complete = VxmCompleteFrames(m, available);
  const uint64_t durationMs = h.file_rate_numerator != 0
                                  ? uint64_t(h.frame_count) * 1000 * h.file_rate_denominator / h.file_rate_numerator
                                  : 0;
  uint64_t firstPacket = 0;
  uint32_t firstSize = 0;
  vxm_frame_extent(m, 1, &firstPacket, &firstSize);

  std::printf("file            %s (movie at byte %" PRIu64 ")\n", name.c_str(), offset);
  std::printf("revision        VXM%c\n", char(h.revision));
  if (available < headerSize) {
    std::printf("size            %" PRIu64 " bytes (the header says %" PRIu64 "): truncated\n", available, headerSize);
  } else {
    std::printf("size            %" PRIu64 " bytes\n", headerSize);
  }
  std::printf("picture         %u x %u\n", h.width, h.height);
  std::printf("frame rate      %u/%u (%.3f fps)\n", h.file_rate_numerator, h.file_rate_denominator,
              double(h.file_rate_numerator) / h.file_rate_denominator);
  std::printf("frames          %u (index describes %u)\n", h.frame_count, h.index_count);
  std::printf("duration        %s (%" PRIu64 " ms)\n", InfoDuration(durationMs).c_str(), durationMs);
  if (complete < h.frame_count) std::printf("truncated       %u of %u frames complete\n", complete, h.frame_count);
  std::printf("largest frame   %u bytes\n", h.largest_packet);
  std::printf("video flags     0x%08x%s%s", h.video_flags, (h.flags & VXM_MOVIE_ALPHA) ? " alpha" : "",
              (h.flags & VXM_MOVIE_GRAYSCALE) ? " grayscale" : "");
  if (h.file_scale_mode != 0) std::printf(" scale-mode %u", h.file_scale_mode);
  std::printf("\n");
  std::printf("tracks          %u\n", h.track_count);
  for (uint32_t t = 0; t < h.track_count; ++t) {
    vxm_track_info track{};
    vxm_get_track(m, t, &track, sizeof track);
    std::printf("  track %u: id %u, %u Hz, %s, %u-bit, %s, decoded size %u\n", t, track.id, track.sample_rate,
                (track.flags & VXM_TRACK_STEREO) ? "stereo" : "mono", (track.flags & VXM_TRACK_8BIT) ? 8 : 16,
                (track.flags & VXM_TRACK_PLAYABLE) ? "playable" : "not playable", track.max_packet_bytes);
  }
  std::printf("key frames      %u of %u%s\n", h.key_frame_count, h.frame_count,
              (h.flags & VXM_MOVIE_KEY_FRAMES_ONLY) ? " (key frames only)" : "");
  std::printf("first packet    at %" PRIu64 "\n", firstPacket);
  std::printf("peak data rate  %u bytes/s, from frame %u\n", h.peak_one_second_bytes, h.peak_frame);
  std::printf("average rate    %u bytes/s\n", h.average_data_rate);
  std::printf("average frame   %u bytes\n", h.average_frame_size);
  if (complete < h.frame_count) {
    std::fprintf(stderr, "vxm info: %s is truncated: %u of %u frames complete\n", name.c_str(), complete,
                 h.frame_count);
    return 1;
  }
  return 0;
}

const VxmCommand kInfo("info", "info FILE|- [--offset N]   header, tracks, duration, frame index and data rates",
                       InfoRun);

}  // namespace
