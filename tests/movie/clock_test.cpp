// The frame clock on a virtual clock: due times, re-basing, rate 0, pause
// and resume, late copies with sound, looping, and the accounting.
#include <gtest/gtest.h>

#include "tests/movie/test_util.h"

namespace {

struct ClockFixture : ::testing::Test {
  VirtualClock clock{5000};
  std::vector<uint8_t> file;
  Movie* movie = nullptr;
  std::vector<uint8_t> surface;

  void Open(uint32_t rateNumerator, uint32_t rateDenominator = 1, uint32_t flags = 0, uint32_t frames = 10) {
    VxmBuilder b;
    b.rateNumerator = rateNumerator;
    b.rateDenominator = rateDenominator;
    for (uint32_t i = 0; i < frames; ++i) b.addFrame(i == 0, 64 + 8 * i);
    file = b.build();
    movie = MovieOpen(file.data(), OpenFromMemory | flags);
    ASSERT_NE(movie, nullptr) << MovieGetLastError();
    surface.assign(size_t(movie->width) * movie->height * 4, 0);
  }
  void TearDown() override {
    if (movie != nullptr) movie->soundTrack = -1;
    MovieClose(movie);
  }
  // Advances the clock 1 ms at a time until the next frame is due; returns
  // the time it became due.
  uint32_t WaitUntilDue() {
    for (int guard = 0; guard < 100000; ++guard) {
      if (MovieWait(movie) == 0) return clock.now();
      clock.advance(1);
    }
    ADD_FAILURE() << "never due";
    return 0;
  }
  void Show() {
    EXPECT_EQ(MovieDecodeFrame(movie), 0);
    MovieNextFrame(movie);
  }
  int Copy(uint32_t flags = 3) { return MovieCopyToBuffer(movie, surface.data(), int32_t(movie->width) * 4, movie->height, 0, 0, flags); }
  // Pretends a sound track plays (no output is open, so the pump idles).
  void PretendSound() {
    movie->soundTrack = 0;
    movie->soundOn = 1;
  }
};

TEST_F(ClockFixture, DueTimesFollowTheRateAndTimeScale) {
  struct Case {
    uint32_t num, den, timeScale;
    std::vector<uint32_t> offsets;  // due times of frames 2, 3, 4 after frame 1
  };
  for (const Case& c : {Case{30, 1, 0x10000, {33, 66, 100}}, Case{24, 1, 0x10000, {41, 83, 125}},
                        Case{30000, 1001, 0x10000, {33, 66, 100}}, Case{25, 1, 0x18000, {60, 120, 180}},
                        Case{5, 2, 0x10000, {400, 800, 1200}}}) {
    Open(c.num, c.den);
    movie->soundOutput.timeScale = c.timeScale;
    EXPECT_EQ(MovieWait(movie), 0);  // nothing decoded yet: at once
    const uint32_t t0 = clock.now();
    Show();
    for (uint32_t expected : c.offsets) {
      EXPECT_EQ(WaitUntilDue() - t0, expected) << c.num << "/" << c.den;
      Show();
    }
    MovieClose(movie);
    movie = nullptr;
  }
}

TEST_F(ClockFixture, SilentMovieRebasesOnlyWhenMoreThanTwoFramesLate) {
  struct Case {
    uint32_t stall;      // time after frame 1 before the next wait
    uint32_t nextDue;    // due time of frame 3, from frame 1's decode
  };
  // 25 fps: 40 ms frames, threshold 80 ms. Frame 2 is due at 40.
  for (const Case& c : {Case{120, 80}, Case{121, 121 + 80}, Case{300, 300 + 80}}) {
    Open(25);
    const uint32_t t0 = clock.now();
    Show();
    clock.advance(c.stall);
    EXPECT_EQ(MovieWait(movie), 0);
    Show();
    EXPECT_EQ(WaitUntilDue() - t0, std::max(c.nextDue, c.stall)) << c.stall;
    EXPECT_EQ(movie->skippedCopies, 0u);
    MovieClose(movie);
    movie = nullptr;
  }
}

TEST_F(ClockFixture, MovieWithSoundSkipsLateCopiesInsteadOfRebasing) {
  Open(25);
  PretendSound();
  const uint32_t t0 = clock.now();
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(Copy(), 0);  // in time
  MovieNextFrame(movie);
  clock.advance(500);
  EXPECT_EQ(MovieWait(movie), 0);
  EXPECT_EQ(movie->timingBaseTime, t0);  // no re-base for lateness alone
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(Copy(), 1);
  EXPECT_EQ(movie->copySkipped, 1u);
  EXPECT_EQ(movie->skippedCopies, 1u);
  EXPECT_EQ(MovieGetChangedRects(movie, 0), 0);  // nothing new on screen
  MovieNextFrame(movie);
  // Exactly two frame times late still copies.
  clock.set(t0 + 2 * 40 + 80);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(Copy(), 0);
  EXPECT_EQ(movie->copySkipped, 0u);
  MovieNextFrame(movie);
  // The never-skip bit, given with the copy, copies late frames but says so.
  clock.advance(1000);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(Copy(3 | OpenNeverSkip), 1);
  EXPECT_EQ(movie->copySkipped, 0u);
  EXPECT_EQ(movie->skippedCopies, 1u);
  // With sound selected but switched off, the frame is never due.
  movie->soundOn = 0;
  MovieNextFrame(movie);
  EXPECT_EQ(MovieWait(movie), 1);
}

TEST_F(ClockFixture, SilentMovieNeverSkipsCopies) {
  Open(25);
  Show();
  clock.advance(5000);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(Copy(), 0);
  EXPECT_EQ(movie->copyFlags & 0xF, 3u);
  EXPECT_EQ(movie->skippedCopies, 0u);
}

TEST_F(ClockFixture, RateZeroIsAlwaysDue) {
  MovieSetOpenRate(0, 1);
  Open(25, 1, OpenRateOverride);
  EXPECT_EQ(movie->resyncThreshold, 2000u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(MovieWait(movie), 0);
    Show();
  }
  EXPECT_EQ(clock.now(), 5000u);
}

TEST_F(ClockFixture, PauseStopsTheClockAndResumeRebases) {
  Open(25);
  Show();
  EXPECT_EQ(MoviePause(movie, 1), 1u);
  clock.advance(1000);
  EXPECT_EQ(MovieWait(movie), 1);
  EXPECT_EQ(MoviePause(movie, 0), 0u);
  const uint32_t resumed = clock.now();
  EXPECT_EQ(WaitUntilDue() - resumed, 40u);  // a fresh base at the first wait
  EXPECT_EQ(MoviePause(nullptr, 1), 0u);
  EXPECT_EQ(MovieWait(nullptr), 0);
}

TEST_F(ClockFixture, GotoDecodeOnceAndLooping) {
  Open(25, 1, 0, 3);
  for (uint32_t n : {0u, 1u}) {
    MovieGoto(movie, 5);  // past the end: the last frame
    EXPECT_EQ(movie->currentFrame, 3);
    MovieGoto(movie, n);
    EXPECT_EQ(movie->currentFrame, 1);
    EXPECT_EQ(LoadedPacket(movie), PacketOf(file, 1));
  }
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(movie->framesDecoded, 1u);
  MovieNextFrame(movie);
  Show();
  EXPECT_EQ(movie->currentFrame, 3);
  EXPECT_NE(movie->timingBaseTime, 0u);
  Show();  // frame 3 -> frame 1
  EXPECT_EQ(movie->currentFrame, 1);
  EXPECT_EQ(movie->timingBaseTime, 0u);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  EXPECT_EQ(movie->framesDecoded, 4u);
}

TEST_F(ClockFixture, OneFrameMovieKeepsItsClockWhenLooping) {
  Open(10, 1, 0, 1);
  const uint32_t t0 = clock.now();
  Show();
  EXPECT_EQ(WaitUntilDue() - t0, 100u);
  Show();
  EXPECT_EQ(movie->framesDecoded, 2u);
}

TEST_F(ClockFixture, BlitSlowestAndSummary) {
  Open(25);
  const uint32_t first = clock.now();
  for (uint32_t spent : {5u, 9u, 7u}) {
    EXPECT_EQ(MovieDecodeFrame(movie), 0);  // decoding takes no virtual time
    clock.advance(spent);                   // the owner copies and blits
    MovieNextFrame(movie);
    MovieWait(movie);
  }
  EXPECT_EQ(movie->blitTime, 5u + 9 + 7);
  EXPECT_EQ(movie->slowestTime, 9u);
  EXPECT_EQ(movie->slowestFrame, 3u);  // the frame the movie stood on when measured
  EXPECT_EQ(movie->secondSlowestTime, 7u);
  EXPECT_EQ(movie->secondSlowestFrame, 4u);
  MovieSummary s;
  MovieGetSummary(movie, &s);
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.frameCount, 10u);
  EXPECT_EQ(s.framesPlayed, 3u);
  EXPECT_EQ(s.playTime, clock.now() - first);
  EXPECT_EQ(s.fileRateNumerator, 25u);
  EXPECT_EQ(s.blitTime, 21u);
  EXPECT_EQ(s.skippedFrames, 0u);
  EXPECT_EQ(s.inputBufferSize, 0u);  // memory source: no read buffer
  EXPECT_EQ(s.peakDataRate, movie->peakOneSecondBytes);
  EXPECT_EQ(s.peakDataRateFrame, movie->peakFrame + 1);
  EXPECT_EQ(s.memoryTotal, movie->memoryTotal);
  const uint32_t data = uint32_t(file.size() - 8) - (VxmGet32(file, 44) & ~1u);
  EXPECT_EQ(s.averageDataRate, data * 25u / 10u);
  EXPECT_EQ(s.averageFrameSize, data / 10u);
}

