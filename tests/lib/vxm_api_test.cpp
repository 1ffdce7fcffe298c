// The public library interface on movies made by the encoder: what it
// decodes against `vxm decode` (pictures, sound, surfaces), every way of
// opening against the file, going to a frame against decoding in order, the
// packets and the stand-alone decoders against the movie handle, refusals
// with their codes and messages, and damaged input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif

#include "encoder/encoder.h"
#include "tests/tools/vxm_test_support.h"
#include "vxm/vxm.h"

namespace {

using namespace vxmtest;

// A gradient with a square moving across it, so later frames change only
// some areas.
Picture TestPicture(uint32_t w, uint32_t h, uint32_t frame) {
  Picture p;
  PictureResize(&p, w, h);
  const uint32_t sx = 3 + 5 * frame, sy = 4 + 2 * frame;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool square = x >= sx && x < sx + 12 && y >= sy && y < sy + 12;
      p.y[y * w + x] = square ? 235 : uint8_t(20 + (x * 3 + y * 2) % 200);
    }
  for (uint32_t y = 0; y < PictureChromaHeight(p); ++y)
    for (uint32_t x = 0; x < PictureChromaWidth(p); ++x) {
      p.u[y * PictureChromaWidth(p) + x] = uint8_t(64 + 4 * x + frame);
      p.v[y * PictureChromaWidth(p) + x] = uint8_t(200 - 3 * y);
    }
  return p;
}

Bytes MakeMovie(const MovieEncodeSettings& s, std::vector<MovieAudioTrack> tracks, uint32_t frames) {
  return EncodeMovie(s, std::move(tracks), frames, TestPicture);
}

struct TestMovie {
  const char* name;
  Bytes bytes;
  uint32_t frames, tracks;
};

// Colour with two tracks and key frames every 8 frames; an oldest revision
// with alpha whose header asks for double width; a grey revision-h movie.
const std::vector<TestMovie>& Movies() {
  static const std::vector<TestMovie> movies = [] {
    std::vector<TestMovie> m;
    MovieEncodeSettings s;
    s.width = 70;
    s.height = 45;
    s.rateNumerator = 25;
    s.keyInterval = 8;
    m.push_back({"colour", MakeMovie(s, {MakeTrack(22050, 2, true, 5, 1.2), MakeTrack(11025, 1, true, 9, 1.2)}, 25), 25, 2});
    MovieEncodeSettings a;
    a.width = 41;
    a.height = 34;
    a.revision = 'f';
    a.alpha = true;
    a.scaleMode = 3;
    m.push_back({"alpha", MakeMovie(a, {}, 6), 6, 0});
    MovieEncodeSettings g;
    g.width = 48;
    g.height = 32;
    g.revision = 'h';
    g.gray = true;
    g.rateNumerator = 30000;
    g.rateDenominator = 1001;
    m.push_back({"grey", MakeMovie(g, {MakeTrack(44100, 2, true, 1, 0.5)}, 12), 12, 1});
    return m;
  }();
  return movies;
}

// The planes of a picture in the raw order vxm decode writes (Y, U, V).
void AppendPlanes(const vxm_picture& p, Bytes* out) {
  auto plane = [&](const uint8_t* rows, uint32_t stride, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r) out->insert(out->end(), rows + size_t(r) * stride, rows + size_t(r) * stride + w);
  };
  plane(p.y, p.y_stride, p.width, p.height);
  plane(p.u, p.chroma_stride, p.chroma_width, p.chroma_height);
  plane(p.v, p.chroma_stride, p.chroma_width, p.chroma_height);
}

// Every picture of an open movie decoded in order, planes back to back.
Bytes AllPlanes(vxm_movie* m) {
  Bytes out;
  int code;
  while ((code = vxm_decode_next(m)) == VXM_OK) {
    vxm_picture p;
    EXPECT_EQ(vxm_get_picture(m, &p, sizeof p), VXM_OK);
    AppendPlanes(p, &out);
  }
  EXPECT_EQ(code, VXM_ERROR_END) << vxm_movie_error(m);
  return out;
}

struct Handle {
  vxm_movie* m = vxm_movie_new();
  ~Handle() { vxm_movie_free(m); }
};

