// The player's texts and arithmetic from given records: durations, tenths,
// the statistics line, the playback summary, display sizes, the version
// check's dates and the help.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "movie/playback.h"
#include "player/player.h"

namespace {

struct DurationCase {
  uint32_t ms;
  const char* text;
};

// The cases show four ranges, each truncated: under a second prints milliseconds, under a minute
// whole seconds, under an hour minutes and seconds, and from an hour on hours and minutes. A unit
// is singular only for 1. UINT32_MAX is 4294967 seconds, or 71582 minutes, so it prints as 1193
// hours 2 minutes.
TEST(FormatDuration, PhrasesCutTheSmallerUnit) {
  const DurationCase cases[] = {
      {0, "0 milliseconds"},        {1, "1 millisecond"},        {999, "999 milliseconds"},
      {1000, "1 second"},           {1999, "1 second"},          {59999, "59 seconds"},
      {60000, "1 minute 0 seconds"}, {60999, "1 minute 0 seconds"}, {61000, "1 minute 1 second"},
      {122000, "2 minutes 2 seconds"}, {3599999, "59 minutes 59 seconds"}, {3600000, "1 hour 0 minutes"},
      {3660000, "1 hour 1 minute"}, {7200000, "2 hours 0 minutes"}, {UINT32_MAX, "1193 hours 2 minutes"},
  };
  for (const DurationCase& c : cases) {
    char text[64];
    FormatDuration(text, c.ms);
    EXPECT_STREQ(text, c.text) << c.ms;
  }
}

// The value is in tenths: the integer part is value / 10 and the digit is value % 10, so 553 gives
// 55.3. The largest input must still print every digit.
TEST(FormatTenths, WritesOneDecimal) {
  const std::pair<uint32_t, const char*> cases[] = {{553, "55.3"}, {7, "0.7"}, {0, "0.0"}, {10, "1.0"},
                                                    {UINT32_MAX, "429496729.5"}};
  for (const auto& [value, text] : cases) {
    char out[32];
    FormatTenths(out, value);
    EXPECT_STREQ(out, text);
  }
}

// Builds a realtime record with frame number 120 and a 1 MiB buffer. All other counters are zero,
// so each case varies only the frame count and the elapsed milliseconds.
MovieRealtime Realtime(uint32_t frames, uint32_t elapsed) {
  MovieRealtime rt = {};
  rt.frame = 120;
  rt.frames = frames;
  rt.elapsed = elapsed;
  rt.bufferSize = 1048576;
  return rt;
}

// The rate is frames × 1000 / elapsed, shown to one decimal: 29 frames in 966 ms is 30.02, shown
// as 30.0. With 0 ms, 5 frames are expected to give 5000.0, as if one millisecond had passed,
// while 0 frames in 0 ms give 0.0.
TEST(StatisticsLine, FramesPerSecondWithOneDecimal) {
  const struct {
    uint32_t frames, elapsed;
    const char* fps;
  } cases[] = {{30, 1000, "FPS: 30.0,"}, {29, 1000, "FPS: 29.0,"}, {29, 966, "FPS: 30.0,"}, {0, 0, "FPS: 0.0,"},
               {5, 0, "FPS: 5000.0,"}};
  for (const auto& c : cases) {
    char line[200];
    FormatStatisticsLine(line, Realtime(c.frames, c.elapsed));
    EXPECT_NE(std::strstr(line, c.fps), nullptr) << line;
  }
}

TEST(StatisticsLine, WholeLineFromARecord) {
  MovieRealtime rt = Realtime(30, 1000);
  rt.bufferFill = 524288;
  rt.video = 250;
  rt.sound = 100;
  rt.blit = 50;
  rt.read = 30;
  rt.idleRead = 20;
  rt.backgroundRead = 990;
  rt.dataRate = 375000;
  char line[200];
  FormatStatisticsLine(line, rt);
  // Buf is 524288 of 1048576 bytes, which is 50%. Vid, Aud and Blit are 250, 100 and 50 of the
  // 1000 elapsed ms. Read is read plus idleRead, 30 + 20 = 50, which is 5%. Back is 990, which is
  // 99%.
  EXPECT_STREQ(line, "Fr: 120, FPS: 30.0, Buf: 50%, Vid: 25%, Aud: 10%, Blit: 5%, Read: 5%, Back: 99%, Rate: 375000");
  rt.bufferFill = 0;
  FormatStatisticsLine(line, rt);
  EXPECT_NE(std::strstr(line, "Buf: 0%"), nullptr);
  // A full buffer must reach exactly 100%, the top of the range opposite the empty case above.
  rt.bufferFill = rt.bufferSize;
  FormatStatisticsLine(line, rt);
  EXPECT_NE(std::strstr(line, "Buf: 100%"), nullptr);
  // The template's length is pinned at 100 characters, so any change to the template must keep
  // that size or change this check with it.
  EXPECT_EQ(std::strlen(kStatisticsTemplate), 100u);
}

// The record plays at 30000/1001 for 15000 ms, and its times are chosen to make round percentages
// of playTime, which the whole-report test reads back.
MovieSummary Summary() {
  MovieSummary s = {};
  s.width = 720;
  s.height = 480;
  s.playTime = 15000;
  s.fileRateNumerator = 30000;
  s.fileRateDenominator = 1001;
  s.rateNumerator = 30000;
  s.rateDenominator = 1001;
  s.openTime = 12;
  s.frameCount = 450;
  s.framesPlayed = 449;
  s.skippedFrames = 1;
  s.skippedCopies = 2;
  s.soundSkips = 3;
  s.blitTime = 750;
  s.readTime = 150;
  s.videoTime = 3000;
  s.soundTime = 1500;
  s.idleReadTime = 15;
  s.backgroundReadTime = 1;
  s.deviceSpeed = 52428800;
  s.slowestTime = 50;
  s.slowestFrame = 17;
  s.secondSlowestTime = 40;
  s.secondSlowestFrame = 300;
  s.averageDataRate = 375000;
  s.averageFrameSize = 12500;
  s.memoryTotal = 2000000;
  s.inputBufferSize = 1048576;
  s.inputBufferPeak = 1000000;
  s.peakDataRate = 400000;
  s.peakDataRateFrame = 31;
  return s;
}

TEST(PlaybackSummary, WholeReport) {
  char text[2048];
  ASSERT_TRUE(FormatPlaybackSummary(text, Summary(), "DIB Section", 1024, 768, 24));
  // 30000/1001 is 29.97, truncated to 29.9, and 449 frames over 15000 ms is 29.93. videoTime 3000
  // of 15000 is 20.0%, and backgroundReadTime 1 is 0.0%. Slowest times of 50 and 40 ms give 20.0
  // and 25.0 frames/sec. playTime and openTime go through the duration phrasing, giving 15 seconds
  // and 12 milliseconds.
  EXPECT_STREQ(text,
               "Video: 720 x 480 at 29.9 frames/sec\nTotal frames: 450\n\nTotal frames played: 449\n"
               "Frame rate played: 29.9 frames/sec\nFrame rate obtained: 29.9 frames/sec\nSkipped frames: 1\n"
               "Skipped blits: 2\nSound skips: 3\n\nPercentage spent decompressing video: 20.0\n"
               "Percentage spent decompressing audio: 10.0\nPercentage spent blitting: 5.0\n"
               "Percentage spent reading: 1.0\nPercentage spent reading while idle: 0.1\n"
               "Percentage spent reading in background: 0.0\nSpeed of playback device: 52428800 bytes/sec\n\n"
               "Total playback time: 15 seconds\nTotal open time: 12 milliseconds\n"
               "Slowest frame: 17 (20.0 frames/sec)\nSecond slowest frame: 300 (25.0 frames/sec)\n\n"
               "Average data rate: 375000\nAverage frame size: 12500\nPeak data rate: 400000 bytes/sec (frame: 31)\n\n"
               "Total memory used: 2000000\nTotal input memory: 1048576\nHighest input memory used: 1000000\n\n"
               "Blitting style: DIB Section\nVideo mode: 1024 x 768 at 24 bits\n");
}

TEST(PlaybackSummary, EdgeRecords) {
  char text[2048];
  MovieSummary none = Summary();
  none.framesPlayed = 0;
  // With no frames played, the formatter returns false and leaves an empty string, so callers must
  // check the result before showing the text.
  EXPECT_FALSE(FormatPlaybackSummary(text, none, "", 0, 0, 0));
  EXPECT_STREQ(text, "");

  MovieSummary fast = Summary();
  // A zero rate pair is phrased as unlimited speed instead of being divided.
  fast.rateNumerator = fast.rateDenominator = 0;
  ASSERT_TRUE(FormatPlaybackSummary(text, fast, "", 0, 0, 0));
  EXPECT_NE(std::strstr(text, "\nFrame rate played: As fast as possible\n"), nullptr);

  MovieSummary one = Summary();
  one.framesPlayed = 1;
  // A zero slowest time and a zero play time both yield 1000.0, as if one millisecond had passed.
  // With a single frame the second-slowest line is left out, so the slowest line runs straight
  // into the blank line before the data rate.
  one.slowestTime = 0;
  one.playTime = 0;
  ASSERT_TRUE(FormatPlaybackSummary(text, one, "", 0, 0, 0));
  EXPECT_NE(std::strstr(text, "Slowest frame: 17 (1000.0 frames/sec)\n\nAverage data rate"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "Frame rate obtained: 1000.0 frames/sec\n"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "Total playback time: 0 milliseconds\n"), nullptr);

  // Large unsigned values are printed unsigned and do not overflow.
  MovieSummary big = Summary();
  big.framesPlayed = 4000000000u;
  big.playTime = 1;
  big.deviceSpeed = 3000000000u;
  ASSERT_TRUE(FormatPlaybackSummary(text, big, "", 0, 0, 0));
  EXPECT_NE(std::strstr(text, "Total frames played: 4000000000\n"), nullptr);
  // 4000000000 frames in 1 ms gives 4000000000000.0, which exceeds 32 bits, so the rate must be
  // computed in wider arithmetic.
  EXPECT_NE(std::strstr(text, "Frame rate obtained: 4000000000000.0"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "Speed of playback device: 3000000000 bytes/sec"), nullptr);
}

// Each case holds the requested size as n/d, the source size s, the screen size, the expected
// result and the expected added flag bits.
struct SizeCase {
  int32_t n, d;
  uint32_t s;
  int32_t screen;
  int32_t size;
  uint32_t flags;  // for the width bit 0x10000000
};

// A positive ratio is a target size, rounded, so 3/10 becomes 0. A negative ratio multiplies the
// source, so -3/2 gives 1080 from 720, except -1/1, which takes the screen size. The added bit
// follows the passed bit b: b << 3 for a whole enlargement, b << 2 for a fractional enlargement, b
// << 1 for a whole reduction and b itself for a fractional reduction. A size equal to the source
// adds nothing.
TEST(ResolveDisplaySize, SizesAndStretchBits) {
  const SizeCase cases[] = {
      {0, 0, 720, 1024, 720, 0},                    // not given
      {720, 1, 720, 1024, 720, 0},                  // the same
      {1440, 1, 720, 1024, 1440, 0x80000000},       // whole enlargement
      {-2, 1, 720, 1024, 1440, 0x80000000},         // /w-2
      {-1, 1, 720, 1024, 1024, 0x40000000},         // /w-1: the screen, fractional
      {360, 1, 720, 1024, 360, 0x20000000},         // whole reduction
      {-1, 2, 720, 1024, 360, 0x20000000},          // /w-0.5
      {1000, 1, 720, 1024, 1000, 0x40000000},       // fractional enlargement
      {500, 1, 720, 1024, 500, 0x10000000},         // fractional reduction
      {3, 10, 720, 1024, 0, 0x80000000},            // rounds to 0, a "multiple" of 720
      {-3, 2, 720, 1024, 1080, 0x40000000},         // 1.5x
  };
  for (const SizeCase& c : cases) {
    // Unrelated bits are set first to show that they are kept and that the result is only ORed in.
    uint32_t flags = 0x800002;
    EXPECT_EQ(ResolveDisplaySize(c.n, c.d, c.s, &flags, 0x10000000, c.screen), c.size) << c.n << "/" << c.d;
    EXPECT_EQ(flags, 0x800002 | c.flags) << c.n << "/" << c.d;
  }
  uint32_t height = 0;
  // For the height the passed bit is 0x1000000, so doubling 480 to 960 sets 0x1000000 << 3 =
  // 0x8000000.
  EXPECT_EQ(ResolveDisplaySize(960, 1, 480, &height, 0x1000000, 768), 960);
  EXPECT_EQ(height, 0x8000000u);
}

TEST(VersionCheckDates, MonthAndWeekAgoAsTheTextCompares) {
  const struct {
    int y, m, d;
    const char* month;
    const char* week;
  } cases[] = {
      {2024, 5, 20, "2024-04-20", "2024-05-13"}, {2024, 3, 3, "2024-02-03", "2024-02-26"},
      {2024, 1, 5, "2023-12-05", "2023-12-28"},  {2024, 1, 8, "2023-12-08", "2024-01-01"},
      {2024, 3, 31, "2024-02-31", "2024-03-24"}, {2000, 10, 9, "2000-09-09", "2000-10-02"},
  };
  for (const auto& c : cases) {
    char month[16], week[16];
    // The month date keeps the day and steps the month back, wrapping January to December of the
    // prior year, without clamping, so 31 March gives 2024-02-31. The week date subtracts 7 and,
    // when that falls below 1, adds 30 in the previous month: 3 March gives 26 February. Both are
    // zero-padded YYYY-MM-DD strings, so they compare as text.
    VersionCheckDates(c.y, c.m, c.d, month, week);
    EXPECT_STREQ(month, c.month);
    EXPECT_STREQ(week, c.week);
  }
}

#ifdef __linux__
// On Linux the help box and the summary say what a style really uses there,
// after the style's own name.
TEST(Help, OnLinuxNamesWhatEachStyleUses) {
  const std::string box = PlayerHelpText();
  // The Linux help must begin with the shared text unchanged; rfind at position 0 works as a
  // prefix test.
  ASSERT_EQ(box.rfind(kPlayerHelpText, 0), 0u);
  // Only the appended part is searched, so matches inside the shared text cannot satisfy the
  // checks below.
  const std::string added = box.substr(std::string(kPlayerHelpText).size());
  EXPECT_NE(added.find("1=the window's screen image in a streaming texture,"), std::string::npos) << added;
  EXPECT_NE(added.find("10=an RGB streaming texture (system memory) copied to the window."), std::string::npos);
  // Styles outside the listed ones, here 0 and 11, get no extra text.
  EXPECT_STREQ(PlayerStyleUse(0), "");
  EXPECT_STREQ(PlayerStyleUse(11), "");
}
#endif

TEST(Help, StartsWithTheNoticeAndListsEverySwitchInOrder) {
  const std::string help = kPlayerHelpText;
  EXPECT_EQ(help.rfind("VexoPlay  V 1.0t", 0), 0u);
  EXPECT_NE(help.find("\n  SYNTAX: VexoPlay <Vexo1 Vexo2 ...> [/Switches]:\n"), std::string::npos);
  size_t at = 0;
  // Each switch is searched from just past the previous match, so the loop fails if any switch is
  // missing or out of this order. The "\n    " prefix limits matches to the start of switch lines.
  for (const char* sw : {"/P", "/L", "/F", "/T", "/Z", "/S", "/X", "/Y", "/W", "/H", "/R", "/C", "/M", "/E", "/G",
                         "/K", "/U", "/N", "/Q", "/J", "/I", "/A", "/D", "/B"}) {
    size_t found = help.find(std::string("\n    ") + sw, at);
    ASSERT_NE(found, std::string::npos) << sw;
    at = found + 1;
  }
  // The /# and /! switches must not appear anywhere in the help.
  EXPECT_EQ(help.find("/#"), std::string::npos);
  EXPECT_EQ(help.find("/!"), std::string::npos);
}

}  // namespace