TEST_F(ClockFixture, RealtimeWindows) {
  Open(25);
  EXPECT_EQ(MovieDecodeFrame(movie), 0);
  MovieRealtime r;
  MovieGetRealtime(movie, &r, 0);  // on frame 1: a window of one frame
  EXPECT_EQ(r.frames, 1u);
  EXPECT_EQ(r.elapsed, 40u);  // the first frame counts one frame time
  EXPECT_EQ(r.frame, 1u);
  MovieNextFrame(movie);
  for (int i = 0; i < 2; ++i) {
    clock.advance(50);
    Show();
  }
  // Standing on frame 4 after decoding frames 1-3, 50 ms apart.
  MovieGetRealtime(movie, &r, 2);
  EXPECT_EQ(r.frames, 2u);
  EXPECT_EQ(r.elapsed, 100u);
  EXPECT_EQ(r.frame, 3u);
  EXPECT_EQ(r.rateNumerator, 25u);
  const uint32_t entry4 = VxmGet32(file, 44 + 16), entry2 = VxmGet32(file, 44 + 8);
  EXPECT_EQ(r.dataRate, (entry4 - entry2) * 25u / 2u);
  MovieGetRealtime(movie, &r, 100);  // beyond the frames played: limited by them
  EXPECT_EQ(r.frames, 3u);
}

TEST(ClockSlowRate, HistoryOfOneEntryNeverReadsPastIt) {
  VirtualClock clock;
  VxmBuilder b;
  b.rateNumerator = 1;
  for (int i = 0; i < 4; ++i) b.addFrame(i == 0, 50);
  const auto file = b.build();
  MovieHolder m(MovieOpen(file.data(), OpenFromMemory));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m->historyLength, 1u);
  for (int i = 0; i < 3; ++i) {
    MovieDecodeFrame(m.get());
    MovieNextFrame(m.get());
  }
  MovieRealtime r;
  MovieGetRealtime(m.get(), &r, 0);
  EXPECT_EQ(r.frames, 1u);
  EXPECT_EQ(r.elapsed, 1u);  // no older entry: nothing measurable
}

}  // namespace
