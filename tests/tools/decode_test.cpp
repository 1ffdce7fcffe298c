// vxm decode, run as the tool itself on movies made by the encoder: the WAV
// output against the audio decoder driven directly and against the encoded
// sound, several outputs in one pass, refusals, surface output against the
// frame copy of planes decoded by the video decoder directly, and PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/tools/vxm_test_support.h"
#include "tools/vxm/decode_files.h"
#include "video/video.h"
#include "vxm/vxm.h"

#ifdef VEXO_HAVE_PNG
#include <png.h>
#endif

namespace {

using namespace vxmtest;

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
  movie.bytes = EncodeMovie(s, std::move(tracks), frames, TestPicture);
  return movie;
}

class VxmDecode : public ScratchTest {
 protected:
  VxmDecode() : ScratchTest("vxm_decode_") {}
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
  int Decode(const std::string& arguments) const { return RunVxm("decode " + arguments); }
  std::string Text(const std::string& name) const {
    const Bytes b = ReadBytes(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  size_t FileCount() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  static TestMovie* plain_;
  static TestMovie* alpha_;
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
    ASSERT_EQ(Decode(movie + " -o " + Path("out.wav") + " " + c.arguments), 0) << Text("err.txt");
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
  ASSERT_EQ(Decode(movie + together + " --surface rgb565 --start 2"), 0) << Text("err.txt");
  for (const std::string& k : kinds) {
    SCOPED_TRACE(k);
    const std::string surface = k == "raw" ? " --surface rgb565" : "";
    ASSERT_EQ(Decode(movie + " -o " + Path("one." + k) + surface + " --start 2"), 0) << Text("err.txt");
    const Bytes one = ReadBytes(dir_ / ("one." + k));
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(ReadBytes(dir_ / ("all." + k)) == one);
  }
}

// ------------------------------------------------------------ refusals

TEST_F(VxmDecode, RefusesWithAMessageAndLeavesNoOutput) {
  const std::string plain = Save("plain.vxm", plain_->bytes);
  const std::string silent = Save("silent.vxm", alpha_->bytes);
  Bytes mute = plain_->bytes;
  ParsedMovie parsed;
  ASSERT_TRUE(ParseMovie(mute, &parsed));
  for (uint32_t t = 0; t < parsed.trackCount; ++t) mute[44 + 4 * parsed.trackCount + 4 * t + 3] &= 0x7F;
  const std::string unplayable = Save("unplayable.vxm", mute);
  const std::string out = Path("out");
  struct Case {
    std::string arguments, message;
  } cases[] = {
      {silent + " -o " + out + ".wav", "The movie has no playable sound track."},
      {unplayable + " -o " + out + ".wav", "The movie has no playable sound track."},
      {unplayable + " -o " + out + ".wav --track 9", "Sound track 9 is not playable."},
      {plain + " -o " + out + ".wav --track 77", "The movie has no sound track 77."},
      {plain + " -o " + out + ".y4m -o " + out + ".wav --track 77", "The movie has no sound track 77."},
      {plain + " -o " + out + ".raw --surface bogus", "Unknown surface format: bogus."},
      {plain + " -o " + out + ".raw --surface 0", "Unknown surface format: 0."},
      {plain + " -o " + out + ".raw", "A .raw output needs --surface NAME|CODE."},
      {plain + " -o " + out + ".yuv --surface rgb32", "--surface needs a .raw output."},
      {plain + " -o " + out + ".png --frame 26", "The movie has 25 frames; frame 26 is past its end."},
      {plain + " -o " + out + ".png --frame 2 --start 2", "--frame cannot be combined with --start or --frames."},
      {plain + " -o " + out + ".png --frames 0", "No frame was decoded for " + out + ".png."},
      {plain + " -o " + out + "%03d.png --frames 0", "No frame was decoded for " + out + "%03d.png."},
      {plain + " -o " + out + "%d-%d.png", "Bad frame-number field in " + out + "%d-%d.png"},
      {plain + " -o " + out + "%x.png", "Bad frame-number field in " + out + "%x.png"},
      {plain + " -o " + out + "%3d.png", "Bad frame-number field"},
      {plain + " -o " + out + "%.png", "Bad frame-number field"},
      {plain + " -o " + out + ".bmp", "Unknown output kind: " + out + ".bmp"},
      {plain + " -o " + out + ".wav -o " + out + "2.wav", "Two outputs of the same kind"},
      {plain + " -o " + out + ".png --scale 8", "usage: vxm decode"},
      {plain + " -o " + Path("missing/out.wav"), "Cannot write " + Path("missing/out.wav") + ": No such file or directory."},
  };
  const size_t files = FileCount() + 2;  // and out.txt, err.txt
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Decode(c.arguments), 1);
    EXPECT_NE(Text("err.txt").find(c.message), std::string::npos) << Text("err.txt");
    EXPECT_EQ(FileCount(), files);
  }
}