class VxmApi : public ScratchTest {
 protected:
  VxmApi() : ScratchTest("vxm_api_") {}
  // Runs vxm decode; true when it succeeded.
  bool VxmDecode(const std::string& arguments) const { return RunVxm("decode " + arguments) == 0; }
};

// ------------------------------------------------------- against vxm decode

TEST_F(VxmApi, PicturesSoundAndSurfacesEqualVxmDecode) {
  for (const TestMovie& movie : Movies()) {
    SCOPED_TRACE(movie.name);
    const std::string path = Save(std::string(movie.name) + ".vxm", movie.bytes);
    Handle h;
    ASSERT_EQ(vxm_open_file(h.m, path.c_str(), nullptr), VXM_OK) << vxm_movie_error(h.m);
    vxm_info info;
    ASSERT_EQ(vxm_get_info(h.m, &info, sizeof info), VXM_OK);
    EXPECT_EQ(info.frame_count, movie.frames);
    EXPECT_EQ(info.track_count, movie.tracks);

    // Pictures: the YUV4MPEG2 stream vxm decode writes.
    ASSERT_TRUE(VxmDecode(path + " -o " + (dir_ / "expected.y4m").string()));
    char header[128];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", info.width, info.height,
                  info.rate_numerator, info.rate_denominator);
    Bytes y4m(header, header + std::strlen(header));
    for (uint32_t n = 1; vxm_decode_next(h.m) == VXM_OK; ++n) {
      vxm_picture p;
      ASSERT_EQ(vxm_get_picture(h.m, &p, sizeof p), VXM_OK);
      EXPECT_EQ(p.frame, n);
      EXPECT_EQ(p.damaged, 0u);
      EXPECT_EQ(p.alpha != nullptr, (info.flags & VXM_MOVIE_ALPHA) != 0);
      y4m.insert(y4m.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
      AppendPlanes(p, &y4m);
    }
    EXPECT_EQ(vxm_current_frame(h.m), movie.frames);
    EXPECT_EQ(y4m, Read("expected.y4m"));

    // Sound: each track, frame by frame, against the WAV's data.
    for (uint32_t t = 0; t < info.track_count; ++t) {
      vxm_track_info track;
      ASSERT_EQ(vxm_get_track(h.m, t, &track, sizeof track), VXM_OK);
      ASSERT_TRUE(VxmDecode(path + " --track " + std::to_string(track.id) + " -o " + (dir_ / "t.wav").string()));
      const Bytes wav = Read("t.wav");
      Bytes pcm;
      std::vector<int16_t> buffer(track.max_packet_bytes / 2 + 1);
      for (uint32_t n = 1; n <= info.frame_count; ++n) {
        size_t bytes = 0;
        ASSERT_EQ(vxm_decode_audio(h.m, t, n, buffer.data(), buffer.size() * 2, &bytes), VXM_OK)
            << vxm_movie_error(h.m);
        EXPECT_EQ(bytes % (2 * track.channels), 0u);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(buffer.data());
        pcm.insert(pcm.end(), b, b + bytes);
      }
      ASSERT_GT(wav.size(), 44u);
      EXPECT_GT(pcm.size(), 0u);
      EXPECT_EQ(pcm, Bytes(wav.begin() + 44, wav.end())) << "track " << track.id;
    }

    // Surfaces: changed-area copies into one buffer kept from frame to
    // frame, and a copy of a scaled movie, as vxm decode --surface writes them.
    for (const char* surface : {"rgb565", "argb32", "yuy2", "yv12"}) {
      SCOPED_TRACE(surface);
      const uint32_t format = std::string(surface) == "rgb565"   ? VXM_FORMAT_RGB565
                              : std::string(surface) == "argb32" ? VXM_FORMAT_ARGB32
                              : std::string(surface) == "yuy2"   ? VXM_FORMAT_YUY2
                                                                 : VXM_FORMAT_YV12;
      ASSERT_TRUE(VxmDecode(path + " --surface " + surface + " -o " + (dir_ / "s.raw").string()));
      const int32_t pitch = vxm_format_bytes_per_pixel(format) * int32_t(info.output_width);
      Bytes buffer(size_t(pitch) * info.output_height +
                       (format == VXM_FORMAT_YV12 ? 2 * size_t(pitch / 2) * (info.output_height / 2) : 0),
                   0);
      Bytes all;
      for (uint32_t n = 1; n <= info.frame_count; ++n) {
        ASSERT_EQ(vxm_decode_frame(h.m, n), VXM_OK);
        ASSERT_EQ(vxm_copy_picture(h.m, buffer.data(), pitch, info.output_height, 0, 0, format), VXM_OK)
            << vxm_movie_error(h.m);
        all.insert(all.end(), buffer.begin(), buffer.end());
      }
      EXPECT_EQ(all, Read("s.raw"));
    }
  }
}

