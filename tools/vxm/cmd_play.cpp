// vxm play IN.vxm --audio-only [--waveout] [--track ID] [--loop N] [--pcm OUT]:
// the player's engine cycle without a picture. Each due frame is decoded and
// copied to no surface (so the late test still decides about skipping), the
// sound goes to the platform's sound device through the looping-buffer
// output (or the header output with --waveout), and the run ends with the
// counts of frames, skipped copies and sound skips. --pcm writes the chosen
// track's sound as the device receives it, decoded straight from the
// packets, and plays nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "movie/movie.h"
#include "pixels/pixels.h"
#include "platform/platform.h"
#include "platform/sound_device.h"
#include "sound/sound.h"
#include "tools/vxm/command.h"

namespace {

constexpr const char* kPlayUsage =
    "usage: vxm play IN.vxm --audio-only [--waveout] [--track ID] [--loop N] [--pcm OUT.raw]\n"
    "  --waveout   the header output instead of the looping buffer\n"
    "  --track ID  the sound track whose identifier is ID (default: the first)\n"
    "  --loop N    plays the movie N times (0: endlessly; default 1)\n"
    "  --pcm OUT   writes the track's sound as the device gets it and plays nothing\n";

struct PlayOptions {
  std::string input, pcmPath;
  bool audioOnly = false, waveOut = false;
  int64_t track = -1;
  uint32_t loops = 1;
};

int PlayFail(const std::string& text) { return VxmFail("play", text); }

bool PlayNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

bool PlayParse(const std::vector<std::string>& args, PlayOptions& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    int64_t v = 0;
    if (a == "--audio-only") {
      o.audioOnly = true;
    } else if (a == "--waveout") {
      o.waveOut = true;
    } else if (a == "--track" && hasValue) {
      if (!PlayNumber(args[++i], 0, UINT32_MAX, v)) return error = "--track needs a number", false;
      o.track = v;
    } else if (a == "--loop" && hasValue) {
      if (!PlayNumber(args[++i], 0, UINT32_MAX, v)) return error = "--loop needs a number", false;
      o.loops = uint32_t(v);
    } else if (a == "--pcm" && hasValue) {
      o.pcmPath = args[++i];
    } else if (o.input.empty() && (a.empty() || a[0] != '-')) {
      o.input = a;
    } else {
      return error = "unexpected argument " + a, false;
    }
  }
  if (o.input.empty()) return error = "an input movie is needed", false;
  if (!o.pcmPath.empty() && PlatformSameFile(o.input.c_str(), o.pcmPath.c_str()))
    return error = "the output " + o.pcmPath + " is the input file", false;
  if (!o.audioOnly && o.pcmPath.empty()) return error = "only --audio-only playback is available here (vexoplay shows pictures)", false;
  return true;
}

std::vector<uint8_t> PlayReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const PlatformFile f = FileOpen(path.c_str());
  if (f == kFileInvalid) return bytes;
  const int64_t size = FileSize(f);
  if (size > 0) {
    bytes.resize(size_t(size));
    if (FileRead(f, bytes.data(), bytes.size()) != size) bytes.clear();
  }
  FileClose(f);
  return bytes;
}

uint32_t PlayLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The track's packets decoded in frame order, each count cut to whole sample
// frames, converted to the device's width.
int PlayWritePcm(const PlayOptions& o) {
  const std::vector<uint8_t> file = PlayReadFile(o.input);
  if (file.size() < kMovieHeaderBytes) return PlayFail("cannot read " + o.input);
  const MovieHeader h = MovieHeaderDecode(file.data());
  if (const char* refusal = MovieHeaderCheck(h)) return PlayFail(refusal);
  const uint64_t tables = kMovieHeaderBytes + 12ull * h.trackCount + 4ull * (uint64_t(h.indexCount) + 1);
  if (tables > file.size()) return PlayFail("the movie's tables run past its end");
  // The tables are read in place (little-endian, as every target we build for).
  const uint32_t* formats = reinterpret_cast<const uint32_t*>(file.data() + 44 + 4 * size_t(h.trackCount));
  const uint32_t* ids = reinterpret_cast<const uint32_t*>(file.data() + 44 + 8 * size_t(h.trackCount));
  const uint32_t* index = reinterpret_cast<const uint32_t*>(file.data() + 44 + 12 * size_t(h.trackCount));
  if (const char* refusal = MovieTablesCheck(h, formats, index)) return PlayFail(refusal);
  int64_t track = h.trackCount != 0 && o.track == -1 ? 0 : -1;
  for (uint32_t t = 0; t < h.trackCount && o.track != -1; ++t) {
    if (ids[t] == uint32_t(o.track)) {
      track = t;
      break;
    }
  }
  if (track == -1 || (formats[track] & kTrackPlayable) == 0) return PlayFail("no playable sound track");
  const uint32_t format = formats[track];
  const uint32_t channels = (format & kTrackStereo) != 0 ? 2 : 1;
  const bool wide = (format & kTrack16Bit) != 0;
  AudioDecoder* decoder = AudioDecoderOpen(format & kTrackRateMask, channels);
  if (decoder == nullptr) return PlayFail("the track cannot be decoded");
  std::vector<uint8_t> pcm;
  for (uint32_t f = 0; f < h.frameCount; ++f) {
    const uint8_t* p = file.data() + (index[f] & ~kIndexKeyFrame);
    const uint8_t* end = file.data() + (index[f + 1] & ~kIndexKeyFrame);
    for (uint32_t t = 0; t < h.trackCount && end - p >= 4; ++t) {
      const uint32_t s = PlayLoad32(p);
      p += 4;
      if (s > uint64_t(end - p)) break;
      AudioPacketCursor cursor;
      if (t == track && s != 0 && AudioPacketBegin(&cursor, p, s)) {
        cursor.remaining -= cursor.remaining % (2 * channels);
        for (AudioBlock b = AudioPacketNextBlock(decoder, &cursor); b.pcmBytes != 0;
             b = AudioPacketNextBlock(decoder, &cursor)) {
          const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b.pcm);
          if (wide) {
            pcm.insert(pcm.end(), bytes, bytes + b.pcmBytes);
          } else {
            for (uint32_t i = 0; i < b.pcmBytes / 2; ++i) pcm.push_back(uint8_t((b.pcm[i] >> 8) + 128));
          }
        }
      }
      p += s;
    }
  }
  AudioDecoderClose(decoder);
  const char* problem = "";
  if (!OutputFileWriteAll(o.pcmPath.c_str(), pcm.data(), pcm.size(), &problem))
    return PlayFail("cannot write " + o.pcmPath + ": " + problem);
  std::fprintf(o.pcmPath == "-" ? stderr : stdout, "pcm: %zu bytes, %u Hz, %u-bit, %u channel(s)\n", pcm.size(), format & kTrackRateMask,
              wide ? 16u : 8u, channels);
  return 0;
}

