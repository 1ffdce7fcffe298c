// vxm encode: Y4M pictures (and PCM WAV sound tracks) into a VXM movie.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "platform/platform.h"
#include "tools/vxm/command.h"

namespace {

const char kUsage[] =
    "usage: vxm encode IN.y4m|- [--audio IN.wav [--track-id N]]... -o OUT.vxm|- [options]\n"
    "         [--quality Q (0-100) | --bitrate KBPS] [--audio-quality Q (0-100)] [--alpha A.y4m] [--gray]\n"
    "         [--scale-mode M (0-7)] [--rate N[/D]] [--revision f|g|h|i] [--key-interval FRAMES]\n"
    "         [--best] [--threads 1|2] [--force]\n"
    "  Encodes Y4M pictures (\"-\": from standard input; 4:2:0 8-bit as they are, 4:2:2, 4:4:4,\n"
    "  4:1:1, 4:4:0, mono and 9-16 bits converted to it) and PCM WAV sound (8-32-bit integer or\n"
    "  floating point, deeper than 16 bits rounded to 16; mono or stereo; up to 65535 Hz).\n"
    "  KBPS counts picture and sound together; the sound's share follows --audio-quality\n"
    "  (default: --quality, or 75). The output is written to a temporary file and renamed onto\n"
    "  OUT.vxm when complete (\"-\": standard output). An output that is one of the inputs is\n"
    "  refused; one not named .vxm only with --force.\n"
    "  --best searches motion exhaustively and tries every block kind everywhere (slower).\n"
    "  --threads 1 codes every plane on this thread (default 2: chroma on a second one; the\n"
    "  same movie either way).\n";

// Accepts decimal digits only, with no sign or spaces. Capping the text at 10 digits keeps v below
// 10^10, so the uint64 never overflows and the max test is exact: "4294967295" passes against
// 0xffffffff and "4294967296" fails.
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

// Refuse reports a failure without the usage text; Misuse adds kUsage for mistakes on the command
// line.
int Refuse(const std::string& message) { return VxmFail("encode", message); }
int Misuse(const std::string& message) { return VxmUsageError("encode", message, kUsage); }

// Only s is lowered, so tail must be passed in lower case; "MOVIE.VXM" matches ".vxm".
bool EndsWithNoCase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

// What a Y4M input says that a movie cannot keep: a movie's pixels are
// square, its pictures 4:2:0 8-bit and its chroma sits as C420jpeg does.
void WarnAboutDroppedTags(const std::string& name, const Y4mReader& pictures) {
  const std::string input = name == "-" ? "standard input" : name;
  const std::string& aspect = pictures.AspectTag();
  // A1:1 and A0:0 stay silent. substr(1) drops the tag letter, so "A4:3" is printed as "4:3".
  if (!aspect.empty() && aspect != "A1:1" && aspect != "A0:0")
    std::fprintf(stderr, "vxm encode: warning: %s: the pixel aspect %s is not kept (a movie's pixels are square)\n",
                 input.c_str(), aspect.substr(1).c_str());
  const std::string& chroma = pictures.ChromaTag();
  // A conversion warning takes precedence, and the siting warning appears only for pictures that
  // are not converted.
  if (pictures.Converts())
    std::fprintf(stderr, "vxm encode: warning: %s: %s pictures are converted to 4:2:0 8-bit\n", input.c_str(),
                 chroma.substr(1).c_str());
  else if (chroma == "C420mpeg2" || chroma == "C420paldv")
    std::fprintf(stderr,
                 "vxm encode: warning: %s: the chroma siting %s is not kept (a movie's chroma sits as C420jpeg)\n",
                 input.c_str(), chroma.substr(1).c_str());
}

// Every argument is parsed before any file is opened. The run then checks the output against the
// inputs, opens the readers and the encoder, and feeds frames until the pictures run out. Each
// result after the encoder opens passes through the single MovieEncoderClose at the end.
int RunEncode(const std::vector<std::string>& args) {
  std::string input, output, alphaPath;
  struct AudioArg {
    std::string path;
    uint32_t trackId;
  };
  std::vector<AudioArg> audio;
  MovieEncodeSettings settings;
  bool haveQuality = false, haveBitrate = false, haveRate = false, force = false;
  uint32_t rateN = 0, rateD = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // On success i is moved past the value, so the loop does not read it again as an option.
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
      if (!value(&output)) return Misuse("-o needs a file name");
    } else if (a == "--audio") {
      if (!value(&v)) return Misuse("--audio needs a WAV file");
      // The default track id is the position of this --audio, giving 0, 1, 2 and so on; a
      // following --track-id replaces it.
      audio.push_back({v, uint32_t(audio.size())});
    } else if (a == "--track-id") {
      if (audio.empty()) return Misuse("--track-id must follow an --audio");
      if (!value(&v) || !ParseUnsigned(v, 0xffffffffu, &n)) return Misuse("--track-id needs a number");
      // --track-id always applies to the most recent --audio.
      audio.back().trackId = n;
    } else if (a == "--quality") {
      if (!value(&v) || !ParseUnsigned(v, 100, &n)) return Misuse("--quality needs a number 0-100");
      settings.quality = n;
      haveQuality = true;
    } else if (a == "--audio-quality") {
      if (!value(&v) || !ParseUnsigned(v, 100, &n)) return Misuse("--audio-quality needs a number 0-100");
      settings.audioQuality = n;
    } else if (a == "--bitrate") {
      if (!value(&v) || !ParseUnsigned(v, 1000000, &n) || n == 0)
        return Misuse("--bitrate needs kilobits per second (1-1000000)");
      settings.bitrateKbps = n;
      haveBitrate = true;
    } else if (a == "--alpha") {
      if (!value(&alphaPath)) return Misuse("--alpha needs a Y4M file");
    } else if (a == "--gray") {
      settings.gray = true;
    } else if (a == "--best") {
      settings.video.fullSearch = true;
    } else if (a == "--threads") {
      if (!value(&v) || !ParseUnsigned(v, 2, &n) || n == 0) return Misuse("--threads needs 1 or 2");
      // chromaThread is true only for 2, because 0 is refused above.
      settings.video.chromaThread = n == 2;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--scale-mode") {
      if (!value(&v) || !ParseUnsigned(v, 7, &n)) return Misuse("--scale-mode needs a number 0-7");
      settings.scaleMode = n;
    } else if (a == "--rate") {
      if (!value(&v)) return Misuse("--rate needs N or N/D");
      // With no slash, substr(0, npos) is the whole text and rateD keeps 1. "30000/1001" gives
      // 30000 and 1001, while "25/" fails because the empty denominator does not parse.
      size_t slash = v.find('/');
      if (!ParseUnsigned(v.substr(0, slash), 0xffffffffu, &rateN) || rateN == 0 ||
          (slash != std::string::npos && (!ParseUnsigned(v.substr(slash + 1), 0xffffffffu, &rateD) || rateD == 0)))
        return Misuse("--rate needs N or N/D with nonzero whole numbers");
      haveRate = true;
    } else if (a == "--revision") {
      if (!value(&v) || v.size() != 1 || std::strchr("fghi", v[0]) == nullptr)
        return Misuse("--revision needs f, g, h or i");
      settings.revision = v[0];
    } else if (a == "--key-interval") {
      if (!value(&v) || !ParseUnsigned(v, 1000000, &n) || n == 0) return Misuse("--key-interval needs frames");
      settings.keyInterval = n;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Misuse("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return Misuse("more than one input picture file: " + a);
    }
  }
  if (input.empty() || output.empty()) return Misuse("an input and -o OUT.vxm are needed");
  if (haveQuality && haveBitrate) return Misuse("give --quality or --bitrate, not both");
  // Compared by device and inode: another name for the same file is the same file.
  std::vector<std::string> inputs = {input, alphaPath};
  for (const AudioArg& a : audio) inputs.push_back(a.path);
  for (const std::string& in : inputs) {
    if (!in.empty() && in != "-" && output != "-" && PlatformSameFile(in.c_str(), output.c_str()))
      return Refuse("the output " + output + " is the input " + in + "; nothing was written");
  }
  // The name check applies only to files; output to standard output has no suffix to check.
  if (output != "-" && !EndsWithNoCase(output, ".vxm") && !force)
    return Refuse("the output " + output + " is not named .vxm but a movie would be written there (--force writes it)");

