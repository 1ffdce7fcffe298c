// Writes the seed corpus of every harness from the project's own encoder and
// fixture builder: small movies, frames, packets, command texts, profiles,
// Y4M and WAV files. Run it to remake tests/fuzz/corpus/:
//   fuzz_seeds tests/fuzz/corpus
// The output is deterministic, so a remade corpus equals the committed one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/fixtures/vxm_builder.h"

namespace {

std::filesystem::path gRoot;

void Write(const std::string& harness, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path folder = gRoot / harness;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& harness, const std::string& name, const std::string& text) {
  Write(harness, name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Prefixed(uint32_t choice, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out = {uint8_t(choice), uint8_t(choice >> 8), uint8_t(choice >> 16), uint8_t(choice >> 24)};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

struct MoviePlan {
  const char* name;
  uint32_t width, height, frames;
  char revision;
  bool gray, alpha, sound;
  uint32_t scaleMode;
};

std::vector<uint8_t> EncodeMovie(const MoviePlan& plan) {
  MovieEncodeSettings s;
  s.width = plan.width;
  s.height = plan.height;
  s.rateNumerator = 10;
  s.revision = plan.revision;
  s.gray = plan.gray;
  s.alpha = plan.alpha;
  s.scaleMode = plan.scaleMode;
  s.quality = 40;
  s.keyInterval = 2;
  std::vector<MovieAudioTrack> tracks;
  if (plan.sound) {
    MovieAudioTrack t;
    t.sampleRate = 8000;
    t.channels = 2;
    t.samples = DemoRenderMusic(double(plan.frames) / 10, 8000);
    tracks.push_back(std::move(t));
  }
  std::string error;
  MovieEncoder* e = MovieEncoderOpen(s, std::move(tracks), &error);
  if (e == nullptr) {
    std::fprintf(stderr, "%s: %s\n", plan.name, error.c_str());
    std::exit(1);
  }
  Picture picture;
  std::vector<uint8_t> alpha(size_t(plan.width) * plan.height);
  for (uint32_t i = 0; i < plan.frames; ++i) {
    picture.width = plan.width;
    picture.height = plan.height;
    DemoRenderFrame(i * 5, 10000, &picture);
    for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = uint8_t(k * 7 + i * 40);
    if (!MovieEncoderAddFrame(e, picture, plan.alpha ? alpha.data() : nullptr, plan.width, &error)) {
      std::fprintf(stderr, "%s: %s\n", plan.name, error.c_str());
      std::exit(1);
    }
  }
  std::vector<uint8_t> movie;
  MovieEncoderBytes(e, &movie, &error);
  MovieEncoderClose(e);
  return movie;
}

void MovieSeeds() {
  const MoviePlan plans[] = {
      {"i-sound", 32, 24, 4, 'i', false, false, true, 0},
      {"i-alpha", 24, 16, 3, 'i', false, true, false, 0},
      {"h-gray", 17, 9, 3, 'h', true, false, false, 0},
      {"f-doubled", 20, 20, 3, 'f', false, false, false, 4},
      {"g-interlaced", 16, 16, 2, 'g', false, false, false, 2},
  };
  for (const MoviePlan& plan : plans) {
    const std::vector<uint8_t> movie = EncodeMovie(plan);
    // Copy choices: RGB565 whole and by areas; ARGB32 bottom-up with SIMD
    // off; YV12; YUY2 at an odd x.
    Write("engine", std::string("movie-") + plan.name + "-rgb565", Prefixed(10 | 0x20000, movie));
    Write("engine", std::string("movie-") + plan.name + "-argb32", Prefixed(5 | 0x80 | 0x1000 | 0x8000, movie));
    Write("engine", std::string("movie-") + plan.name + "-yv12", Prefixed(15 | 0x100 | 0x40000, movie));
    Write("engine", std::string("movie-") + plan.name + "-yuy2", Prefixed(13 | 0x100 | 0x30, movie));
    Write("container", std::string("movie-") + plan.name, Prefixed(0x01020304, movie));
  }

  // Built frames: tracks and index shapes the encoder does not make.
  VxmBuilder tracks;
  tracks.tracks = {VxmTrackSpec{}, VxmTrackSpec{2048, 0x8000'0000u | 11025, 7}};
  for (int i = 0; i < 6; ++i) tracks.addFrame(i % 3 == 0, 40 + i);
  tracks.frames[1].audio = {{8, 0, 0, 0, 1, 2, 3, 4}};
  Write("container", "built-two-tracks", Prefixed(0x00070203, tracks.build()));
  Write("container", "built-one-frame", Prefixed(0, VxmSimpleMovie(1, 12, 224, 252, 10)));
  Write("container", "built-key-frames-only", Prefixed(0x7, [] {
          VxmBuilder b;
          for (int i = 0; i < 5; ++i) b.addFrame(true, 20);
          return b.build();
        }()));
}

void VideoSeeds() {
  struct FramePlan {
    const char* name;
    uint32_t width, height;
    char revision;
    bool gray, alpha;
  };
  const FramePlan plans[] = {
      {"i-24x16", 24, 16, 'i', false, false}, {"h-33x17-gray", 33, 17, 'h', true, false},
      {"f-16x16", 16, 16, 'f', false, false}, {"i-40x24-alpha", 40, 24, 'i', false, true},
  };
  for (const FramePlan& plan : plans) {
    VideoEncoderConfig c;
    c.width = plan.width;
    c.height = plan.height;
    c.revision = plan.revision;
    c.gray = plan.gray;
    c.alpha = plan.alpha;
    VideoEncoder* e = VideoEncoderOpen(c);
    const uint32_t frames = 3;
    std::vector<uint8_t> out;
    out.push_back(uint8_t(plan.width - 1));
    out.push_back(uint8_t((plan.width - 1) >> 8));
    out.push_back(uint8_t(plan.height - 1));
    out.push_back(uint8_t((plan.height - 1) >> 8));
    const uint32_t revision = uint32_t(plan.revision - 'f');
    out.push_back(uint8_t(revision | (plan.alpha ? 4 + 16 : 0) | (plan.gray ? 8 : 0) | ((frames - 1) << 6)));
    Picture picture;
    std::vector<uint8_t> alpha(size_t(plan.width) * plan.height, 200);
    for (uint32_t i = 0; i < frames; ++i) {
      picture.width = plan.width;
      picture.height = plan.height;
      DemoRenderFrame(i * 10, 10000, &picture);
      VideoSource src{picture.y.data(), picture.u.data(), picture.v.data(), plan.alpha ? alpha.data() : nullptr,
                      plan.width, PictureChromaWidth(picture), plan.width};
      VideoFrameParams params = VideoParamsForQuality(50);
      params.key = i == 0;
      std::vector<uint8_t> frame;
      VideoEncodeFrame(e, src, params, &frame);
      VideoEncoderCommit(e);
      if (i + 1 < frames) {
        out.push_back(uint8_t(frame.size()));
        out.push_back(uint8_t(frame.size() >> 8));
      }
      out.insert(out.end(), frame.begin(), frame.end());
    }
    VideoEncoderClose(e);
    Write("video", std::string("frames-") + plan.name, out);
  }
}

void AudioSeeds() {
  struct SoundSpec {
    uint32_t rate, channels;
  };
  const SoundSpec plans[] = {{8000, 1}, {11025, 2}, {22050, 2}, {44100, 1}};
  for (const SoundSpec& plan : plans) {
    AudioEncoder* e = AudioEncoderOpen(plan.rate, plan.channels, 50);
    const uint32_t n = AudioEncoderTransformSize(e), step = AudioEncoderBlockOutput(e);
    const std::vector<int16_t> music = DemoRenderMusic(1.0, plan.rate);
    std::vector<int16_t> samples;
    for (size_t i = 0; i < music.size(); i += 2)  // stereo demo music, kept or folded
      if (plan.channels == 2) {
        samples.push_back(music[i]);
        samples.push_back(music[i + 1]);
      } else {
        samples.push_back(int16_t((music[i] + music[i + 1]) / 2));
      }
    std::vector<uint8_t> out = {uint8_t(plan.rate), uint8_t(plan.rate >> 8), uint8_t(plan.channels)};
    // Two packets of two blocks; the second's count cuts its last block short.
    for (int p = 0; p < 2; ++p) {
      std::vector<uint8_t> packet;
      VxmAppend32(packet, p == 0 ? 4 * step : 3 * step);
      for (int b = 0; b < 2; ++b) AudioEncodeBlock(e, samples.data() + size_t(2 * p + b) * step, &packet);
      out.push_back(uint8_t(packet.size()));
      out.push_back(uint8_t(packet.size() >> 8));
      out.insert(out.end(), packet.begin(), packet.end());
    }
    (void)n;
    AudioEncoderClose(e);
    Write("audio", "packets-" + std::to_string(plan.rate) + "-" + std::to_string(plan.channels), out);
  }
}

void TextSeeds() {
  const std::string z(1, '\0');
  WriteText("command", "names", z + "first.vxm" + z + "with blank.vxm" + z + "/abs/path" + z + "quote\"d");
  WriteText("command", "switches", z + "/L2" + z + "/F29.97" + z + "/X10" + z + "/Y-5" + z + "/W2/3" + z + "/D8,2" +
                                       z + "/B3" + z + "/Q" + z + "/S" + z + "movie");
  WriteText("command", "startup-line", ":1024 /F30 /R /C /E1048500 /D9" + z + "/-r" + z + "/-" + z + "x.vxm");
  WriteText("command", "quick-play", "/!" + z + "--" + z + "/L3" + z + "-h");
  WriteText("command", "help", z + "--help");
  WriteText("command", "names-and-offsets", z + "file.bin|4096" + z + ":2048" + z + "\x7f" "41" + z + "a" + z + z + "b");

  WriteText("profile", "quick-play", "[Pellio Video Tools]\nVexoQuickPlay=/L0 /S\nLastVersionCheckDate=2024-05-01\n");
  WriteText("profile", "several-sections",
            "; comment\r\n[Other]\r\nVexoQuickPlay = wrong\r\n[ pellio video tools ]\r\n  vexoquickplay =  /Q  \r\n");
  WriteText("profile", "no-newline", "[Pellio Video Tools]\nLastVersionCheckDate=2020-01-01");
  WriteText("profile", "empty", "");
}

void ReaderSeeds() {
  Picture picture;
  picture.width = 9;
  picture.height = 7;
  DemoRenderFrame(3, 25000, &picture);
  const std::string header = Y4mHeaderText(9, 7, 25, 1);
  std::vector<uint8_t> y4m(header.begin(), header.end());
  Y4mAppendFrame(picture, &y4m);
  Y4mAppendFrame(picture, &y4m);
  Write("y4m", "two-frames-9x7", y4m);
  const std::string tagged = "YUV4MPEG2 W4 H2 F30000:1001 Ip A1:1 C420jpeg XCOMMENT\n";
  std::vector<uint8_t> small(tagged.begin(), tagged.end());
  picture.width = 4;
  picture.height = 2;
  DemoRenderFrame(0, 25000, &picture);
  Y4mAppendFrame(picture, &small);
  Write("y4m", "tags-4x2", small);

  const std::vector<int16_t> music = DemoRenderMusic(0.01, 8000);
  Write("wav", "stereo-16", WavBytes(music, 8000, 2, 16));
  Write("wav", "mono-8", WavBytes(std::vector<int16_t>(music.begin(), music.begin() + 40), 11025, 1, 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 1;
  }
  gRoot = argv[1];
  MovieSeeds();
  VideoSeeds();
  AudioSeeds();
  TextSeeds();
  ReaderSeeds();
  return 0;
}
