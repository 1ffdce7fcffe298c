// Writes the seed corpus of every harness from the project's own encoder,
// fixture builder and corner builder: small movies, frames, packets, command
// texts, profiles, Y4M and WAV files. Run it to remake tests/fuzz/corpus/:
//   fuzz_seeds tests/fuzz/corpus
// The output is deterministic, so a remade corpus equals the committed one.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "encoder/encoder.h"
#include "tests/fixtures/vxm_builder.h"
#include "tests/fuzz/stream_builder.h"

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
  std::vector<uint8_t> out;
  out.reserve(4 + bytes.size());
  VxmAppend32(out, choice);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The read-callback harness takes two more bytes: where reads fault, or
// how much a pushed buffer brings.
std::vector<uint8_t> PrefixedIo(uint32_t choice, uint16_t fault, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out = Prefixed(choice, {uint8_t(fault), uint8_t(fault >> 8)});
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
    // Read callbacks: pulled in pieces of 7 bytes; pushed in buffers of 257;
    // pushed and read forward only.
    Write("io", std::string("movie-") + plan.name + "-pull-pieces", PrefixedIo(0x1 | 0x100 | 6 << 16, 0, movie));
    Write("io", std::string("movie-") + plan.name + "-push", PrefixedIo(0x1 | 2 << 9, 64, movie));
    Write("io", std::string("movie-") + plan.name + "-push-forward", PrefixedIo(0x1 | 2 << 9 | 0x2000, 0, movie));
    // Standard input fed in pieces of 100 bytes to decode, of 4096 to info.
    Write("stdin_movie", std::string("decode-") + plan.name, Prefixed(99, movie));
    Write("stdin_movie", std::string("info-") + plan.name, Prefixed(0x2000 | 4095, movie));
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

// Audio parts for a track: encoded blocks whose stated PCM count need not
// fill them (nor end on a whole sample frame), with one spare byte after the
// bitstream when `oddSize` asks for a part of odd length.
std::vector<uint8_t> AudioPart(uint32_t rate, uint32_t channels, uint32_t blocks, int32_t countAdjust, bool oddSize) {
  AudioEncoder* e = AudioEncoderOpen(rate, channels, 50);
  const uint32_t step = AudioEncoderBlockOutput(e);
  const std::vector<int16_t> music = DemoRenderMusic(0.5, rate);
  std::vector<int16_t> samples;
  for (size_t i = 0; i + 1 < music.size(); i += 2) {
    samples.push_back(music[i]);
    if (channels == 2) samples.push_back(music[i + 1]);
  }
  std::vector<uint8_t> part;
  VxmAppend32(part, uint32_t(int32_t(blocks * step) + countAdjust));
  for (uint32_t b = 0; b < blocks; ++b) AudioEncodeBlock(e, samples.data() + size_t(b) * step, &part);
  if (oddSize && part.size() % 2 == 0) part.push_back(0x5a);
  AudioEncoderClose(e);
  return part;
}

// Movies from the corner builder: what valid streams may hold beyond what
// our encoder writes. Each goes to the container and engine harnesses (the
// engine's copy on the plain converters, so the changed-area comparison
// runs) and its first frames to the video harness.
void CornerSeeds() {
  auto frames = [](std::vector<CornerPlane> planes, std::vector<CornerCoding> codings, bool allKey) {
    std::vector<CornerFrame> out;
    for (size_t i = 0; i < planes.size(); ++i)
      out.push_back(CornerFrame{allKey || i == 0, planes[i], codings[i % codings.size()], {}});
    return out;
  };
  const CornerCoding mixed{};
  const CornerCoding plain{CornerCoding::kIdentity, false, false, false, 1};
  const CornerCoding explicitMaps{CornerCoding::kExplicit, true, true, true, 2};
  const CornerCoding shuffled{CornerCoding::kShuffle, true, false, false, 0};
  const CornerPlane cycling{};
  auto rows = [](std::vector<int> kinds) { return CornerPlane{std::move(kinds), -1, true}; };
  auto doubled = [](int sub) { return CornerPlane{{1, 1, -1, 1}, sub, true}; };

  struct Plan {
    const char* name;
    CornerMovie movie;
    uint32_t choice;  // the engine harness's copy choices
  };
  std::vector<Plan> plans;
  {
    // Rows of the kinds that draw nothing between rows that do: the blocks
    // keep what the buffer held two frames ago, unmarked.
    CornerMovie m;
    m.width = 120, m.height = 88, m.grey = true;
    m.frames = frames({cycling, rows({9, 6}), rows({6, 10, 13, 6, 15, 11, -1, 12, 14, 6, 10}),
                       rows({12, 14, 0, 15, 13, 11, 10})},
                      {mixed}, false);
    plans.push_back({"grey-two-buffers-reserved-kinds", m, 10 | 0x1000});
  }
  {
    // Every kind in rows of its own, each coding of the streams in turn.
    CornerMovie m;
    m.width = 64, m.height = 48, m.seed = 2;
    m.frames = frames({rows({0, 1, 2, 3, 4, 5}), rows({6, 7, 8, 9, 10, 11}), rows({12, 13, 14, 15, 1, 1}),
                       rows({2, 4, 7, 2, 4, 7}), cycling},
                      {plain, explicitMaps, shuffled, mixed}, false);
    plans.push_back({"uniform-rows", m, 3 | 0x1000});
  }
  // Every kind alone: planes of one block (an 8x8 picture), one kind each.
  for (int half = 0; half < 2; ++half) {
    CornerMovie m;
    m.width = 8, m.height = 8, m.seed = 5 + uint32_t(half);
    std::vector<CornerPlane> planes;
    for (int k = 8 * half; k < 8 * half + 8; ++k) planes.push_back(rows({k}));
    m.frames = frames(planes, {mixed, plain}, false);
    plans.push_back({half == 0 ? "one-block-kinds-0-7" : "one-block-kinds-8-15", m, 9 | 0x1000 | 0x4000});
  }
  // Every doubled sub-kind, four to a movie, over the four revisions; the
  // sub-kinds from 12 on stand in rows of one sub-kind.
  for (int r = 0; r < 4; ++r) {
    CornerMovie m;
    m.revision = char('f' + r);
    m.width = 48 - 8 * (r & 1), m.height = 40 + 8 * (r >> 1);
    m.alpha = r == 2;
    m.seed = 10 + uint32_t(r);
    m.frames = frames({doubled(4 * r), doubled(4 * r + 1), doubled(4 * r + 2), doubled(4 * r + 3)},
                      {mixed, plain, shuffled, explicitMaps}, r == 3);
    plans.push_back({r == 0 ? "doubled-sub-kinds-0-3-f" : r == 1 ? "doubled-sub-kinds-4-7-g"
                     : r == 2 ? "doubled-sub-kinds-8-11-h-alpha" : "doubled-sub-kinds-12-15-i-one-buffer",
                     m, uint32_t(r == 2 ? 5 | 0x8000 : 10) | 0x1000});
  }
  {
    // Motion to every edge of pictures whose sides are not multiples of 16.
    CornerMovie m;
    m.width = 40, m.height = 24, m.seed = 20;
    m.frames = frames({cycling, rows({2}), rows({4, 7}), rows({7, 2}), rows({2, 2, 4})}, {mixed, shuffled}, false);
    plans.push_back({"motion-to-edges", m, 4 | 0x1000 | 0x80});
    m.width = 17, m.height = 9, m.revision = 'h', m.seed = 21;
    plans.push_back({"motion-to-edges-17x9-h", m, 13 | 0x1000 | 0x100});
  }
  {
    // Alpha and grey together; the header asks for doubling.
    CornerMovie m;
    m.width = 32, m.height = 32, m.alpha = true, m.grey = true, m.scaleMode = 4, m.seed = 30;
    m.frames = frames({cycling, rows({10, 6, 1, 1}), doubled(12), rows({15, 9})}, {explicitMaps, mixed}, false);
    plans.push_back({"alpha-grey-doubled", m, 6 | 0x1000 | 0x8000});
  }
  {
    // Several tracks: mono and stereo, odd rates and part sizes, counts that
    // stop short of the blocks (one inside a sample frame), frames without
    // sound, a track that cannot be played.
    CornerMovie m;
    m.width = 24, m.height = 16, m.seed = 40;
    m.tracks = {{4097, 0xC000'0000u | 11025, 3}, {8191, 0xE000'0000u | 22050, 1}, {777, 0x4000'0000u | 7350, 9}};
    m.frames = frames({cycling, rows({6, -1}), rows({13, 2}), cycling, rows({3})}, {mixed, plain}, false);
    m.frames[0].audio = {AudioPart(11025, 1, 2, -3, true), AudioPart(22050, 2, 1, 0, false), {1, 2, 3}};
    m.frames[1].audio = {{}, AudioPart(22050, 2, 2, -6, true)};
    m.frames[2].audio = {AudioPart(11025, 1, 1, -1, false), {}, {0, 0, 0, 0, 7}};
    m.frames[4].audio = {AudioPart(11025, 1, 2, 0, false), AudioPart(22050, 2, 1, -2, true)};
    plans.push_back({"three-tracks-odd-sizes", m, 10 | 0x1000 | 0x20000});
  }

  uint32_t ioMode = 0;  // pull, pull of unknown length, push, reads ending early
  for (const Plan& plan : plans) {
    const std::vector<uint8_t> movie = BuildCornerMovie(plan.movie);
    Write("io", std::string("corner-") + plan.name, PrefixedIo(0x3 | ioMode << 9, 200, movie));
    ioMode = (ioMode + 1) % 4;
    Write("engine", std::string("corner-") + plan.name, Prefixed(plan.choice, movie));
    Write("container", std::string("corner-") + plan.name, Prefixed(0x01020304, movie));
    const bool allKey = std::all_of(plan.movie.frames.begin(), plan.movie.frames.end(),
                                    [](const CornerFrame& f) { return f.key; });
    Write("video", std::string("corner-") + plan.name,
          BuildCornerVideoInput(plan.movie, plan.movie.alpha, allKey));
  }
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
  // Standard input in pieces of 13 bytes, coded on two threads; and cut
  // inside the second frame.
  Write("stdin_y4m", "two-frames-9x7", Prefixed(0x2000 | 12, y4m));
  Write("stdin_y4m", "two-frames-9x7-cut", Prefixed(0x1000 | 4095 | uint32_t(y4m.size() - 20) << 16, y4m));
  Write("stdin_y4m", "tags-4x2", Prefixed(0x20000000, small));

  // Layouts and depths read by conversion: 5x3 pictures, so every chroma
  // plane has an odd edge; 16-bit samples little-endian.
  const struct {
    const char* name;
    const char* tag;
    uint32_t chromaWidth, chromaHeight, bytes;
  } layouts[] = {{"444p10-5x3", "C444p10", 5, 3, 2}, {"422-5x3", "C422", 3, 3, 1}, {"411-5x3", "C411", 2, 3, 1},
                 {"440p12-5x3", "C440p12", 5, 2, 2}, {"mono16-5x3", "Cmono16", 0, 0, 2}};
  for (const auto& l : layouts) {
    const std::string text = std::string("YUV4MPEG2 W5 H3 F25:1 ") + l.tag + "\n";
    std::vector<uint8_t> layout(text.begin(), text.end());
    for (int frame = 0; frame < 2; ++frame) {
      const std::string marker = "FRAME\n";
      layout.insert(layout.end(), marker.begin(), marker.end());
      const uint32_t samples = 15 + 2 * l.chromaWidth * l.chromaHeight;
      for (uint32_t i = 0; i < samples * l.bytes; ++i) layout.push_back(uint8_t(37 * i + 101 * frame));
    }
    Write("y4m", l.name, layout);
    if (l.bytes == 2 && l.chromaWidth == 5) Write("stdin_y4m", l.name, Prefixed(0x20000000, layout));
  }

  const std::vector<int16_t> music = DemoRenderMusic(0.01, 8000);
  Write("wav", "stereo-16", WavBytes(music, 8000, 2, 16));
  Write("wav", "mono-8", WavBytes(std::vector<int16_t>(music.begin(), music.begin() + 40), 11025, 1, 8));
  // Deeper samples: the 16-bit header with its format, depth and block
  // alignment changed, the same data bytes read as 24-bit integers (stereo
  // frames of 6 bytes) and as 32-bit floating point.
  for (const auto& [name, format, bits] : {std::tuple{"stereo-24", 1, 24}, std::tuple{"stereo-float", 3, 32}}) {
    std::vector<uint8_t> deep = WavBytes(music, 8000, 2, 16);
    deep[20] = uint8_t(format);
    deep[34] = uint8_t(bits);
    deep[32] = uint8_t(2 * bits / 8);
    Write("wav", name, deep);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 1;
  }
  gRoot = argv[1];
  MovieSeeds();
  CornerSeeds();
  VideoSeeds();
  AudioSeeds();
  TextSeeds();
  ReaderSeeds();
  return 0;
}