  std::string error;
  Y4mReader pictures;
  if (!pictures.Open(input, &error)) {
    // For a named file the platform's reason is preferred to the reader's error; for standard
    // input only the reader's error exists.
    const char* why = input == "-" ? nullptr : PlatformPathProblem(input.c_str());
    return Refuse(why != nullptr ? input + ": " + why : error);
  }
  WarnAboutDroppedTags(input, pictures);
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
    // wide is set only when the WAV holds exactly 16 bits per sample.
    t.wide = sound.bitsPerSample == 16;
    t.trackId = a.trackId;
    tracks.push_back(std::move(t));
  }
  settings.width = pictures.Width();
  settings.height = pictures.Height();
  // --rate replaces the frame rate from the Y4M header, both numerator and denominator.
  settings.rateNumerator = haveRate ? rateN : pictures.RateNumerator();
  settings.rateDenominator = haveRate ? rateD : pictures.RateDenominator();
  MovieEncoder* movie = MovieEncoderOpen(settings, std::move(tracks), &error);
  if (!movie) return Refuse(error);

  const bool progress = VxmProgressWanted();
  const auto start = std::chrono::steady_clock::now();
  Picture picture, alpha;
  uint32_t frames = 0;
  int result = 0;
  for (;;) {
    if (PlatformStopRequested() != 0) {
      result = Refuse("stopped; nothing was written");
      break;
    }
    if (!pictures.ReadFrame(&picture, &error)) {
      // A read cut short by a stop goes back to the top, where the stop check reports it instead
      // of the read error.
      if (PlatformStopRequested() != 0) continue;
      // An empty error means the input ended normally.
      if (!error.empty()) result = Refuse(input + ": " + error);
      break;
    }
    const uint8_t* alphaPlane = nullptr;
    if (settings.alpha) {
      if (!alphaReader.ReadFrame(&alpha, &error)) {
        // Alpha pictures that run out early are refused. Extra alpha pictures are never read,
        // because the loop is driven by the pictures.
        result = Refuse(alphaPath + ": " + (error.empty() ? std::string("fewer alpha pictures than pictures") : error));
        break;
      }
      // Only the Y plane of the alpha picture is used. Its stride is picture.width, which is valid
      // because the sizes were checked to match.
      alphaPlane = alpha.y.data();
    }
    if (!MovieEncoderAddFrame(movie, picture, alphaPlane, picture.width, &error)) {
      result = Refuse(error);
      break;
    }
    ++frames;
    // Progress is reported every 5 frames against the reader's estimate of the total.
    if (progress && (frames % 5 == 0)) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      VxmProgress(frames, pictures.FrameCountEstimate(), seconds);
    }
  }
  if (progress) VxmProgressEnd();
  // An input with a header but no frames ends without error, so it is refused here.
  if (result == 0 && frames == 0) result = Refuse(input + ": no pictures");
  // The movie is finished and written only when the loop ended cleanly.
  if (result == 0 && !MovieEncoderFinish(movie, output, &error)) result = Refuse(error);
  if (result == 0) {
    MovieEncodeStats st = MovieEncoderGetStats(movie);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate control steers the pictures only: sound that alone needs more
    // than the asked rate makes the movie larger than asked.
    const double movieSeconds = double(st.frames) * settings.rateDenominator / settings.rateNumerator;
    if (haveBitrate && movieSeconds > 0) {
      const double soundKbps = double(st.audioBytes) * 8 / 1000 / movieSeconds;
      const double totalKbps = double(st.totalBytes) * 8 / 1000 / movieSeconds;
      // Warns at 80% of the asked rate: with 128 kbit/s asked, sound at 110 kbit/s is at least
      // 102.4, so the warning is printed.
      if (soundKbps >= 0.8 * settings.bitrateKbps)
        std::fprintf(stderr,
                     "vxm encode: warning: the sound alone takes %.0f kbit/s of the %u asked for; the movie has "
                     "%.0f kbit/s (a lower --audio-quality gives the sound a smaller share)\n",
                     soundKbps, settings.bitrateKbps, totalKbps);
    }
    // When the movie goes to standard output, this summary goes to standard error so it does not
    // mix into the movie bytes.
    std::fprintf(output == "-" ? stderr : stdout, "%s: %u frames (%u key), %llu bytes, PSNR Y %.2f U %.2f V %.2f dB, peak second %llu bytes, %.1f fps\n",
                output.c_str(), st.frames, st.keyFrames, (unsigned long long)st.totalBytes, st.psnrY, st.psnrU,
                st.psnrV, (unsigned long long)st.peakSecond, seconds > 0 ? frames / seconds : 0.0);
  }
  // Reached on every path after a successful open, including refusals inside the loop.
  MovieEncoderClose(movie);
  return result;
}

// A namespace-scope VxmCommand is built from the name, the one-line summary and RunEncode.
const VxmCommand kEncode("encode", "encode IN.y4m [--audio IN.wav]... -o OUT.vxm [options]  make a movie",
                         RunEncode);

}  // namespace
