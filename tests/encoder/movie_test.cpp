// Whole movies: the container fields, every frame decoded by the project's
// decoders, sound that leads the picture, the peak limit, and the PSNR and
// signal-to-noise floors on generated content.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/encoder/movie_reader.h"

namespace {

// One encode configuration. The revision goes into the header, scaleMode lands in video flag bits
// 28 and up, and mapForm and maxChunk pass straight into the video settings.
struct MovieCase {
  const char* name;
  char revision;
  bool gray, alpha;
  uint32_t scaleMode;
  int mapForm;
  uint32_t maxChunk;
};

// Revisions, grey and alpha movies, both tree-map forms and small chunks
// (which spread a stream over many chunks across block rows).
const MovieCase kMovieCases[] = {
    {"i", 'i', false, false, 0, 0, 0},         {"h", 'h', false, false, 3, 0, 0},
    {"g", 'g', false, false, 0, 0, 0},         {"f_gray", 'f', true, false, 0, 0, 0},
    {"i_alpha", 'i', false, true, 7, 0, 0},    {"h_alpha_gray", 'h', true, true, 0, 0, 0},
    {"explicit_maps", 'i', false, false, 0, 1, 0}, {"shuffled_maps", 'i', false, false, 0, 2, 0},
    {"small_chunks", 'i', false, false, 0, 0, 7},
};

class EncoderMovies : public ::testing::TestWithParam<MovieCase> {};

TEST_P(EncoderMovies, DecodeFrameByFrameToTheEncodersPictures) {
  const MovieCase& c = GetParam();
  const uint32_t w = 61, h = 45;  // odd sizes: partial blocks and an odd count of block rows
  MovieEncodeSettings s;
  s.width = w;
  s.height = h;
  s.rateNumerator = 25;
  s.revision = c.revision;
  s.gray = c.gray;
  s.alpha = c.alpha;
  s.scaleMode = c.scaleMode;
  s.quality = 70;
  // With five frames, frames 0 and 3 are key frames.
  s.keyInterval = 3;
  s.video.mapForm = c.mapForm;
  s.video.maxChunkValues = c.maxChunk;
  const int frames = 5;
  std::vector<Picture> shown;  // what the encoder says a decoder shows
  std::vector<std::vector<uint8_t>> alphas;
  // Encodes five frames and refills shown and alphas, so the pictures checked are those of the
  // later call. An ASSERT inside the lambda leaves only the lambda, hence ASSERT_NO_FATAL_FAILURE
  // around each call.
  auto encode = [&](const MovieEncodeSettings& settings, std::vector<uint8_t>* bytes) {
    std::string error;
    MovieEncoder* m = MovieEncoderOpen(settings, {}, &error);
    ASSERT_NE(m, nullptr) << error;
    shown.clear();
    alphas.clear();
    for (int f = 0; f < frames; ++f) {
      Picture p;
      PictureResize(&p, w, h);
      DemoRenderFrame(uint32_t(f) * 3, 25000, &p);
      std::vector<uint8_t> alpha(p.y.size());
      // Alpha ramps along each row: column x gets 4x, at most 240 for 61 columns.
      for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t((i % w) * 4);
      ASSERT_TRUE(MovieEncoderAddFrame(m, p, alpha.data(), w, &error)) << error;
      Picture r;
      MovieEncoderLastPicture(m, &r);
      shown.push_back(r);
      alphas.push_back(alpha);
    }
    ASSERT_TRUE(MovieEncoderBytes(m, bytes, &error)) << error;
    MovieEncoderClose(m);
  };
  // Every plane on the calling thread gives the movie the chroma thread gives.
  MovieEncodeSettings oneThread = s;
  // The same settings, with the chroma planes also encoded on the calling thread.
  oneThread.video.chromaThread = false;
  std::vector<uint8_t> bytes, oneThreadBytes;
  ASSERT_NO_FATAL_FAILURE(encode(oneThread, &oneThreadBytes));
  ASSERT_NO_FATAL_FAILURE(encode(s, &bytes));
  // Threading must not change a single byte of the movie.
  EXPECT_TRUE(bytes == oneThreadBytes);

  ParsedMovie pm;
  ASSERT_TRUE(ParseMovie(bytes, &pm));
  EXPECT_EQ(pm.revision, c.revision);
  // The size field counts everything after the file's first 8 bytes.
  EXPECT_EQ(pm.sizeMinus8 + 8, bytes.size());
  EXPECT_EQ(pm.frameCount, uint32_t(frames));
  EXPECT_EQ(pm.indexCount, uint32_t(frames));
  EXPECT_EQ(pm.width, w);
  EXPECT_EQ(pm.height, h);
  EXPECT_EQ(pm.rateNumerator, 25u);
  EXPECT_EQ(pm.rateDenominator, 1u);
  EXPECT_EQ(pm.videoFlags, (c.gray ? kVideoFlagGrayscale : 0) | (c.alpha ? kVideoFlagAlpha : 0) | (c.scaleMode << 28));
  EXPECT_EQ(pm.trackCount, 0u);
  // With no tracks, the first packet follows the 44-byte header and the frames + 1 index words: 44
  // + 24 = 68.
  EXPECT_EQ(pm.index[0] & ~1u, 44u + 4 * (frames + 1));
  // The last index entry is the end of the file.
  EXPECT_EQ(pm.index[frames], bytes.size());
  uint32_t largest = 0;
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(pm.Key(uint32_t(f)), f % 3 == 0) << f;  // interval 3
    // Bit 0 marks a key frame and bit 1 stays clear, so packets start on multiples of 4.
    EXPECT_EQ(pm.index[f] % 4, f % 3 == 0 ? 1u : 0u);
    largest = std::max(largest, pm.PacketSize(uint32_t(f)));
  }
  EXPECT_EQ(pm.largestFrame, largest);

