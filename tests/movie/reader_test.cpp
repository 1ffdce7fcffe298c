// The input channel: rounding, ring integrity under every kind of read,
// skips and seeks, short files, and the simulated read speed.
#include <gtest/gtest.h>

#include <random>

#include "tests/movie/test_util.h"

namespace {

// A movie with packets of random sizes (some larger than the ring's blocks),
// ending at a size that is not a multiple of 4096.
std::vector<uint8_t> RandomMovie(uint32_t frames, uint32_t seed, uint32_t maxPacket = 9000) {
  std::mt19937 rng(seed);
  VxmBuilder b;
  for (uint32_t i = 0; i < frames; ++i) b.addFrame(i % 10 == 0, 4 + rng() % maxPacket, seed);
  return b.build();
}

TEST(Reader, RoundSize) {
  MemoryFiles files;
  files.add("m", {1});
  MovieReader r;
  ASSERT_EQ(ReaderOpen(&r, "m", 0), 1);
  for (const auto& [in, out] : {std::pair<uint32_t, uint32_t>{1, 4096}, {4096, 4096}, {4097, 8192}, {0, 0}})
    EXPECT_EQ(r.roundSize(&r, in), out) << in;
  r.close(&r);
  EXPECT_EQ(files.openFiles(), 0);
}

struct RingCase {
  uint32_t buffer;     // pending read buffer size
  size_t maxPerRead;   // the file hands out at most this much per call
  uint32_t flags;
};

class ReaderRing : public ::testing::TestWithParam<RingCase> {};

// Every packet of two whole loops arrives byte for byte, however the ring
// and the direct reads share the work.
TEST_P(ReaderRing, EveryPacketArrivesIntactOverTwoLoops) {
  const auto file = RandomMovie(40, GetParam().buffer + uint32_t(GetParam().maxPerRead));
  ASSERT_NE(file.size() % 4096, 0u);
  MemoryFiles files;
  MemoryFileBehaviour behaviour;
  behaviour.maxPerRead = GetParam().maxPerRead;
  files.add("m.vxm", file, behaviour);
  MovieSetOpenBufferSize(int32_t(GetParam().buffer));
  MovieHolder m(MovieOpen("m.vxm", OpenReadBufferSize | GetParam().flags));
  ASSERT_NE(m.get(), nullptr) << MovieGetLastError();
  ASSERT_EQ(m->openFlags & OpenPreload, 0u);
  for (uint32_t step = 0; step < 80; ++step) {
    const uint32_t n = step % 40 + 1;
    ASSERT_EQ(m->currentFrame, int32_t(n));
    ASSERT_EQ(LoadedPacket(m.get()), PacketOf(file, n)) << "frame " << n << " step " << step;
    // The owner's idle reads interleave with the consumer as MovieWait does.
    if (step % 3 == 0) m->reader.idleRead(&m->reader);
    MovieNextFrame(m.get());
  }
  EXPECT_EQ(m->reader.failed, 0u);
  EXPECT_LE(m->reader.peakFill, m->reader.bufferSize);
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderRing,
                         ::testing::Values(RingCase{4096, SIZE_MAX, OpenNoReadThread},
                                           RingCase{12288, 1000, OpenNoReadThread},
                                           RingCase{40960, SIZE_MAX, OpenNoReadThread | OpenNoPrefill},
                                           RingCase{8192, SIZE_MAX, 0}, RingCase{65536, 777, 0}));

TEST(Reader, SkipInsideTheRingReadsNothingAndLoopingBackSeeks) {
  VxmBuilder b;
  for (int i = 0; i < 12; ++i) b.addFrame(i == 0, 1000);
  const auto file = b.build();
  MemoryFiles files;
  files.add("m.vxm", file);
  MovieSetOpenBufferSize(8192);
  MovieHolder m(MovieOpen("m.vxm", OpenReadBufferSize | OpenNoReadThread));
  ASSERT_NE(m.get(), nullptr);
  MovieReader& r = m->reader;
  EXPECT_EQ(r.fill + r.free, r.bufferSize);
  // Skip frame 2 by going to frame 3: the bytes are in the ring already.
  const uint64_t calls = files.readCalls();
  const uint32_t fillBefore = r.fill;
  MovieGoto(m.get(), 3);
  EXPECT_EQ(files.readCalls(), calls);
  EXPECT_EQ(LoadedPacket(m.get()), PacketOf(file, 3));
  EXPECT_EQ(r.fill, fillBefore - 2 * 1000);  // frame 2 skipped, frame 3 taken
  EXPECT_EQ(r.fill + r.free, r.bufferSize);
  // Back to frame 1: the ring is emptied and the file read from there.
  MovieGoto(m.get(), 12);
  MovieGoto(m.get(), 1);
  EXPECT_EQ(LoadedPacket(m.get()), PacketOf(file, 1));
  EXPECT_EQ(r.consumerPos, VxmGet32(file, 48) & ~1u);
  EXPECT_EQ(r.filePos, r.consumerPos + r.fill);
  EXPECT_EQ(r.fill, 0u);
}

TEST(Reader, ShortFileFailsAndPlaybackRunsToItsEnd) {
  const auto file = RandomMovie(30, 7, 3000);
  const size_t cut = file.size() / 2;
  MemoryFiles files;
  MemoryFileBehaviour behaviour;
  behaviour.endAt = cut;
  files.add("m.vxm", file, behaviour);
  VirtualClock clock;
  MovieSetOpenBufferSize(8192);
  MovieHolder m(MovieOpen("m.vxm", OpenReadBufferSize | OpenNoReadThread));
  ASSERT_NE(m.get(), nullptr);
  uint32_t goodFrames = 0;
  int failedDecodes = 0;
  for (int step = 0; step < 30; ++step) {
    const uint32_t n = uint32_t(m->currentFrame);
    if (m->reader.failed == 0) {
      EXPECT_EQ(LoadedPacket(m.get()), PacketOf(file, n)) << n;
      ++goodFrames;
    }
    if (m->readFailed != 0) {
      const uint32_t before = clock.now();
      EXPECT_EQ(MovieWait(m.get()), 0) << "waits end once reading failed";
      EXPECT_EQ(clock.now(), before);
    } else {
      for (int guard = 0; MovieWait(m.get()) != 0 && guard < 100; ++guard) clock.advance(1);
    }
    failedDecodes += MovieDecodeFrame(m.get());
    MovieNextFrame(m.get());
  }
  EXPECT_NE(m->readFailed, 0u);
  EXPECT_GT(goodFrames, 0u);
  EXPECT_LT(goodFrames, 30u);
  EXPECT_EQ(failedDecodes, 30 - int(m->framesDecoded));
  EXPECT_GT(failedDecodes, 0);
}

TEST(Reader, SimulatedSpeedIsChargedAndSlowReadsAreNotMadeUp) {
  const auto file = RandomMovie(60, 3, 4000);
  MemoryFiles files;
  files.add("m.vxm", file);
  VirtualClock clock;
  MovieSetOpenBufferSize(32768);
  MovieSetOpenReadSpeed(4096);
  MovieHolder m(MovieOpen("m.vxm", OpenReadBufferSize | OpenSimulateRate | OpenNoReadThread | OpenNoPrefill));
  ASSERT_NE(m.get(), nullptr);
  MovieReader& r = m->reader;
  EXPECT_EQ(r.simulatedSpeed, 4096u);
  // One block at 4096 bytes per second lasts a second, as idle-read time.
  uint32_t t = clock.now();
  const uint32_t idleBefore = r.idleReadTime;
  const uint32_t totalBefore = r.totalReadTime;
  ASSERT_EQ(r.idleRead(&r), 4096);
  EXPECT_EQ(clock.now() - t, 1000u);
  EXPECT_EQ(r.idleReadTime - idleBefore, 1000u);
  // While the engine is busy the same read counts as background reading.
  r.engineBusy = 1;
  ASSERT_EQ(r.idleRead(&r), 4096);
  EXPECT_EQ(r.backgroundReadTime, 1000u);
  r.engineBusy = 0;
  // A read slower than the simulated speed is not made up...
  MemoryFileBehaviour slow;
  slow.msPerRead = 3000;
  files.setBehaviour("m.vxm", slow);
  t = clock.now();
  ASSERT_EQ(r.idleRead(&r), 4096);
  EXPECT_EQ(clock.now() - t, 3000u);
  // ...and its surplus lets the next two blocks through without waiting.
  files.setBehaviour("m.vxm", MemoryFileBehaviour{});
  t = clock.now();
  ASSERT_EQ(r.idleRead(&r), 4096);
  ASSERT_EQ(r.idleRead(&r), 4096);
  EXPECT_EQ(clock.now() - t, 0u);
  ASSERT_EQ(r.idleRead(&r), 4096);
  EXPECT_EQ(clock.now() - t, 1000u);
  EXPECT_EQ(r.totalReadTime - totalBefore, 1000u + 1000 + 3000 + 0 + 0 + 1000);
  MovieSummary s;
  MovieGetSummary(m.get(), &s);
  EXPECT_EQ(s.deviceSpeed, uint32_t(uint64_t(r.totalBytesRead) * 1000 / (r.totalReadTime + 1)));
}

TEST(Reader, FailingReadMarksTheChannel) {
  const auto file = RandomMovie(10, 5, 3000);
  MemoryFiles files;
  MemoryFileBehaviour behaviour;
  behaviour.failAt = file.size() - 100;
  files.add("m.vxm", file, behaviour);
  MovieSetOpenBufferSize(4096);
  MovieHolder m(MovieOpen("m.vxm", OpenReadBufferSize | OpenNoReadThread));
  ASSERT_NE(m.get(), nullptr);
  for (int i = 0; i < 10; ++i) MovieNextFrame(m.get());
  EXPECT_NE(m->reader.failed, 0u);
  EXPECT_EQ(m->reader.idleRead(&m->reader), 0);
  EXPECT_EQ(MovieDecodeFrame(m.get()), 1);
}

}  // namespace