// -------------------------------------------------------------- open kinds

struct MemoryIo {
  Bytes bytes;
  int closes = 0;
};

TEST_F(VxmApi, EveryWayOfOpeningDecodesTheSamePictures) {
  const TestMovie& movie = Movies()[0];
  const std::string path = Save("m.vxm", movie.bytes);
  Handle file;
  ASSERT_EQ(vxm_open_file(file.m, path.c_str(), nullptr), VXM_OK);
  const Bytes expected = AllPlanes(file.m);
  ASSERT_FALSE(expected.empty());

  // Memory in place, memory at an odd address, a descriptor positioned
  // inside a larger file, callbacks, and a preload with a read thread.
  Bytes shifted(movie.bytes.size() + 1);
  std::memcpy(shifted.data() + 1, movie.bytes.data(), movie.bytes.size());
  Bytes prefixed(100 + movie.bytes.size(), 0x5A);
  std::memcpy(prefixed.data() + 100, movie.bytes.data(), movie.bytes.size());
  const std::string offsetPath = Save("offset.vxm", prefixed);
  MemoryIo memory{movie.bytes, 0};
  vxm_io io{};
  io.read_at = [](void* o, uint64_t at, void* buffer, size_t size) -> int64_t {
    const Bytes& b = static_cast<MemoryIo*>(o)->bytes;
    if (at >= b.size()) return 0;
    const size_t n = std::min<size_t>(size, b.size() - at);
    std::memcpy(buffer, b.data() + at, n);
    return int64_t(n);
  };
  io.size = [](void* o) { return int64_t(static_cast<MemoryIo*>(o)->bytes.size()); };
  io.close = [](void* o) { ++static_cast<MemoryIo*>(o)->closes; };
  io.opaque = &memory;

  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(kind);
    Handle h;
    vxm_open_params params;
    vxm_open_params_init(&params);
    FILE* f = nullptr;
    int code = VXM_ERROR_ARGUMENT;
    if (kind == 0) code = vxm_open_memory(h.m, movie.bytes.data(), movie.bytes.size(), nullptr);
    if (kind == 1) code = vxm_open_memory(h.m, shifted.data() + 1, movie.bytes.size(), nullptr);
    if (kind == 2) {
      f = std::fopen(offsetPath.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::lseek(fileno(f), 100, SEEK_SET), 100);
#ifdef _WIN32
      // The library takes the file's HANDLE on Windows.
      code = vxm_open_descriptor(h.m, _get_osfhandle(fileno(f)), nullptr);
#else
      code = vxm_open_descriptor(h.m, fileno(f), nullptr);
#endif
    }
    if (kind == 3) code = vxm_open_io(h.m, &io, nullptr);
    if (kind == 4) {
      params.flags |= VXM_OPEN_PRELOAD | VXM_OPEN_READ_THREAD;
      code = vxm_open_file(h.m, path.c_str(), &params);
    }
    if (kind == 5) {  // a second decoding thread
      params.decode_threads = 2;
      code = vxm_open_memory(h.m, movie.bytes.data(), movie.bytes.size(), &params);
    }
    ASSERT_EQ(code, VXM_OK) << vxm_movie_error(h.m);
    EXPECT_EQ(AllPlanes(h.m), expected);
    vxm_close(h.m);
    if (f != nullptr) std::fclose(f);  // the library never closes a caller's descriptor
  }
  EXPECT_EQ(memory.closes, 1);
}

// ----------------------------------------------------------- frames, seeks