  // The decoder pads its strides. For 61x45, chroma of 31x23 rounds up to 32x24 and luma to stride
  // 64 with 48 rows, so each row compares only its first w bytes.
  TestVideoDecoder dec(w, h, TestOpenFlags(c.revision, pm.videoFlags), pm.videoFlags);
  // Revisions f and g hold u in plane 1 and v in plane 2; later revisions hold v first.
  const bool swap = c.revision == 'f' || c.revision == 'g';
  for (int f = 0; f < frames; ++f) {
    const uint8_t* video = pm.VideoPart(uint32_t(f));
    const uint8_t* end = pm.Packet(uint32_t(f)) + pm.PacketSize(uint32_t(f));
    VideoFrameResult r = dec.Decode(video, size_t(end - video), pm.Key(uint32_t(f)));
    EXPECT_FALSE(r.damaged) << f;
    // The decoder must consume the video part exactly, up to the packet's end.
    EXPECT_EQ(r.end, end) << f;
    uint32_t stride;
    const uint8_t* y = dec.Plane(0, &stride);
    for (uint32_t row = 0; row < h; ++row)
      ASSERT_EQ(0, std::memcmp(y + row * stride, &shown[f].y[row * w], w)) << "frame " << f << " row " << row;
    if (!c.gray) {
      const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
      const uint8_t* first = dec.Plane(1, &stride);
      const uint8_t* second = dec.Plane(2, &stride);
      const std::vector<uint8_t>& a = swap ? shown[f].u : shown[f].v;
      const std::vector<uint8_t>& b = swap ? shown[f].v : shown[f].u;
      for (uint32_t row = 0; row < ch; ++row) {
        ASSERT_EQ(0, std::memcmp(first + row * stride, &a[row * cw], cw)) << "frame " << f;
        ASSERT_EQ(0, std::memcmp(second + row * stride, &b[row * cw], cw)) << "frame " << f;
      }
    }
    if (c.alpha) {
      const uint8_t* a = dec.Plane(3, &stride);
      // Alpha only has to come close, above 30 dB, rather than match exactly.
      EXPECT_GT(PlanePsnr(a, stride, alphas[f].data(), w, w, h), 30.0) << "frame " << f;
    }
  }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(All, EncoderMovies, ::testing::ValuesIn(kMovieCases),
                         [](const ::testing::TestParamInfo<MovieCase>& param) { return std::string(param.param.name); });

// A textured picture panning under a low target rate: the rate control,
// rows made to share one vector (fill chunks) and the predicted search (or
// the exhaustive one) all decode exactly to the encoder's pictures.
TEST(EncoderMovies, PanAtLowRateDecodesToTheEncodersPictures) {
  const uint32_t w = 96, h = 64, frames = 12;
  // A 160x128 noise texture made by a linear congruential generator, 64 pixels larger each way
  // than the picture, leaving room for the pan.
  std::vector<uint8_t> texture(size_t(w + 64) * (h + 64));
  uint32_t seed = 7;
  for (auto& t : texture) t = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  for (int pass = 0; pass < 2; ++pass)  // soften the noise into a texture
    for (size_t i = 1; i + 1 < texture.size(); ++i) texture[i] = uint8_t((texture[i - 1] + 2 * texture[i] + texture[i + 1]) / 4);
  for (bool full : {false, true}) {
    MovieEncodeSettings s;
    s.width = w;
    s.height = h;
    s.rateNumerator = 30;
    s.bitrateKbps = 150;
    s.video.fullSearch = full;
    std::string error;
    MovieEncoder* m = MovieEncoderOpen(s, {}, &error);
    ASSERT_NE(m, nullptr) << error;
    std::vector<Picture> shown;
    for (uint32_t f = 0; f < frames; ++f) {
      Picture p;
      PictureResize(&p, w, h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p.y[y * w + x] = texture[size_t(y + f) * (w + 64) + x + 2 * f];
      // Only u changes over time, its values cycling through 100 to 139.
      for (size_t i = 0; i < p.u.size(); ++i) p.u[i] = uint8_t(100 + (i + f) % 40);
      ASSERT_TRUE(MovieEncoderAddFrame(m, p, nullptr, 0, &error)) << error;
      Picture r;
      MovieEncoderLastPicture(m, &r);
      shown.push_back(r);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(MovieEncoderBytes(m, &bytes, &error)) << error;
    MovieEncoderClose(m);
    ParsedMovie pm;
    ASSERT_TRUE(ParseMovie(bytes, &pm));
    // Decoded as revision 'i' with the flags the movie carries.
    TestVideoDecoder dec(w, h, TestOpenFlags('i', pm.videoFlags), pm.videoFlags);
    for (uint32_t f = 0; f < frames; ++f) {
      const uint8_t* video = pm.VideoPart(f);
      const uint8_t* end = pm.Packet(f) + pm.PacketSize(f);
      VideoFrameResult r = dec.Decode(video, size_t(end - video), pm.Key(f));
      EXPECT_FALSE(r.damaged) << f;
      // Chroma plane 1 is the red difference (v), plane 2 the blue (u).
      const std::vector<uint8_t>* want[3] = {&shown[f].y, &shown[f].v, &shown[f].u};
      for (int k = 0; k < 3; ++k) {
        // The chroma planes are 48x32 here.
        const uint32_t pw = k ? (w + 1) / 2 : w, ph = k ? (h + 1) / 2 : h;
        uint32_t stride;
        const uint8_t* plane = dec.Plane(k, &stride);
        for (uint32_t row = 0; row < ph; ++row)
          ASSERT_EQ(0, std::memcmp(plane + row * stride, &(*want[k])[row * pw], pw))
              << (full ? "full" : "predicted") << " frame " << f << " plane " << k << " row " << row;
      }
    }
  }
}

// Decodes every sound packet of track t with the project's audio decoder.
std::vector<int16_t> DecodeTrack(const ParsedMovie& pm, uint32_t t, uint32_t rate, uint32_t channels,
                                 std::vector<uint32_t>* counts) {
  // State passed through void* to the callback: the next frame to visit, and the list that
  // collects each part's leading word.
  struct Source {
    const ParsedMovie* pm;
    uint32_t t, next;
    std::vector<uint32_t>* counts;
  } source{&pm, t, 0, counts};
  std::vector<int16_t> pcm;
  // Hands AudioDecodeTrack track t's sound part of each frame in order and stops after the last
  // frame. It records each part's first word, or 0 for an empty part; the sound test sums these as
  // bytes of decoded sound.
  auto next = [](void* context, const uint8_t** packet, size_t* size) {
    auto* s = static_cast<Source*>(context);
    if (s->next >= s->pm->frameCount) return false;
    std::vector<std::pair<const uint8_t*, uint32_t>> parts;
    s->pm->VideoPart(s->next++, &parts);
    *packet = parts[s->t].first;
    *size = parts[s->t].second;
    s->counts->push_back(*size ? TestLe32(*packet) : 0);
    return true;
  };
  // Appends the decoded samples; the count arrives in bytes, two per sample.
  auto sink = [](void* context, const int16_t* samples, uint32_t bytes) {
    auto* out = static_cast<std::vector<int16_t>*>(context);
    out->insert(out->end(), samples, samples + bytes / 2);
    return true;
  };
  EXPECT_GT(AudioDecodeTrack(rate, channels, next, &source, sink, &pcm), 0);
  return pcm;
}

// Signal-to-noise ratio in dB over the first n samples. Noise is floored at 1e-9, so an exact copy
// gives a large finite value rather than a division by zero.
double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t n) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(a[i]) * a[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

struct SoundCase {
  uint32_t rate, channels;
  bool wide;
  double quality, snrFloor;
};

// Music at CD rate, and a mono 8-bit track at a low rate (smallest blocks).
TEST(EncoderSound, TracksDecodeAboveTheirFloorsAndLeadThePicture) {
  // The third case checks that low audio quality still clears a lower floor.
  const SoundCase cases[] = {{44100, 2, true, 80, 25.0}, {11025, 1, false, 80, 25.0}, {44100, 2, true, 20, 10.0}};
  for (const SoundCase& sc : cases) {
    SCOPED_TRACE(sc.rate);
    std::vector<int16_t> music = DemoRenderMusic(2.0, 44100);
    MovieAudioTrack t;
    t.sampleRate = sc.rate;
    t.channels = sc.channels;
    t.wide = sc.wide;
    t.trackId = 7;
    // Resample by picking (the music is smooth enough) and mix down for mono.
    const size_t frames = size_t(2.0 * sc.rate);
    for (size_t i = 0; i < frames; ++i) {
      // Source frame for output frame i, as an index into interleaved stereo. At 11025 Hz, frame 3
      // reads source frame 12, samples 24 and 25.
      size_t src = size_t(double(i) * 44100 / sc.rate) * 2;
      if (sc.channels == 2) {
        t.samples.push_back(music[src]);
        t.samples.push_back(music[src + 1]);
      } else {
        // Mono takes the mean of left and right.
        t.samples.push_back(int16_t((music[src] + music[src + 1]) / 2));
      }
    }
    MovieEncodeSettings s;
    s.width = 16;
    s.height = 16;
    s.rateNumerator = 30;
    s.audioQuality = sc.quality;
    std::string error;
    std::vector<int16_t> source = t.samples;
    MovieEncoder* m = MovieEncoderOpen(s, {t}, &error);
    ASSERT_NE(m, nullptr) << error;
    Picture p;
    PictureResize(&p, 16, 16);
    // 60 frames at 30 per second span the 2 seconds of sound.
    for (int f = 0; f < 60; ++f) ASSERT_TRUE(MovieEncoderAddFrame(m, p, nullptr, 0, &error));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(MovieEncoderBytes(m, &bytes, &error));
    MovieEncoderClose(m);
    ParsedMovie pm;
    ASSERT_TRUE(ParseMovie(bytes, &pm));
    ASSERT_EQ(pm.trackCount, 1u);
    // The rate sits in the low bits, 0x20000000 marks stereo and 0x40000000 wide samples;
    // 0x80000000 is expected on every track here.
    EXPECT_EQ(pm.format[0], sc.rate | (sc.channels == 2 ? 0x20000000u : 0) | (sc.wide ? 0x40000000u : 0) | 0x80000000u);
    EXPECT_EQ(pm.trackId[0], 7u);
    std::vector<uint32_t> counts;
    std::vector<int16_t> pcm = DecodeTrack(pm, 0, sc.rate, sc.channels, &counts);
    ASSERT_EQ(pcm.size(), source.size());
    EXPECT_GT(SnrDb(source, pcm, pcm.size()), sc.snrFloor);
    // Sound leads by 750 ms: after frame i the packets hold at least the
    // sound up to (i + 1) / 30 s + 0.75 s, and at most one block more.
    const uint32_t frameLength = sc.rate < 22050 ? 512 : sc.rate < 44100 ? 1024 : 2048;
    // The most one block may overshoot by: at 44100 Hz stereo, 2 x 2048 x 2 x 15 / 16 = 7680
    // bytes.
    const uint64_t blockBytes = 2ull * frameLength * sc.channels * 15 / 16;
    uint64_t sum = 0, largest = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      sum += counts[i];
      largest = std::max<uint64_t>(largest, counts[i]);
      // Bytes due by packet i. At 44100 Hz stereo after packet 0, floor((1/30 + 0.75) x 44100) =
      // 34545 frames, which is 138180 bytes. The amount is capped at the whole track near its end.
      uint64_t due = uint64_t(std::floor(((i + 1) / 30.0 + 0.75) * sc.rate)) * sc.channels * 2;
      due = std::min<uint64_t>(due, source.size() * 2);
      EXPECT_GE(sum, due) << "packet " << i;
      EXPECT_LT(sum, due + blockBytes) << "packet " << i;
    }
    // The header's decoded size must equal the largest count of any part.
    EXPECT_EQ(pm.decodedSize[0], largest);
  }
}

// PSNR floors on the demo landscape at three qualities; higher quality must
// cost more bytes and give more PSNR.
TEST(EncoderQuality, DemoClipMeetsItsFloors) {
  const struct {
    double quality, floor;
  } levels[] = {{20, 28.0}, {50, 33.0}, {85, 38.0}};
  double lastPsnr = 0;
  uint64_t lastBytes = 0;
  for (const auto& level : levels) {
    MovieEncodeSettings s;
    s.width = 160;
    s.height = 96;
    s.quality = level.quality;
    std::string error;
    MovieEncoder* m = MovieEncoderOpen(s, {}, &error);
    ASSERT_NE(m, nullptr);
    Picture p;
    PictureResize(&p, s.width, s.height);
    for (int f = 0; f < 6; ++f) {
      DemoRenderFrame(uint32_t(f), 30000, &p);
      ASSERT_TRUE(MovieEncoderAddFrame(m, p, nullptr, 0, &error));
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(MovieEncoderBytes(m, &bytes, &error));
    MovieEncodeStats st = MovieEncoderGetStats(m);
    MovieEncoderClose(m);
    EXPECT_GT(st.psnrY, level.floor) << level.quality;
    // Each quality must beat the one before in PSNR and in bytes.
    EXPECT_GT(st.psnrY, lastPsnr) << level.quality;
    EXPECT_GT(bytes.size(), lastBytes) << level.quality;
    lastPsnr = st.psnrY;
    lastBytes = bytes.size();
  }
}

// A bit rate far below what the pictures need still keeps every second of
// data under the peak limit, and a target rate is roughly met.
TEST(EncoderRate, PeakLimitAndTargetRate) {
  // A 60000-byte limit, far below what quality 100 wants, tests the limit alone; the other case
  // sets a 200 kbps target under a much larger limit.
  for (uint32_t peak : {60000u, 1048500u}) {
    MovieEncodeSettings s;
    s.width = 160;
    s.height = 96;
    s.rateNumerator = 10;
    s.quality = 100;
    s.peakLimit = peak;
    if (peak > 100000) {
      s.quality = 75;
      s.bitrateKbps = 200;  // 2500 bytes a frame
    }
    std::string error;
    MovieEncoder* m = MovieEncoderOpen(s, {}, &error);
    ASSERT_NE(m, nullptr);
    Picture p;
    PictureResize(&p, s.width, s.height);
    for (int f = 0; f < 40; ++f) {
      DemoRenderFrame(uint32_t(f) * 3, 10000, &p);
      ASSERT_TRUE(MovieEncoderAddFrame(m, p, nullptr, 0, &error));
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(MovieEncoderBytes(m, &bytes, &error));
    MovieEncodeStats st = MovieEncoderGetStats(m);
    MovieEncoderClose(m);
    ParsedMovie pm;
    ASSERT_TRUE(ParseMovie(bytes, &pm));
    // At 10 frames a second, each span of 10 index entries is one second of data.
    for (uint32_t i = 0; i + 10 <= pm.frameCount; ++i)
      EXPECT_LE(pm.index[i + 10] - pm.index[i], peak) << "window at " << i;
    if (s.bitrateKbps) {
      // Kilobits per second over the 4 seconds that 40 frames at 10 per second last.
      double rate = double(st.totalBytes) * 8 / 4.0 / 1000;  // 40 frames at 10 fps
      // Must land within 40 percent of the 200 kbps target either way.
      EXPECT_GT(rate, 200 * 0.6);
      EXPECT_LT(rate, 200 * 1.4);
    }
  }
}

}  // namespace
