// vxm encode: Y4M pictures (and PCM WAV sound tracks) into a VXM movie.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tools/vxm/command.h"

namespace {

const char kUsage[] =
    "usage: vxm encode IN.y4m [--audio IN.wav [--track-id N]]... -o OUT.vxm\n"
    "         [--quality Q (0-100) | --bitrate KBPS] [--alpha A.y4m] [--gray]\n"
    "         [--scale-mode M (0-7)] [--rate N[/D]] [--revision f|g|h|i] [--key-interval FRAMES] [--best]\n"
    "  Encodes Y4M 4:2:0 8-bit pictures and PCM WAV sound (8 or 16-bit, mono or stereo,\n"
    "  up to 65535 Hz). KBPS counts picture and sound together. The output is written\n"
    "  to a temporary file and renamed onto OUT.vxm when complete. --best searches\n"
    "  motion exhaustively and tries every block kind everywhere (slower).\n";

bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  *value = uint32_t(v);
  return true;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "vxm encode: %s\n", message.c_str());
  return 1;
}

// One progress line, redrawn in place: frames, speed, time left.
void ShowProgress(uint32_t done, uint64_t total, double seconds) {
  const double fps = seconds > 0 ? done / seconds : 0;
  char line[160];
  if (total > 0) {
    const int width = 30;
    int filled = int(width * std::min<double>(1.0, double(done) / double(total)));
    double left = fps > 0 ? (double(total) - done) / fps : 0;
    std::snprintf(line, sizeof line, "\r[%.*s%*s] %u/%llu frames  %.1f fps  %d:%02d left ", filled,
                  "##############################", width - filled, "", done, (unsigned long long)total, fps,
                  int(left) / 60, int(left) % 60);
  } else {
    std::snprintf(line, sizeof line, "\r%u frames  %.1f fps ", done, fps);
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
}

int RunEncode(const std::vector<std::string>& args) {
  std::string input, output, alphaPath;
  struct AudioArg {
    std::string path;
    uint32_t trackId;
  };
  std::vector<AudioArg> audio;
  MovieEncodeSettings settings;
  bool haveQuality = false, haveBitrate = false, haveRate = false;
  uint32_t rateN = 0, rateD = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    uint32_t n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o") {
      if (!value(&output)) return Refuse("-o needs a file name");
    } else if (a == "--audio") {
      if (!value(&v)) return Refuse("--audio needs a WAV file");
      audio.push_back({v, uint32_t(audio.size())});
    } else if (a == "--track-id") {
      if (audio.empty()) return Refuse("--track-id must follow an --audio");
      if (!value(&v) || !ParseUnsigned(v, 0xffffffffu, &n)) return Refuse("--track-id needs a number");
      audio.back().trackId = n;
    } else if (a == "--quality") {
      if (!value(&v) || !ParseUnsigned(v, 100, &n)) return Refuse("--quality needs a number 0-100");
      settings.quality = n;
      haveQuality = true;
    } else if (a == "--bitrate") {
      if (!value(&v) || !ParseUnsigned(v, 1000000, &n) || n == 0)
        return Refuse("--bitrate needs kilobits per second (1-1000000)");
      settings.bitrateKbps = n;
      haveBitrate = true;
    } else if (a == "--alpha") {
      if (!value(&alphaPath)) return Refuse("--alpha needs a Y4M file");
    } else if (a == "--gray") {
      settings.gray = true;
    } else if (a == "--best") {
      settings.video.fullSearch = true;
    } else if (a == "--scale-mode") {
      if (!value(&v) || !ParseUnsigned(v, 7, &n)) return Refuse("--scale-mode needs a number 0-7");
      settings.scaleMode = n;
    } else if (a == "--rate") {
      if (!value(&v)) return Refuse("--rate needs N or N/D");
      size_t slash = v.find('/');
      if (!ParseUnsigned(v.substr(0, slash), 0xffffffffu, &rateN) || rateN == 0 ||
          (slash != std::string::npos && (!ParseUnsigned(v.substr(slash + 1), 0xffffffffu, &rateD) || rateD == 0)))
        return Refuse("--rate needs N or N/D with nonzero whole numbers");
      haveRate = true;
    } else if (a == "--revision") {
      if (!value(&v) || v.size() != 1 || std::strchr("fghi", v[0]) == nullptr)
        return Refuse("--revision needs f, g, h or i");
      settings.revision = v[0];
    } else if (a == "--key-interval") {
      if (!value(&v) || !ParseUnsigned(v, 1000000, &n) || n == 0) return Refuse("--key-interval needs frames");
      settings.keyInterval = n;
    } else if (!a.empty() && a[0] == '-') {
      return Refuse("unknown option " + a + "\n" + kUsage);
    } else if (input.empty()) {
      input = a;
    } else {
      return Refuse("more than one input picture file: " + a);
    }
  }
  if (input.empty() || output.empty()) return Refuse(std::string("an input and -o OUT.vxm are needed\n") + kUsage);
  if (haveQuality && haveBitrate) return Refuse("give --quality or --bitrate, not both");

  std::string error;
  Y4mReader pictures;
  if (!pictures.Open(input, &error)) return Refuse(error);
  Y4mReader alphaReader;
  if (!alphaPath.empty()) {
    if (!alphaReader.Open(alphaPath, &error)) return Refuse(error);
    if (alphaReader.Width() != pictures.Width() || alphaReader.Height() != pictures.Height())
      return Refuse("alpha pictures differ in size from the pictures");
    settings.alpha = true;
  }
  std::vector<MovieAudioTrack> tracks;
  for (const AudioArg& a : audio) {
    WavSound sound;
    if (!WavRead(a.path, &sound, &error)) return Refuse(error);
    MovieAudioTrack t;
    t.samples = std::move(sound.samples);
    t.sampleRate = sound.sampleRate;
    t.channels = sound.channels;
    t.wide = sound.bitsPerSample == 16;
    t.trackId = a.trackId;
    tracks.push_back(std::move(t));
  }
  settings.width = pictures.Width();
  settings.height = pictures.Height();
  settings.rateNumerator = haveRate ? rateN : pictures.RateNumerator();
  settings.rateDenominator = haveRate ? rateD : pictures.RateDenominator();
  MovieEncoder* movie = MovieEncoderOpen(settings, std::move(tracks), &error);
  if (!movie) return Refuse(error);

  const bool progress = isatty(fileno(stderr)) != 0;
  const auto start = std::chrono::steady_clock::now();
  Picture picture, alpha;
  uint32_t frames = 0;
  int result = 0;
  for (;;) {
    if (!pictures.ReadFrame(&picture, &error)) {
      if (!error.empty()) result = Refuse(input + ": " + error);
      break;
    }
    const uint8_t* alphaPlane = nullptr;
    if (settings.alpha) {
      if (!alphaReader.ReadFrame(&alpha, &error)) {
        result = Refuse(alphaPath + ": " + (error.empty() ? std::string("fewer alpha pictures than pictures") : error));
        break;
      }
      alphaPlane = alpha.y.data();
    }
    if (!MovieEncoderAddFrame(movie, picture, alphaPlane, picture.width, &error)) {
      result = Refuse(error);
      break;
    }
    ++frames;
    if (progress && (frames % 5 == 0)) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ShowProgress(frames, pictures.FrameCountEstimate(), seconds);
    }
  }
  if (progress) std::fputs("\n", stderr);
  if (result == 0 && frames == 0) result = Refuse(input + ": no pictures");
  if (result == 0 && !MovieEncoderFinish(movie, output, &error)) result = Refuse(error);
  if (result == 0) {
    MovieEncodeStats st = MovieEncoderGetStats(movie);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %u frames (%u key), %llu bytes, PSNR Y %.2f U %.2f V %.2f dB, peak second %llu bytes, %.1f fps\n",
                output.c_str(), st.frames, st.keyFrames, (unsigned long long)st.totalBytes, st.psnrY, st.psnrU,
                st.psnrV, (unsigned long long)st.peakSecond, seconds > 0 ? frames / seconds : 0.0);
  }
  MovieEncoderClose(movie);
  return result;
}

const VxmCommand kEncode("encode", "encode IN.y4m [--audio IN.wav]... -o OUT.vxm [options]  make a movie",
                         RunEncode);

}  // namespace