// A stream that says how long it is bounds what the open asks of it, as a
// file's size does: a header claiming a larger movie and a one-second peak
// of gigabytes must not make the open read (and allocate) past the stream.
TEST_F(VxmApi, CallbacksWithASizeBoundWhatTheOpenReads) {
  struct CountingIo {
    Bytes bytes;
    size_t largestRead = 0;
  };
  vxm_io io{};
  io.read_at = [](void* o, uint64_t at, void* buffer, size_t size) -> int64_t {
    auto* c = static_cast<CountingIo*>(o);
    c->largestRead = std::max(c->largestRead, size);
    if (at >= c->bytes.size()) return 0;
    const size_t n = std::min<size_t>(size, c->bytes.size() - at);
    std::memcpy(buffer, c->bytes.data() + at, n);
    return int64_t(n);
  };
  io.size = [](void* o) { return int64_t(static_cast<CountingIo*>(o)->bytes.size()); };
  const Bytes& good = Movies()[0].bytes;
  for (bool preload : {true, false}) {
    SCOPED_TRACE(preload ? "preload" : "read buffer");
    CountingIo counting{Bytes(good.begin(), good.end() - 16)};  // the last frame cut short
    // The header's size word (bytes after the first eight) and its peak of
    // one second's data, both far past the stream.
    const uint32_t huge = 0x40000000;
    std::memcpy(counting.bytes.data() + 4, &huge, 4);
    io.opaque = &counting;
    Handle h;
    vxm_open_params params;
    vxm_open_params_init(&params);
    if (preload) params.flags |= VXM_OPEN_PRELOAD;
    params.read_buffer_size = preload ? -1 : int32_t(huge);
    ASSERT_EQ(vxm_open_io(h.m, &io, &params), VXM_OK) << vxm_movie_error(h.m);
    EXPECT_LE(counting.largestRead, counting.bytes.size() + 4095);
  }
}

TEST_F(VxmApi, GoingToAFrameGivesThePictureOfDecodingInOrder) {
  const TestMovie& movie = Movies()[0];
  Handle h;
  ASSERT_EQ(vxm_open_memory(h.m, movie.bytes.data(), movie.bytes.size(), nullptr), VXM_OK);
  std::vector<Bytes> inOrder;
  while (vxm_decode_next(h.m) == VXM_OK) {
    vxm_picture p;
    vxm_get_picture(h.m, &p, sizeof p);
    inOrder.emplace_back();
    AppendPlanes(p, &inOrder.back());
  }
  vxm_info info;
  vxm_get_info(h.m, &info, sizeof info);
  EXPECT_GE(info.key_frame_count, 3u);
  EXPECT_LT(info.key_frame_count, info.frame_count);
  // Backwards, forwards across key frames, the same frame twice, the ends.
  for (uint32_t frame : {20u, 3u, 3u, 4u, 12u, 25u, 1u, 9u, 8u, 17u, 16u}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(vxm_decode_frame(h.m, frame), VXM_OK);
    vxm_picture p;
    ASSERT_EQ(vxm_get_picture(h.m, &p, sizeof p), VXM_OK);
    EXPECT_EQ(p.frame, frame);
    Bytes planes;
    AppendPlanes(p, &planes);
    EXPECT_EQ(planes, inOrder[frame - 1]);
    const uint32_t key = vxm_key_frame_before(h.m, frame);
    EXPECT_EQ(vxm_frame_is_key(h.m, key), 1);
    for (uint32_t k = key + 1; k <= frame; ++k) EXPECT_EQ(vxm_frame_is_key(h.m, k), 0);
  }
  // Decoding on after a jump continues from there.
  ASSERT_EQ(vxm_decode_frame(h.m, 10), VXM_OK);
  ASSERT_EQ(vxm_decode_next(h.m), VXM_OK);
  vxm_picture p;
  vxm_get_picture(h.m, &p, sizeof p);
  Bytes planes;
  AppendPlanes(p, &planes);
  EXPECT_EQ(planes, inOrder[10]);
  // Frame times from the file's rate: 25 fps.
  EXPECT_EQ(vxm_frame_time(h.m, 1, 1000000000), 0u);
  EXPECT_EQ(vxm_frame_time(h.m, 26 - 1, 1000000000), 960000000u);
  EXPECT_EQ(vxm_frame_time(h.m, 0, 1000), 0u);
}