int RunPlay(const std::vector<std::string>& args) {
  if (VxmAsksHelp(args)) {
    std::fputs(kPlayUsage, stdout);
    return 0;
  }
  PlayOptions o;
  std::string error;
  if (!PlayParse(args, o, error)) return VxmUsageError("play", error, kPlayUsage);
  if (!o.pcmPath.empty()) return PlayWritePcm(o);

  PlatformSetSoundDevice(SystemSoundDeviceOps());
  // Playing sound is all this command does: without a device it fails.
  if (MovieSetSoundSystem(o.waveOut ? WaveOutSystem : DirectSoundSystem, nullptr) == 0) {
    const char* why = SystemSoundLastProblem();
    return PlayFail(std::string("no sound device") + (why[0] != '\0' ? std::string(": ") + why : std::string()));
  }
  uint32_t flags = 0;
  if (o.track != -1) {
    MovieSetOpenTrack(int32_t(o.track));
    flags |= OpenSelectTrack;
  }
  Movie* m = MovieOpen(o.input.c_str(), flags);
  if (m == nullptr) {
    const char* why = PlatformPathProblem(o.input.c_str());
    return PlayFail(why != nullptr ? o.input + ": " + MovieGetLastError() + " (" + why + ")"
                                   : o.input + ": " + MovieGetLastError());
  }
  const SoundOutput& out = m->soundOutput;
  if (m->soundTrack != -1) {
    const uint32_t chunk = out.bitsPerSample == 8 ? out.chunkSourceBytes / 2 : out.chunkSourceBytes;
    std::printf("sound: track %d, %u Hz, %u-bit, %u channel(s), chunk %u bytes, latency %u ms, %s\n",
                m->soundTrack, out.sampleRate, out.bitsPerSample, out.channels, chunk, out.latencyMs,
                o.waveOut ? "headers" : "looping buffer");
  } else if (m->requestedTrack == -1) {
    std::printf("sound: none (no track chosen)\n");
  } else {
    // The movie has sound that no device takes: nothing is left to play.
    MovieClose(m);
    const char* why = SystemSoundLastProblem();
    return PlayFail(std::string("the sound track cannot be played: no sound device") +
                    (why[0] != '\0' ? std::string(": ") + why : std::string()));
  }
  std::fflush(stdout);

  uint8_t nowhere[16] = {};
  uint32_t loopsLeft = o.loops;
  uint64_t frames = 0;
  bool readFailed = false;
  for (;;) {
    // Paced as the player paces: short sleeps until the engine says the frame is due.
    while (MovieWait(m) != 0 && PlatformStopRequested() == 0) PlatformSleep(1);
    if (PlatformStopRequested() != 0) break;
    if (MovieDecodeFrame(m) != 0) {  // the input failed
      readFailed = true;
      break;
    }
    MovieCopyToBuffer(m, nowhere, 0, 0, 0, 0, FormatNone);
    ++frames;
    if (uint32_t(m->currentFrame) == m->frameCount && loopsLeft != 0 && --loopsLeft == 0) break;
    MovieNextFrame(m);
  }
  // The movie ends when its next frame would be due; the sound still queued
  // then (the engine's lead and the output's own) is let play out.
  while (MovieWait(m) != 0 && PlatformStopRequested() == 0) PlatformSleep(1);
  const uint32_t drainUntil = TimerRead() + 750 + out.latencyMs + 100;
  while (m->soundTrack != -1 && int32_t(drainUntil - TimerRead()) > 0 && PlatformStopRequested() == 0) {
    MovieService(m);
    PlatformSleep(5);
  }
  MovieSummary summary;
  MovieGetSummary(m, &summary);
  MovieClose(m);
  std::printf("frames %llu, skipped copies %u, sound skips %u\n", static_cast<unsigned long long>(frames),
              summary.skippedCopies, summary.soundSkips);
  if (readFailed) return PlayFail(o.input + ": frame " + std::to_string(frames + 1) + " cannot be read (the file ends early?)");
  return 0;
}

const VxmCommand kPlayCommand("play", "play IN.vxm --audio-only [--waveout] [--track ID] [--loop N]   the engine cycle with sound, no picture",
                              RunPlay);

}  // namespace
