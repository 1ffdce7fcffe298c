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
#include "movie/playback.h"
#include "platform/platform.h"
#include "platform/sound_device.h"
#include "sound/sound.h"
#include "tools/vxm/command.h"
#include "vxm/vxm.h"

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

uint32_t PlayLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The track's packets decoded in frame order, each count cut to whole sample
// frames, converted to the device's width.
int PlayWritePcm(const PlayOptions& o) {
  vxm_movie* m = vxm_movie_new();
  vxm_open_params params;
  vxm_open_params_init(&params);
  params.flags = 0;
  if (m == nullptr || vxm_open_file(m, o.input.c_str(), &params) != VXM_OK) {
    const std::string why = m != nullptr ? vxm_movie_error(m) : "Out of memory.";
    vxm_movie_free(m);
    return PlayFail(o.input + ": " + why);
  }
  vxm_info info{};
  vxm_get_info(m, &info, sizeof info);
  int64_t track = info.track_count != 0 && o.track == -1 ? 0 : -1;
  vxm_track_info t{};
  for (uint32_t i = 0; i < info.track_count && o.track != -1; ++i) {
    vxm_get_track(m, i, &t, sizeof t);
    if (t.id == uint32_t(o.track)) {
      track = i;
      break;
    }
  }
  if (track != -1) vxm_get_track(m, uint32_t(track), &t, sizeof t);
  if (track == -1 || (t.flags & VXM_TRACK_PLAYABLE) == 0) {
    vxm_movie_free(m);
    return PlayFail("no playable sound track");
  }
  const uint32_t channels = t.channels;
  const bool wide = (t.flags & VXM_TRACK_8BIT) == 0;
  AudioDecoder* decoder = AudioDecoderOpen(t.sample_rate, channels);
  if (decoder == nullptr) {
    vxm_movie_free(m);
    return PlayFail("the track cannot be decoded");
  }
  std::vector<uint8_t> pcm;
  uint32_t unread = 0;
  for (uint32_t f = 1; f <= info.frame_count; ++f) {
    vxm_packet packet{};
    if (vxm_read_packet(m, f, &packet) == VXM_ERROR_READ) {
      unread = f;
      break;
    }
    const uint8_t* p = packet.data;
    const uint8_t* end = packet.data + packet.size;
    for (uint32_t i = 0; i < info.track_count && end - p >= 4; ++i) {
      const uint32_t s = PlayLoad32(p);
      p += 4;
      if (s > uint64_t(end - p)) break;
      AudioPacketCursor cursor;
      if (i == track && s != 0 && AudioPacketBegin(&cursor, p, s)) {
        cursor.remaining -= cursor.remaining % (2 * channels);
        for (AudioBlock b = AudioPacketNextBlock(decoder, &cursor); b.pcmBytes != 0;
             b = AudioPacketNextBlock(decoder, &cursor)) {
          const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b.pcm);
          if (wide) {
            pcm.insert(pcm.end(), bytes, bytes + b.pcmBytes);
          } else {
            for (uint32_t k = 0; k < b.pcmBytes / 2; ++k) pcm.push_back(uint8_t((b.pcm[k] >> 8) + 128));
          }
        }
      }
      p += s;
    }
  }
  AudioDecoderClose(decoder);
  vxm_movie_free(m);
  if (unread != 0) return PlayFail(o.input + ": frame " + std::to_string(unread) + " cannot be read (the file ends early?)");
  const char* problem = "";
  if (!OutputFileWriteAll(o.pcmPath.c_str(), pcm.data(), pcm.size(), &problem))
    return PlayFail("cannot write " + o.pcmPath + ": " + problem);
  std::fprintf(o.pcmPath == "-" ? stderr : stdout, "pcm: %zu bytes, %u Hz, %u-bit, %u channel(s)\n", pcm.size(),
               t.sample_rate, wide ? 16u : 8u, channels);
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
  vxm_movie* m = PlaybackOpen(o.input.c_str(), flags);
  if (m == nullptr) {
    const char* why = PlatformPathProblem(o.input.c_str());
    return PlayFail(why != nullptr ? o.input + ": " + MovieGetLastError() + " (" + why + ")"
                                   : o.input + ": " + MovieGetLastError());
  }
  const PlaybackSound sound = PlaybackSoundState(m);
  if (sound.track != -1) {
    std::printf("sound: track %d, %u Hz, %u-bit, %u channel(s), chunk %u bytes, latency %u ms, %s\n", sound.track,
                sound.sampleRate, sound.bitsPerSample, sound.channels, sound.chunkBytes, sound.latencyMs,
                o.waveOut ? "headers" : "looping buffer");
  } else if (sound.chosenTrack == -1) {
    std::printf("sound: none (no track chosen)\n");
  } else {
    // The movie has sound that no device takes: nothing is left to play.
    vxm_movie_free(m);
    const char* why = SystemSoundLastProblem();
    return PlayFail(std::string("the sound track cannot be played: no sound device") +
                    (why[0] != '\0' ? std::string(": ") + why : std::string()));
  }
  std::fflush(stdout);
  vxm_info info{};
  vxm_get_info(m, &info, sizeof info);

  uint8_t nowhere[16] = {};
  uint32_t loopsLeft = o.loops;
  uint64_t frames = 0;
  bool readFailed = false;
  for (;;) {
    // Paced as the player paces: short sleeps until the engine says the frame is due.
    while (PlaybackWait(m) != 0 && PlatformStopRequested() == 0) PlatformSleep(1);
    if (PlatformStopRequested() != 0) break;
    if (PlaybackDecode(m) != 0) {  // the input failed
      readFailed = true;
      break;
    }
    PlaybackCopy(m, nowhere, 0, 0, 0, 0, FormatNone);
    ++frames;
    if (PlaybackFrame(m) == info.frame_count && loopsLeft != 0 && --loopsLeft == 0) break;
    PlaybackNext(m);
  }
  // The movie ends when its next frame would be due; the sound still queued
  // then (the engine's lead and the output's own) is let play out.
  while (PlaybackWait(m) != 0 && PlatformStopRequested() == 0) PlatformSleep(1);
  const uint32_t drainUntil = TimerRead() + 750 + sound.latencyMs + 100;
  while (sound.track != -1 && int32_t(drainUntil - TimerRead()) > 0 && PlatformStopRequested() == 0) {
    PlaybackService(m);
    PlatformSleep(5);
  }
  MovieSummary summary;
  PlaybackSummary(m, &summary);
  vxm_movie_free(m);
  std::printf("frames %llu, skipped copies %u, sound skips %u\n", static_cast<unsigned long long>(frames),
              summary.skippedCopies, summary.soundSkips);
  if (readFailed) return PlayFail(o.input + ": frame " + std::to_string(frames + 1) + " cannot be read (the file ends early?)");
  return 0;
}

const VxmCommand kPlayCommand("play", "play IN.vxm --audio-only [--waveout] [--track ID] [--loop N]   the engine cycle with sound, no picture",
                              RunPlay);

}  // namespace
