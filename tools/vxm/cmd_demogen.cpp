// vxm demogen: the project's generated content (demo movie, closing card,
// benchmark and test clips), as a VXM movie or as Y4M and WAV sources.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

// The defaults listed for demo are the values RunDemogen starts with; card replaces them, and
// --size and --seconds are accepted only with clip.
const char kUsage[] =
    "usage: vxm demogen KIND [-o OUT.vxm] [--y4m OUT.y4m] [--wav OUT.wav] [--quality Q]\n"
    "                   [--size WxH] [--seconds S] [--no-sound]\n"
    "  KIND: demo  (720x480, 30 fps, 15 s, with music)\n"
    "        card  (the closing card: one 224x252 frame at 10 fps, no sound)\n"
    "        clip  (any --size and --seconds, with music unless --no-sound)\n";

int Fail(const std::string& message) { return VxmFail("demogen", message); }
int Misuse(const std::string& message) { return VxmUsageError("demogen", message, kUsage); }

// args[0] is KIND and the rest are options. The music is rendered once for the whole length, then
// each frame is rendered into one Picture and fed to the in-memory Y4M stream, the encoder, or
// both.
int RunDemogen(const std::vector<std::string>& args) {
  if (args.empty()) return Misuse("a KIND is needed");
  if (VxmAsksHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string kind = args[0];
  uint32_t width = 720, height = 480, rate = 30;
  double seconds = 15, quality = 75;
  bool sound = true;
  std::string output, y4mPath, wavPath;
  if (kind == "card") {
    width = 224;
    height = 252;
    rate = 10;
    // At 10 fps this gives frames = max(1, uint32(0.1 * 10 + 0.5)) = 1, the single card frame.
    seconds = 0.1;
    sound = false;
  } else if (kind != "demo" && kind != "clip") {
    return Misuse("unknown KIND " + kind);
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option but --no-sound takes a value, so one in last place is refused before args[++i]
    // could read past the end.
    if (i + 1 >= args.size() && a != "--no-sound") return Misuse(a + " needs a value");
    if (a == "-o") {
      output = args[++i];
    } else if (a == "--y4m") {
      y4mPath = args[++i];
    } else if (a == "--wav") {
      wavPath = args[++i];
    } else if (a == "--quality") {
      quality = std::atof(args[++i].c_str());
    } else if (a == "--seconds" && kind == "clip") {
      seconds = std::atof(args[++i].c_str());
    } else if (a == "--size" && kind == "clip") {
      if (std::sscanf(args[++i].c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
          width > 8192 || height > 8192)
        return Misuse("--size needs WxH");
    } else if (a == "--no-sound") {
      sound = false;
    } else {
      return Misuse("unknown option " + a);
    }
  }
  // A --wav alone is refused, because the loop below exists to produce pictures.
  if (output.empty() && y4mPath.empty()) return Fail("give -o OUT.vxm or --y4m OUT.y4m");
  // This also catches atof returning 0 for text that is not a number.
  if (seconds <= 0 || seconds > 600) return Fail("--seconds must be above 0 and at most 600");
  // Rounded to the nearest frame: 15 s at 30 fps gives 450.5, so 450 frames; 0.01 s at 30 fps
  // gives 0.8, so 0, which max raises to 1.
  const uint32_t frames = std::max<uint32_t>(1, uint32_t(seconds * rate + 0.5));
  const uint32_t sampleRate = 44100;
  std::vector<MovieAudioTrack> tracks;
  if (sound) {
    MovieAudioTrack t;
    // The length is taken from the rounded frame count, so the sound matches the pictures, for
    // example 450 / 30 = 15 s.
    t.samples = DemoRenderMusic(double(frames) / rate, sampleRate);
    t.sampleRate = sampleRate;
    t.channels = 2;
    if (!wavPath.empty()) {
      std::string error;
      // The WAV is written here, before any picture is rendered.
      if (!FileWriteAtomically(wavPath, WavBytes(t.samples, sampleRate, 2, 16), &error)) return Fail(error);
    }
    tracks.push_back(std::move(t));
  }
  MovieEncodeSettings settings;
  settings.width = width;
  settings.height = height;
  settings.rateNumerator = rate;
  settings.quality = quality;
  std::string error;
  // movie stays nullptr when only --y4m is given; every encoder call in the loop checks for that.
  MovieEncoder* movie = output.empty() ? nullptr : MovieEncoderOpen(settings, std::move(tracks), &error);
  if (!output.empty() && !movie) return Fail(error);
  std::vector<uint8_t> y4m;
  if (!y4mPath.empty()) {
    std::string header = Y4mHeaderText(width, height, rate, 1);
    y4m.assign(header.begin(), header.end());
  }
  Picture picture;
  // One Picture is sized once and reused for every frame.
  PictureResize(&picture, width, height);
  for (uint32_t f = 0; f < frames; ++f) {
    // Checked before each frame, so a stop request ends the run between frames.
    if (PlatformStopRequested() != 0) {
      MovieEncoderClose(movie);
      return Fail("stopped; nothing was written");
    }
    if (kind == "card") {
      DemoRenderCard(&picture);
    } else {
      // This passes the frame index and rate * 1000, which is 30000 at 30 fps.
      DemoRenderFrame(f, rate * 1000, &picture);
    }
    // The whole Y4M stream is kept in memory and written in a single call after the loop.
    if (!y4mPath.empty()) Y4mAppendFrame(picture, &y4m);
    if (movie && !MovieEncoderAddFrame(movie, picture, nullptr, 0, &error)) {
      MovieEncoderClose(movie);
      return Fail(error);
    }
  }
  // The Y4M file is written before the movie is finished, so a failure here ends the run with no
  // movie.
  if (!y4mPath.empty() && !FileWriteAtomically(y4mPath, y4m, &error)) {
    MovieEncoderClose(movie);
    return Fail(error);
  }
  int result = 0;
  if (movie) {
    if (!MovieEncoderFinish(movie, output, &error)) {
      result = Fail(error);
    } else {
      MovieEncodeStats st = MovieEncoderGetStats(movie);
      std::printf("%s: %u frames, %llu bytes, PSNR Y %.2f dB\n", output.c_str(), st.frames,
                  (unsigned long long)st.totalBytes, st.psnrY);
    }
    MovieEncoderClose(movie);
  }
  return result;
}

// A namespace-scope VxmCommand is built from the name, the one-line summary and the handler.
const VxmCommand kDemogen("demogen", "demogen demo|card|clip -o OUT.vxm  generate the demo content", RunDemogen);

}  // namespace
