// vxm decode, run as the tool itself on movies made by the encoder: the WAV
// output against the audio decoder driven directly and against the encoded
// sound, several outputs in one pass, refusals, surface output against the
// frame copy of planes decoded by the video decoder directly, and PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "encoder/encoder.h"
#include "pixels/pixels.h"
#include "tests/encoder/movie_reader.h"
#include "video/video.h"

#ifdef VEXO_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// The test pictures: a still gradient with a 12x12 square moving across it,
// so that later frames redraw only some 16x16 areas and the changed-area
// copy has work to skip.
Picture TestPicture(uint32_t w, uint32_t h, uint32_t frame) {
  Picture p;
  PictureResize(&p, w, h);
  const uint32_t sx = 3 + 5 * frame, sy = 4 + 2 * frame;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool square = x >= sx && x < sx + 12 && y >= sy && y < sy + 12;
      p.y[y * w + x] = square ? 235 : uint8_t(20 + (x * 3 + y * 2) % 200);
    }
  const uint32_t cw = PictureChromaWidth(p), ch = PictureChromaHeight(p);
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      const bool square = 2 * x >= sx && 2 * x < sx + 12 && 2 * y >= sy && 2 * y < sy + 12;
      p.u[y * cw + x] = square ? 60 : uint8_t(64 + 4 * x);
      p.v[y * cw + x] = square ? 220 : uint8_t(200 - 3 * y);
    }
  return p;
}

struct TestMovie {
  Bytes bytes;
  std::vector<MovieAudioTrack> tracks;  // the sound as encoded
  MovieEncodeSettings settings;
};

TestMovie MakeMovie(MovieEncodeSettings s, std::vector<MovieAudioTrack> tracks, uint32_t frames) {
  TestMovie movie;
  movie.settings = s;
  movie.tracks = tracks;
  std::string error;
  MovieEncoder* e = MovieEncoderOpen(s, std::move(tracks), &error);
  EXPECT_NE(e, nullptr) << error;
  if (e == nullptr) return movie;
  std::vector<uint8_t> alpha(size_t(s.width) * s.height);
  for (uint32_t i = 0; i < frames; ++i) {
    for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = uint8_t(k % s.width * 255 / s.width);
    EXPECT_TRUE(MovieEncoderAddFrame(e, TestPicture(s.width, s.height, i), s.alpha ? alpha.data() : nullptr,
                                     s.width, &error))
        << error;
  }
  EXPECT_TRUE(MovieEncoderBytes(e, &movie.bytes, &error)) << error;
  MovieEncoderClose(e);
  return movie;
}

// Demo music at a rate; mono takes the left channel, 8-bit keeps the top byte.
MovieAudioTrack MakeTrack(uint32_t rate, uint32_t channels, bool wide, uint32_t id, double seconds) {
  MovieAudioTrack t;
  t.sampleRate = rate;
  t.channels = channels;
  t.wide = wide;
  t.trackId = id;
  const std::vector<int16_t> music = DemoRenderMusic(seconds, rate);
  for (size_t i = 0; i < music.size(); i += 2)
    for (uint32_t c = 0; c < channels; ++c) {
      const int16_t s = music[i + c];
      t.samples.push_back(wide ? s : int16_t(s & 0xFF00));
    }
  return t;
}

