// Real background reading from a real file while the owner decodes: every
// packet must arrive intact however the two threads interleave. Run under
// ThreadSanitizer by tests/movie/tsan.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "encoder/encoder.h"
#include "movie/movie_internal.h"
#include "tests/movie/test_util.h"

namespace {

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/vexo_movie_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      close(fd);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

TEST(MovieThreads, BackgroundReadingWhileDecoding) {
  std::mt19937 rng(3);
  VxmBuilder b;
  for (int i = 0; i < 120; ++i) b.addFrame(i % 30 == 0, 4 + rng() % 6000, 9);
  const auto file = b.build();
  TempFile temp(file);
  for (const uint32_t buffer : {8192u, 65536u}) {
    MovieSetOpenBufferSize(int32_t(buffer));
    MovieSetOpenRate(0, 1);  // as fast as possible
    MovieHolder m(MovieOpen(temp.path.c_str(), OpenReadBufferSize | OpenRateOverride));
    ASSERT_NE(m.get(), nullptr) << MovieGetLastError();
    ASSERT_NE(m->readThread, nullptr);
    for (uint32_t step = 0; step < 360; ++step) {
      const uint32_t n = step % 120 + 1;
      ASSERT_EQ(LoadedPacket(m.get()), PacketOf(file, n)) << "frame " << n << " buffer " << buffer;
      ASSERT_EQ(MovieWait(m.get()), 0);
      ASSERT_EQ(MovieDecodeFrame(m.get()), 0);
      if (step % 4 == 0) m->reader.idleRead(&m->reader);  // the owner competes for the channel
      if (step % 7 == 0) {
        MovieRealtime r;
        MovieGetRealtime(m.get(), &r, 0);
        ASSERT_LE(r.bufferFill, buffer);
      }
      MovieNextFrame(m.get());
    }
    EXPECT_EQ(m->reader.failed, 0u);
    EXPECT_EQ(m->framesDecoded, 360u);
  }
}

// A second decoding thread: every picture and change map equal those of one
// thread, also after a jump back, and the movie can go back to one thread.
TEST(MovieThreads, SecondDecodingThreadGivesTheSamePictures) {
  MovieEncodeSettings settings;
  settings.width = 90;
  settings.height = 62;
  settings.quality = 60;
  settings.keyInterval = 8;
  std::string error;
  MovieEncoder* encoder = MovieEncoderOpen(settings, {}, &error);
  ASSERT_NE(encoder, nullptr) << error;
  Picture picture;
  PictureResize(&picture, settings.width, settings.height);
  for (uint32_t f = 0; f < 20; ++f) {  // a gradient under a square that moves
    for (uint32_t y = 0; y < picture.height; ++y)
      for (uint32_t x = 0; x < picture.width; ++x)
        picture.y[y * picture.width + x] =
            uint8_t(x >= 3 * f && x < 3 * f + 20 && y >= 2 * f && y < 2 * f + 16 ? 230 : 2 * x + y);
    for (uint32_t i = 0; i < picture.u.size(); ++i) {
      picture.u[i] = uint8_t(100 + i % 37 + f);
      picture.v[i] = uint8_t(160 - i % 23);
    }
    ASSERT_TRUE(MovieEncoderAddFrame(encoder, picture, nullptr, 0, &error)) << error;
  }
  std::vector<uint8_t> file;
  ASSERT_TRUE(MovieEncoderBytes(encoder, &file, &error)) << error;
  MovieEncoderClose(encoder);

  MovieHolder one(MovieOpen(file.data(), OpenFromMemory | OpenNoReadThread));
  MovieHolder two(MovieOpen(file.data(), OpenFromMemory | OpenNoReadThread));
  ASSERT_NE(one.get(), nullptr) << MovieGetLastError();
  ASSERT_NE(two.get(), nullptr) << MovieGetLastError();
  EXPECT_EQ(MovieSetDecodeThreads(one.get(), 1), 1u);
  ASSERT_EQ(MovieSetDecodeThreads(two.get(), 2), 2u);
  ASSERT_NE(two->decodeHelper, nullptr);
  const size_t pictureBytes = size_t(one->lumaStride) * one->lumaRows * 3 / 2;
  const uint32_t order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 9, 10, 11, 12};
  for (size_t step = 0; step < std::size(order); ++step) {
    if (step == 21) {
      EXPECT_EQ(MovieSetDecodeThreads(two.get(), 1), 1u);  // the rest on one thread again
    }
    for (Movie* m : {one.get(), two.get()}) {
      MovieGoto(m, order[step]);
      ASSERT_EQ(MovieDecodeFrame(m), 0);
    }
    const uint8_t* a = one->pictureBuffers[one->currentPicture];
    const uint8_t* b = two->pictureBuffers[two->currentPicture];
    ASSERT_EQ(std::vector<uint8_t>(a, a + pictureBytes), std::vector<uint8_t>(b, b + pictureBytes))
        << "step " << step;
    ASSERT_EQ(std::vector<uint8_t>(one->changeMap, one->changeMap + one->blockCount),
              std::vector<uint8_t>(two->changeMap, two->changeMap + two->blockCount))
        << "step " << step;
    ASSERT_EQ(one->frameDamaged, 0u);
    ASSERT_EQ(two->frameDamaged, 0u);
  }
  EXPECT_EQ(two->decodeHelper, nullptr);
}

}  // namespace

// The close wakes the background thread out of its pause: with the pauses an
// hour long, a close that waited one out would hang here (ctest's timeout).
TEST(MovieThreads, CloseEndsTheBackgroundThreadsPause) {
  VxmBuilder b;
  for (int i = 0; i < 40; ++i) b.addFrame(i == 0, 3000, 9);
  const auto file = b.build();
  TempFile temp(file);
  const uint32_t previous = MovieSetThreadPauseFactor(360000);
  for (int round = 0; round < 3; ++round) {
    MovieSetOpenBufferSize(16384);
    Movie* m = MovieOpen(temp.path.c_str(), OpenReadBufferSize | OpenNoPrefill);
    ASSERT_NE(m, nullptr) << MovieGetLastError();
    ASSERT_NE(m->readThread, nullptr);
    // Once the ring is over half full the thread only pauses.
    auto overHalf = [m] {
      return (uint64_t(AtomicLoad(m->reader.fill)) + 1) * 100 / (AtomicLoad(m->reader.usable) + 1) > 50;
    };
    while (!overHalf()) usleep(1000);
    usleep(2000);
    MovieClose(m);
  }
  MovieSetThreadPauseFactor(previous);
}
