// Real background reading from a real file while the owner decodes: every
// packet must arrive intact however the two threads interleave. Run under
// ThreadSanitizer by tests/movie/tsan.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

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

}  // namespace