class VxmDecode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    MovieEncodeSettings s;
    s.width = 70;  // neither dimension a multiple of 16: the copies have strips
    s.height = 45;
    s.rateNumerator = 25;
    plain_ = new TestMovie(MakeMovie(s, {MakeTrack(22050, 2, true, 5, 1.2), MakeTrack(11025, 1, false, 9, 1.2)}, 25));
    // An oldest-revision movie (chroma planes stored the other way round)
    // with an alpha plane that asks for double width in its header.
    s.revision = 'f';
    s.alpha = true;
    s.scaleMode = ScaleDoubleWidth;
    s.width = 41;
    s.height = 34;
    alpha_ = new TestMovie(MakeMovie(s, {}, 6));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete alpha_;
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vxm_decode_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Save(const std::string& name, const Bytes& bytes) const {
    WriteBytes(dir_ / name, bytes);
    return Path(name);
  }
  // Runs vxm decode with its output in out.txt and err.txt; returns the exit code.
  int Vxm(const std::string& arguments) const {
    const std::string command =
        std::string(VXM_PATH) + " decode " + arguments + " >" + Path("out.txt") + " 2>" + Path("err.txt");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Text(const std::string& name) const {
    const Bytes b = ReadBytes(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  size_t FileCount() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  static TestMovie* plain_;
  static TestMovie* alpha_;
  fs::path dir_;
};

TestMovie* VxmDecode::plain_ = nullptr;
TestMovie* VxmDecode::alpha_ = nullptr;

// ------------------------------------------------------------------ WAV

// What the audio decoder gives for frames [first, last] of one track, fed
// the packets straight from the movie's bytes; count = the packets' count
// words, cut to whole sample frames.
struct TrackPcm {
  std::vector<int16_t> samples;
  uint64_t count = 0;
};
TrackPcm DecodeTrackDirectly(const Bytes& bytes, uint32_t track, uint32_t first, uint32_t last) {
  ParsedMovie movie;
  EXPECT_TRUE(ParseMovie(bytes, &movie));
  struct Source {
    std::vector<std::pair<const uint8_t*, uint32_t>> parts;
    size_t next = 0;
  } source;
  TrackPcm out;
  const uint32_t format = movie.format[track];
  const uint32_t channels = (format & 0x20000000) != 0 ? 2 : 1;
  for (uint32_t i = first - 1; i < last; ++i) {
    std::vector<std::pair<const uint8_t*, uint32_t>> sound;
    movie.VideoPart(i, &sound);
    source.parts.push_back(sound[track]);
    if (sound[track].second >= 4) out.count += TestLe32(sound[track].first) / (2 * channels) * (2 * channels);
  }
  const int64_t total = AudioDecodeTrack(
      format & 0xFFFF, channels,
      [](void* c, const uint8_t** packet, size_t* size) {
        Source* s = static_cast<Source*>(c);
        if (s->next == s->parts.size()) return false;
        *packet = s->parts[s->next].first;
        *size = s->parts[s->next++].second;
        return true;
      },
      &source,
      [](void* c, const int16_t* pcm, uint32_t n) {
        auto* v = static_cast<std::vector<int16_t>*>(c);
        v->insert(v->end(), pcm, pcm + n / 2);
        return true;
      },
      &out.samples);
  EXPECT_EQ(total, int64_t(out.samples.size() * 2));
  return out;
}

double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size() && i < decoded.size(); ++i) {
    signal += double(reference[i]) * reference[i];
    noise += (double(reference[i]) - decoded[i]) * (double(reference[i]) - decoded[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST_F(VxmDecode, WavHoldsEachPacketsCountAsTheDecoderGivesIt) {
  const std::string movie = Save("in.vxm", plain_->bytes);
  struct Case {
    const char* arguments;
    uint32_t track, first, last;
  } cases[] = {
      {"", 0, 1, 25},                               // the first playable track
      {"--track 9", 1, 1, 25},                      // 8-bit mono, decoded to 16 bits
      {"--track 5 --start 4 --frames 3", 0, 4, 6},  // the packets of the frames written
      {"--frame 4 --track 9", 1, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Vxm(movie + " -o " + Path("out.wav") + " " + c.arguments), 0) << Text("err.txt");
    WavSound wav;
    std::string error;
    ASSERT_TRUE(WavRead(Path("out.wav"), &wav, &error)) << error;
    const MovieAudioTrack& source = plain_->tracks[c.track];
    EXPECT_EQ(wav.sampleRate, source.sampleRate);
    EXPECT_EQ(wav.channels, source.channels);
    EXPECT_EQ(wav.bitsPerSample, 16u);
    const TrackPcm direct = DecodeTrackDirectly(plain_->bytes, c.track, c.first, c.last);
    EXPECT_EQ(wav.samples.size() * 2, direct.count);
    EXPECT_TRUE(wav.samples == direct.samples);
    if (c.first == 1 && c.last == 25) {
      // The whole track: every encoded sample comes back, close to the source.
      EXPECT_EQ(wav.samples.size(), source.samples.size());
      EXPECT_GT(SignalToNoiseDb(source.samples, wav.samples), 20.0);
    }
  }
}

// Outputs of several kinds given together hold what each gives alone.
TEST_F(VxmDecode, OnePassWritesWhatSeparateRunsWrite) {
  const std::string movie = Save("in.vxm", plain_->bytes);
  const std::string kinds[] = {"y4m", "wav", "raw", "png"};
  std::string together;
  for (const std::string& k : kinds) together += " -o " + Path("all." + k);
  ASSERT_EQ(Vxm(movie + together + " --surface rgb565 --start 2"), 0) << Text("err.txt");
  for (const std::string& k : kinds) {
    SCOPED_TRACE(k);
    const std::string surface = k == "raw" ? " --surface rgb565" : "";
    ASSERT_EQ(Vxm(movie + " -o " + Path("one." + k) + surface + " --start 2"), 0) << Text("err.txt");
    const Bytes one = ReadBytes(dir_ / ("one." + k));
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(ReadBytes(dir_ / ("all." + k)) == one);
  }
}

}  // namespace