TEST_F(VxmApi, ChangedRectanglesCoverWhatTheFrameChanged) {
  const TestMovie& movie = Movies()[0];
  Handle h;
  ASSERT_EQ(vxm_open_memory(h.m, movie.bytes.data(), movie.bytes.size(), nullptr), VXM_OK);
  vxm_info info;
  vxm_get_info(h.m, &info, sizeof info);
  ASSERT_EQ(vxm_decode_frame(h.m, 6), VXM_OK);
  vxm_picture p;
  vxm_get_picture(h.m, &p, sizeof p);
  vxm_rect rects[8];
  const int count = vxm_get_changed_rects(h.m, rects, 8);
  ASSERT_GT(count, 0);
  ASSERT_LE(count, 8);
  // Every changed area lies in some rectangle, and a moving square does not
  // redraw the whole picture.
  int64_t covered = 0;
  for (int i = 0; i < count; ++i) covered += int64_t(rects[i].width) * rects[i].height;
  EXPECT_LT(covered, int64_t(p.map_columns) * 16 * p.map_rows * 16);
  for (uint32_t r = 0; r < p.map_rows; ++r)
    for (uint32_t c = 0; c < p.map_columns; ++c) {
      if (p.change_map[r * p.map_columns + c] == 0 || c * 16 >= info.width || r * 16 >= info.height) continue;
      bool inside = false;
      for (int i = 0; i < count; ++i)
        inside = inside || (int32_t(c * 16) >= rects[i].x && int32_t(c * 16) < rects[i].x + rects[i].width &&
                            int32_t(r * 16) >= rects[i].y && int32_t(r * 16) < rects[i].y + rects[i].height);
      EXPECT_TRUE(inside) << "area " << c << "," << r;
    }
}

// ---------------------------------------------- packets and the decoders

TEST_F(VxmApi, PacketsThroughTheStandAloneDecodersEqualTheHandle) {
  for (const TestMovie& movie : Movies()) {
    SCOPED_TRACE(movie.name);
    Handle h, packets;
    ASSERT_EQ(vxm_open_file(h.m, Save("m.vxm", movie.bytes).c_str(), nullptr), VXM_OK);
    ASSERT_EQ(vxm_open_memory(packets.m, movie.bytes.data(), movie.bytes.size(), nullptr), VXM_OK);
    vxm_info info;
    vxm_get_info(h.m, &info, sizeof info);
    vxm_video_format format;
    ASSERT_EQ(vxm_get_video_format(packets.m, &format), VXM_OK);
    vxm_video_decoder* video = nullptr;
    ASSERT_EQ(vxm_video_decoder_new(&format, VXM_OPEN_ALPHA, &video), VXM_OK);
    std::vector<vxm_audio_decoder*> audio(info.track_count);
    std::vector<vxm_track_info> tracks(info.track_count);
    for (uint32_t t = 0; t < info.track_count; ++t) {
      vxm_get_track(h.m, t, &tracks[t], sizeof tracks[t]);
      ASSERT_EQ(vxm_audio_decoder_new(tracks[t].sample_rate, tracks[t].channels, &audio[t]), VXM_OK);
    }
    // Only the alpha movie's header asks for a scaling mode (double width).
    EXPECT_EQ(info.file_scale_mode, std::strcmp(movie.name, "alpha") == 0 ? uint32_t(VXM_SCALE_DOUBLE_WIDTH) : 0u);
    EXPECT_GE(info.index_count, info.frame_count);
    // The packets follow the tables (44-byte header, three words per track,
    // index_count + 1 index entries) back to back, each where its extent says.
    uint64_t next = 44 + 12 * uint64_t(info.track_count) + 4 * (uint64_t(info.index_count) + 1);
    std::vector<int16_t> a(1 << 20), b(1 << 20);
    for (uint32_t n = 1; n <= info.frame_count; ++n) {
      SCOPED_TRACE(n);
      vxm_packet packet;
      ASSERT_EQ(vxm_read_packet(packets.m, n, &packet), VXM_OK);
      EXPECT_EQ(packet.frame, n);
      uint64_t offset = 0;
      uint32_t size = 0;
      ASSERT_EQ(vxm_frame_extent(h.m, n, &offset, &size), VXM_OK);
      EXPECT_EQ(offset, next);
      next = offset + size;
      ASSERT_LE(next, movie.bytes.size());
      ASSERT_EQ(size, packet.size);
      EXPECT_EQ(std::memcmp(movie.bytes.data() + offset, packet.data, size), 0);
      EXPECT_EQ(int(packet.key_frame), vxm_frame_is_key(h.m, n));
      // The demuxer's and the decoder's halves: the handle's picture and
      // sound against the parts decoded on their own.
      vxm_picture alone, handle;
      ASSERT_EQ(vxm_video_decode(video, packet.video, packet.video_size, &alone, sizeof alone), VXM_OK);
      ASSERT_EQ(vxm_decode_next(h.m), VXM_OK);
      ASSERT_EQ(vxm_get_picture(h.m, &handle, sizeof handle), VXM_OK);
      Bytes x, y;
      AppendPlanes(alone, &x);
      AppendPlanes(handle, &y);
      EXPECT_EQ(x, y);
      ASSERT_EQ(alone.alpha != nullptr, handle.alpha != nullptr);
      for (uint32_t r = 0; alone.alpha != nullptr && r < alone.height; ++r)
        EXPECT_EQ(std::memcmp(alone.alpha + r * alone.alpha_stride, handle.alpha + r * handle.alpha_stride,
                              alone.width),
                  0);
      for (uint32_t t = 0; t < info.track_count; ++t) {
        const uint8_t* part = nullptr;
        size_t partSize = 0, fromPart = 0, fromHandle = 0;
        ASSERT_EQ(vxm_packet_part(packet.data, packet.size, info.track_count, t, &part, &partSize), VXM_OK);
        ASSERT_EQ(vxm_audio_decode(audio[t], part, partSize, a.data(), a.size() * 2, &fromPart), VXM_OK);
        ASSERT_EQ(vxm_decode_audio(h.m, t, n, b.data(), b.size() * 2, &fromHandle), VXM_OK);
        ASSERT_EQ(fromPart, fromHandle);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), fromPart), 0);
      }
    }
    EXPECT_EQ(next, info.movie_bytes);
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_EQ(vxm_frame_extent(h.m, info.frame_count + 1, &offset, &size), VXM_ERROR_ARGUMENT);
    EXPECT_EQ(vxm_frame_extent(h.m, 0, &offset, &size), VXM_ERROR_ARGUMENT);
    vxm_video_decoder_free(video);
    for (vxm_audio_decoder* d : audio) vxm_audio_decoder_free(d);
  }
}