// A damaged movie never crashes the tool: flipped bytes decode with the damage
// reported, and a movie cut short keeps every frame decoded before the cut.
TEST_F(VxmDecode, DamagedMovieDecodesWhatItCanIntoEveryOutput) {
  ParsedMovie parsed;
  ASSERT_TRUE(ParseMovie(plain_->bytes, &parsed));
  const size_t firstPacket = parsed.index[0] & ~1u;
  Bytes flipped = plain_->bytes;
  for (size_t i = firstPacket + 8; i < flipped.size(); i += 97) flipped[i] ^= 0xFF;
  const Bytes cut(plain_->bytes.begin(), plain_->bytes.begin() + long(parsed.index[12] & ~1u) + 20);
  const size_t surfaceBytes = 70 * 45 * 3;
  struct Case {
    const char* name;
    const Bytes* bytes;
    int exitCode;
    const char* report;
    size_t frames;
  } cases[] = {
      {"flipped.vxm", &flipped, 0, " damaged\n", 25},
      {"cut.vxm", &cut, 1, "frame 13: the file ends early", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Save(c.name, *c.bytes);
    EXPECT_EQ(Decode(movie + " -o " + Path("out.wav") + " -o " + Path("out.raw") + " --surface rgb24 --md5"),
              c.exitCode);
    EXPECT_NE((Text("out.txt") + Text("err.txt")).find(c.report), std::string::npos) << Text("out.txt");
    EXPECT_EQ(ReadBytes(dir_ / "out.raw").size(), c.frames * surfaceBytes);
    WavSound wav;
    std::string error;
    EXPECT_TRUE(WavRead(Path("out.wav"), &wav, &error)) << error;
  }
}

// ------------------------------------------------------------- surfaces

// Size of the picture after a scale mode (0 and 7: 1:1).
void ScaledSize(uint32_t mode, uint32_t* width, uint32_t* height) {
  if (mode == ScaleDoubleWidth || mode == ScaleDoubleBoth || mode == ScaleDoubleWidthInterlace) *width *= 2;
  if (mode == ScaleDoubleHeight || mode == ScaleInterlaceHeight || mode == ScaleDoubleBoth ||
      mode == ScaleDoubleWidthInterlace)
    *height *= 2;
}

// Frames first..last as PixelCopyPicture writes them whole, one after the
// other into a zero-filled surface that persists, rows packed (YV12: V and
// U planes after the luma plane at half the pitch). The planes come from
// the video decoder driven directly; scale 0 takes the movie's mode.
Bytes ReferenceSurfaces(const Bytes& bytes, uint32_t format, uint32_t scale, uint32_t copyFlags, uint32_t first,
                        uint32_t last) {
  ParsedMovie movie;
  EXPECT_TRUE(ParseMovie(bytes, &movie));
  const uint32_t mode = scale != 0 ? scale : movie.videoFlags >> 28 & 7;
  const uint32_t openFlags = TestOpenFlags(movie.revision, movie.videoFlags) | mode << CopyScaleShift;
  TestVideoDecoder decoder(movie.width, movie.height, openFlags, movie.videoFlags);
  uint32_t width = movie.width, height = movie.height;
  ScaledSize(mode, &width, &height);
  const size_t pitch = size_t(PixelBytesPerPixel(format)) * width;
  Bytes surface(pitch * height + (format == FormatYv12 ? 2 * (pitch / 2) * (height / 2) : 0), 0);
  Bytes out;
  PixelCopyState* state = PixelCopyStateCreate();
  for (uint32_t i = 0; i < last; ++i) {
    const uint8_t* video = movie.VideoPart(i);
    decoder.Decode(video, size_t(movie.Packet(i) + movie.PacketSize(i) - video), movie.Key(i));
    PixelSource source;
    uint32_t lumaStride = 0, otherStride = 0;
    source.luma = decoder.Plane(0, &lumaStride);
    source.firstChroma = decoder.Plane(1, &otherStride);
    source.secondChroma = decoder.Plane(2, &otherStride);
    source.alpha = (openFlags & kOpenAlpha) != 0 ? decoder.Plane(3, &otherStride) : nullptr;
    source.lumaStride = int32_t(lumaStride);
    source.lumaRows = int32_t(2 * (((movie.height + 1) / 2 + 7) / 8 * 8));
    source.width = int32_t(movie.width);
    source.height = int32_t(movie.height);
    source.outputWidth = int32_t(width);
    source.outputHeight = int32_t(height);
    source.openFlags = openFlags;
    EXPECT_EQ(PixelCopyPicture(state, &source, surface.data(), int32_t(pitch), int32_t(height), 0, 0,
                               format | copyFlags | CopyWholePicture),
              1);
    if (i + 1 >= first) out.insert(out.end(), surface.begin(), surface.end());
  }
  PixelCopyStateDestroy(state);
  return out;
}

// Frames of a movie whose change map, after decoding, leaves some area unchanged.
uint32_t PartlyChangedFrames(const Bytes& bytes) {
  vxm_movie* m = vxm_movie_new();
  EXPECT_EQ(vxm_open_memory(m, bytes.data(), bytes.size(), nullptr), VXM_OK) << vxm_movie_error(m);
  uint32_t partly = 0;
  while (vxm_decode_next(m) == VXM_OK) {
    vxm_picture p{};
    EXPECT_EQ(vxm_get_picture(m, &p, sizeof p), VXM_OK);
    const uint8_t* end = p.change_map + size_t(p.map_columns) * p.map_rows;
    partly += std::count(p.change_map, end, 0) != 0 ? 1 : 0;
  }
  vxm_movie_free(m);
  return partly;
}

TEST_F(VxmDecode, SurfacesAreTheFrameCopyOfTheDecodedPlanes) {
  // The changed-area copy has work to skip in both movies.
  EXPECT_GT(PartlyChangedFrames(plain_->bytes), 10u);
  EXPECT_GT(PartlyChangedFrames(alpha_->bytes), 2u);
  const std::string plain = Save("plain.vxm", plain_->bytes);
  const std::string alpha = Save("alpha.vxm", alpha_->bytes);
  struct Case {
    const std::string* movie;
    const char* arguments;
    uint32_t format, scale, copyFlags, first, last;
  } cases[] = {
      {&plain, "--surface rgb32", FormatRgb32, 0, 0, 1, 25},
      {&plain, "--surface 10 --scale 4", FormatRgb565, 4, 0, 1, 25},
      {&plain, "--surface yuy2 --scale 6 --start 9 --frames 4", FormatYuy2, 6, 0, 9, 12},
      {&plain, "--surface uyvy --scale 5", FormatUyvy, 5, 0, 1, 25},
      {&plain, "--surface yv12 --scale 1", FormatYv12, 1, 0, 1, 25},
      {&plain, "--surface rgb24 --scale 3 --grey --no-simd", FormatRgb24, 3, CopyGrayscale | CopyNoMmx, 1, 25},
      {&plain, "--surface sixbitb --scale 2 --no-simd", FormatSixBitB, 2, CopyNoMmx, 1, 25},
      {&alpha, "--surface argb32", FormatArgb32, 0, 0, 1, 6},  // the movie's own double width
      {&alpha, "--surface ARGB1555 --scale 7", FormatArgb1555, 7, 0, 1, 6},
      {&alpha, "--surface argb4444 --scale 1 --start 3", FormatArgb4444, 1, 0, 3, 6},
      {&alpha, "--surface yv12 --grey", FormatYv12, 0, CopyGrayscale, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Bytes want = ReferenceSurfaces(c.movie == &plain ? plain_->bytes : alpha_->bytes, c.format, c.scale,
                                         c.copyFlags, c.first, c.last);
    for (const char* whole : {"", " --whole"}) {
      ASSERT_EQ(Decode(*c.movie + " -o " + Path("out.raw") + " " + c.arguments + whole), 0) << Text("err.txt");
      const Bytes got = ReadBytes(dir_ / "out.raw");
      ASSERT_EQ(got.size(), want.size()) << whole;
      EXPECT_EQ(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin(), long(got.size())) << whole;
    }
  }
}

// ------------------------------------------------------------------ PNG

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST_F(VxmDecode, PngHoldsOneFrameAsRgbOrRgba) {
  const std::string plain = Save("plain.vxm", plain_->bytes);
  const std::string alpha = Save("alpha.vxm", alpha_->bytes);
  struct Case {
    const std::string* movie;
    const char* arguments;
    uint32_t frame, scale, copyFlags, width, height, channels;
  } cases[] = {
      {&plain, "--frame 7", 7, 0, 0, 70, 45, 3},
      {&plain, "--start 25 --scale 4 --grey", 25, 4, CopyGrayscale, 140, 90, 3},
      {&alpha, "--frame 2", 2, 0, 0, 82, 34, 4},  // the movie asks for double width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Decode(*c.movie + " -o " + Path("out.png") + " " + c.arguments), 0) << Text("err.txt");
    const Bytes png = ReadBytes(dir_ / "out.png");
    ASSERT_GT(png.size(), 33u);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    EXPECT_EQ(Be32(&png[8]), 13u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(Be32(&png[16]), c.width);
    EXPECT_EQ(Be32(&png[20]), c.height);
    EXPECT_EQ(png[24], 8);                            // bits per channel
    EXPECT_EQ(png[25], c.channels == 4 ? 6 : 2);      // RGBA or RGB
    const Bytes want = ReferenceSurfaces(c.movie == &plain ? plain_->bytes : alpha_->bytes,
                                         c.channels == 4 ? FormatAbgr32 : FormatBgr24, c.scale, c.copyFlags,
                                         c.frame, c.frame);
#ifdef VEXO_HAVE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
    image.format = c.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_TRUE(pixels == want);
#endif
  }
}

// A name with a frame-number field: a file per frame written, named by the
// frame's number in the movie, each what --frame N writes alone (a
// changed-area copy at a scale carries from one file to the next).
TEST_F(VxmDecode, PngPatternGivesEachFrameItsOwnFile) {
  const std::string plain = Save("plain.vxm", plain_->bytes);
  ASSERT_EQ(Decode(plain + " -o " + Path("f%03d.png") + " --start 8 --frames 3 --scale 4"), 0) << Text("err.txt");
  for (const char* name : {"f007.png", "f011.png"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (uint32_t n = 8; n <= 10; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(Decode(plain + " -o " + Path("one.png") + " --scale 4 --frame " + std::to_string(n)), 0);
    const Bytes one = ReadBytes(dir_ / "one.png");
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(ReadBytes(dir_ / ((n < 10 ? "f00" : "f0") + std::to_string(n) + ".png")) == one);
  }
  // No padding; "%%" is a percent sign, with a field or without one.
  ASSERT_EQ(Decode(plain + " -o " + Path("%%%d.png") + " --start 24"), 0) << Text("err.txt");
  ASSERT_EQ(Decode(plain + " -o " + Path("100%%.png") + " --frame 3"), 0) << Text("err.txt");
  for (const char* name : {"%24.png", "%25.png", "100%.png"}) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

#ifdef VEXO_HAVE_PNG
// Pictures of noise, and one whose rows each suit one filter (after a row
// of noise): zeros (none), a ramp (sub), a copy of the row above (up), the
// mean of left and above (average), the Paeth prediction. libpng reads
// every pixel back; the filtered data inflated shows each row took the
// filter meant for it. Rows are read `pitch` bytes apart; the large noise
// needs two IDAT chunks.
TEST(DecodePngEncode, LibpngReadsBackEveryPixelAndRowsTakeTheirFilter) {
  struct Case {
    uint32_t width, height, channels;
    size_t pitch;
    bool filterRows;
  } cases[] = {
      {1, 1, 3, 3, false},
      {64, 10, 3, 200, true},
      {33, 10, 4, 140, true},
      {701, 520, 3, 2105, false},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Bytes pixels(c.pitch * c.height);
    for (uint8_t& b : pixels) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const size_t rowBytes = size_t(c.width) * c.channels, bpp = c.channels;
    if (c.filterRows) {
      for (uint32_t filter = 0; filter < 5; ++filter) {
        uint8_t* x = &pixels[(2 * filter + 1) * c.pitch];
        const uint8_t* up = x - c.pitch;
        // (Paeth's row keeps its first pixel of noise: from the left edge
        // it would copy the row above.)
        for (size_t i = filter == 4 ? bpp : 0; i < rowBytes; ++i) {
          const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], cc = i >= bpp ? up[i - bpp] : 0;
          const int p = a + b - cc, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
          x[i] = uint8_t(filter == 0   ? 0
                         : filter == 1 ? i
                         : filter == 2 ? b
                         : filter == 3 ? (a + b) / 2
                                       : (pa <= pb && pa <= pc ? a : pb <= pc ? b : cc));
        }
      }
    }
    const Bytes png = DecodePngEncode(pixels.data(), c.width, c.height, c.pitch, c.channels);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
    image.format = c.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Bytes read(c.pitch * c.height);
    ASSERT_NE(png_image_finish_read(&image, nullptr, read.data(), int32_t(c.pitch), nullptr), 0) << image.message;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    for (uint32_t r = 0; r < c.height; ++r)
      ASSERT_TRUE(std::equal(&read[r * c.pitch], &read[r * c.pitch] + rowBytes, &pixels[r * c.pitch])) << "row " << r;
    if (!c.filterRows) continue;
    Bytes z;
    for (size_t at = 8; at + 12 <= png.size();) {
      const uint32_t length = Be32(&png[at]);
      if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "IDAT")
        z.insert(z.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + length));
      at += 12 + length;
    }
    Bytes filtered((rowBytes + 1) * c.height);
    uLongf size = filtered.size();
    ASSERT_EQ(uncompress(filtered.data(), &size, z.data(), z.size()), Z_OK);
    ASSERT_EQ(size, filtered.size());
    for (uint32_t filter = 0; filter < 5; ++filter)
      EXPECT_EQ(filtered[(2 * filter + 1) * (rowBytes + 1)], filter) << "row " << 2 * filter + 1;
  }
}
#endif

}  // namespace