// ---------------------------------------------------------------- refusals

TEST_F(VxmApi, RefusalsGiveCodesAndMessages) {
  const Bytes& good = Movies()[0].bytes;
  Bytes notVexo = good;
  notVexo[3] = 'j';
  Bytes noFrames = good;
  std::memset(noFrames.data() + 8, 0, 4);
  Bytes shortened(good.begin(), good.begin() + long(good.size() / 2));
  const struct {
    const char* name;
    Bytes bytes;
    int code;
    const char* message;
  } cases[] = {
      {"not vexo", notVexo, VXM_ERROR_FORMAT, "Not a Vexo file."},
      {"no frames", noFrames, VXM_ERROR_FORMAT, "The file doesn't contain any compressed frames yet."},
      {"short", shortened, VXM_ERROR_FORMAT, "The file is shorter than the movie it holds."},
      {"tiny", Bytes(10, 'V'), VXM_ERROR_FORMAT, "The file is shorter than a movie header."},
  };
  Handle h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vxm_open_memory(h.m, c.bytes.data(), c.bytes.size(), nullptr), c.code);
    EXPECT_STREQ(vxm_movie_error(h.m), c.message);
    EXPECT_EQ(vxm_decode_next(h.m), VXM_ERROR_STATE);  // the handle holds no movie after a failed open
  }
  EXPECT_EQ(vxm_open_file(h.m, (dir_ / "missing.vxm").string().c_str(), nullptr), VXM_ERROR_OPEN);
  EXPECT_STREQ(vxm_movie_error(h.m), "Error opening file.");
  // "Not a Vexo file." for a file too, and a shortened file still opens: its
  // missing frames fail as reads.
  EXPECT_EQ(vxm_open_file(h.m, Save("bad.vxm", notVexo).c_str(), nullptr), VXM_ERROR_FORMAT);
  EXPECT_STREQ(vxm_movie_error(h.m), "Not a Vexo file.");
  Bytes cut(good.begin(), good.end() - 200);
  ASSERT_EQ(vxm_open_file(h.m, Save("cut.vxm", cut).c_str(), nullptr), VXM_OK);
  int code;
  while ((code = vxm_decode_next(h.m)) == VXM_OK) {
  }
  EXPECT_EQ(code, VXM_ERROR_READ);
  EXPECT_STRNE(vxm_movie_error(h.m), "");

  // The calls' own arguments.
  vxm_open_params params;
  vxm_open_params_init(&params);
  params.scale_mode = 8;
  EXPECT_EQ(vxm_open_memory(h.m, good.data(), good.size(), &params), VXM_ERROR_ARGUMENT);
  EXPECT_STREQ(vxm_movie_error(h.m), "The open parameters are not valid.");
  vxm_open_params_init(&params);
  params.decode_threads = 3;
  EXPECT_EQ(vxm_open_memory(h.m, good.data(), good.size(), &params), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(vxm_open_memory(nullptr, good.data(), good.size(), nullptr), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(vxm_open_file(h.m, nullptr, nullptr), VXM_ERROR_ARGUMENT);
  ASSERT_EQ(vxm_open_memory(h.m, good.data(), good.size(), nullptr), VXM_OK);
  EXPECT_STREQ(vxm_movie_error(h.m), "");
  vxm_picture p;
  EXPECT_EQ(vxm_get_picture(h.m, &p, sizeof p), VXM_ERROR_STATE);
  uint8_t surface[64];
  EXPECT_EQ(vxm_copy_picture(h.m, surface, 8, 8, 0, 0, VXM_FORMAT_RGB24), VXM_ERROR_STATE);
  EXPECT_EQ(vxm_decode_frame(h.m, 26), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(vxm_decode_frame(h.m, 0), VXM_ERROR_ARGUMENT);
  ASSERT_EQ(vxm_decode_frame(h.m, 25), VXM_OK);
  EXPECT_EQ(vxm_decode_next(h.m), VXM_ERROR_END);
  EXPECT_EQ(vxm_copy_picture(h.m, surface, 8, 8, 0, 0, VXM_FORMAT_RGB24), VXM_ERROR_BUFFER);
  EXPECT_STREQ(vxm_movie_error(h.m), "The picture does not fit in the destination.");
  EXPECT_EQ(vxm_copy_picture(h.m, surface, 8, 8, 0, 0, 0), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(vxm_copy_picture(h.m, surface, 8, 8, 0, 0, VXM_FORMAT_RGB24 | 0x100), VXM_ERROR_ARGUMENT);
  int16_t pcm[4];
  size_t bytes = 0;
  EXPECT_EQ(vxm_decode_audio(h.m, 0, 1, pcm, sizeof pcm, &bytes), VXM_ERROR_BUFFER);
  EXPECT_EQ(vxm_decode_audio(h.m, 2, 1, pcm, sizeof pcm, &bytes), VXM_ERROR_ARGUMENT);
  vxm_packet packet;
  EXPECT_EQ(vxm_read_packet(h.m, 26, &packet), VXM_ERROR_ARGUMENT);
  vxm_track_info track;
  EXPECT_EQ(vxm_get_track(h.m, 2, &track, sizeof track), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(vxm_get_changed_rects(h.m, nullptr, 3), VXM_ERROR_ARGUMENT);
  // Stand-alone decoders.
  vxm_video_format format{64, 48, 'e', 0};
  vxm_video_decoder* video = reinterpret_cast<vxm_video_decoder*>(1);
  EXPECT_EQ(vxm_video_decoder_new(&format, 0, &video), VXM_ERROR_ARGUMENT);
  EXPECT_EQ(video, nullptr);
  vxm_audio_decoder* audio = nullptr;
  EXPECT_EQ(vxm_audio_decoder_new(0, 2, &audio), VXM_ERROR_UNSUPPORTED);
  EXPECT_EQ(vxm_audio_decoder_new(44100, 3, &audio), VXM_ERROR_UNSUPPORTED);
  // Names and the version.
  EXPECT_STREQ(vxm_error_name(VXM_ERROR_FORMAT), "VXM_ERROR_FORMAT");
  EXPECT_STREQ(vxm_error_name(42), "unknown");
  EXPECT_EQ(vxm_version(), uint32_t(VXM_VERSION));
  EXPECT_STREQ(vxm_version_string(), "1.1.0");
  EXPECT_STREQ(vxm_movie_error(nullptr), "");
}

// Handles share nothing: movies opened, decoded and copied on several
// threads at once give each thread the pictures of one alone (the thread
// sanitizer build runs this too).
TEST_F(VxmApi, HandlesOnSeveralThreadsDecodeAlike) {
  std::vector<Bytes> expected;
  for (const TestMovie& movie : Movies()) {
    Handle h;
    EXPECT_EQ(vxm_open_memory(h.m, movie.bytes.data(), movie.bytes.size(), nullptr), VXM_OK);
    expected.push_back(AllPlanes(h.m));
  }
  std::vector<Bytes> got(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      const TestMovie& movie = Movies()[t % Movies().size()];
      Handle h;
      vxm_open_params params;
      vxm_open_params_init(&params);
      params.read_buffer_size = 4096;  // small enough that the file is read as it plays
      char name[32];
      std::snprintf(name, sizeof name, "t%zu.vxm", t);
      const std::string path = (dir_ / name).string();
      WriteBytes(path, movie.bytes);
      if (vxm_open_file(h.m, path.c_str(), &params) != VXM_OK) return;
      got[t] = AllPlanes(h.m);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], expected[t % expected.size()]) << t;
}

// ------------------------------------------------------------ damaged input

// Runs every operation on whatever opens; the sanitizer builds catch any
// access out of bounds. Returns the number of frames that decoded.
uint32_t Exercise(vxm_movie* m) {
  vxm_info info;
  if (vxm_get_info(m, &info, sizeof info) != VXM_OK) return 0;
  std::vector<uint8_t> surface(size_t(info.output_width) * 4 * info.output_height + 64);
  std::vector<int16_t> pcm(1 << 18);
  uint32_t decoded = 0;
  for (uint32_t n = 1; n <= info.frame_count && n <= 40; ++n) {
    vxm_packet packet;
    vxm_read_packet(m, n, &packet);
    for (uint32_t t = 0; t < info.track_count && t < 4; ++t) {
      size_t bytes = 0;
      const int code = vxm_decode_audio(m, t, n, pcm.data(), pcm.size() * 2, &bytes);
      EXPECT_TRUE(code == VXM_OK || std::strlen(vxm_movie_error(m)) > 0);
    }
    const int code = vxm_decode_frame(m, n);
    if (code != VXM_OK) {
      EXPECT_GT(std::strlen(vxm_movie_error(m)), 0u);
      break;
    }
    ++decoded;
    vxm_copy_picture(m, surface.data(), int32_t(info.output_width) * 4, info.output_height, 0, 0,
                     VXM_FORMAT_ARGB32);
    vxm_rect rects[8];
    EXPECT_LE(vxm_get_changed_rects(m, rects, 8), 8);
  }
  return decoded;
}

TEST_F(VxmApi, DamagedMoviesNeverCrash) {
  const TestMovie& movie = Movies()[0];
  std::mt19937 random(17);
  int opened = 0, refused = 0;
  for (int round = 0; round < 150; ++round) {
    Bytes bytes = movie.bytes;
    if (round % 3 == 0) {
      bytes.resize(random() % bytes.size());  // cut anywhere
    } else {
      const int flips = 1 + int(random() % 8);
      for (int i = 0; i < flips; ++i) {
        // Header and tables half the time: they steer every allocation.
        const size_t at = round % 2 == 0 ? random() % std::min<size_t>(bytes.size(), 200) : random() % bytes.size();
        bytes[at] ^= uint8_t(1u << (random() % 8));
      }
    }
    Handle h;
    const int code = vxm_open_memory(h.m, bytes.data(), bytes.size(), nullptr);
    if (code == VXM_OK) {
      ++opened;
      Exercise(h.m);
    } else {
      ++refused;
      EXPECT_LT(code, 0);
      EXPECT_GT(std::strlen(vxm_movie_error(h.m)), 0u);
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
